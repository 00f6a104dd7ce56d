#ifndef DEVICETESTSUPPORT_H
#define DEVICETESTSUPPORT_H

// Helpers shared by the device and resource tests: a temporary HOME set
// before the application object exists, the work directory, and small
// file fixtures.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "device/DeviceLumo.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/Resource.h"

namespace testsupport {

inline void useWorkDirectory(const QString &path)
{
    dataDirectory = path;
}

// The process-wide objects this subsystem works with, in the order main
// creates them.
inline void createDeviceObjects()
{
    programResource = new Resource(QStringLiteral("program"));
    mapResource = new Resource(QStringLiteral("geo_map"));
    poisAdmin = new PoisAdmin;
    deviceLumo = new DeviceLumo;
    Resource::followDeviceRecord(deviceLumo);
    os = new Os;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace testsupport

// Like QTEST_MAIN, with HOME in a temporary folder first.
#define KESTRANE_TEST_MAIN(TestClass)                                                              \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        QTemporaryDir home;                                                                        \
        qputenv("HOME", home.path().toLocal8Bit());                                                \
        QCoreApplication application(argc, argv);                                                  \
        TestClass test;                                                                            \
        return QTest::qExec(&test, argc, argv);                                                    \
    }

#endif
