#ifndef WINDOWTESTSUPPORT_H
#define WINDOWTESTSUPPORT_H

// Helpers of the tests that drive the real window: the workflow's debug
// lines and the form's widgets by name.

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTest>

#include "app/DeviceManager.h"
#include "device/SessionState.h"
#include "tests/support/TestMain.h"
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

#endif
