#ifndef WINDOWTESTSUPPORT_H
#define WINDOWTESTSUPPORT_H

// Helpers of the tests that drive the real window: the workflow's debug
// lines, the form's widgets by name, and a main that sets HOME and makes the
// device's folder before the application object exists.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "app/DeviceManager.h"
#include "device/SessionState.h"
#include "webservice/AdminServer.h"

namespace windowtest {

// The debug lines the workflow writes at each turn, kept for the checks of
// its loop; every other message goes on to the test library.
inline QStringList loopLines;
inline QtMessageHandler previousHandler = nullptr;

inline void keepLoopLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("Loop for phase"))) {
        loopLines.append(message);
        return;
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// After the test library's own handler, which it installs when it starts.
inline void catchLoopLines()
{
    previousHandler = qInstallMessageHandler(keepLoopLines);
}

template<class T> T *formWidget(const char *name)
{
    T *found = deviceManager->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no widget %s", name);
    return found;
}

// The workflow waits for the owner, with nothing in flight.
inline bool workflowSettled()
{
    return session.phase == PhaseAwaitUser && adminServer->soapRequests == 0
        && session.pendingRequest == 0;
}

} // namespace windowtest

// The test object is built with its HOME and its device's folder, both in
// a temporary folder; HOME lies under "Users" as on Windows.
#define KESTRANE_WINDOW_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        QTemporaryDir root;                                                                        \
        if (!root.isValid())                                                                       \
            return 1;                                                                              \
        const QString home = root.path() + QStringLiteral("/Users/owner");                         \
        const QString device = root.path() + QStringLiteral("/drive");                             \
        QDir().mkpath(home);                                                                       \
        QDir().mkpath(device);                                                                     \
        qputenv("HOME", QFile::encodeName(home));                                                  \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                   \
        QApplication application(argc, argv);                                                      \
        TestClass test(home, device);                                                              \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif
