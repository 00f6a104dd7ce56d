#ifndef DEVICETESTSUPPORT_H
#define DEVICETESTSUPPORT_H

// Helpers shared by the device and resource tests: a temporary HOME set
// before the application object exists, the work directory, and small
// file fixtures.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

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

// A device's files but its identity, "path size", by path.
inline QStringList deviceListing(const QString &devicePath)
{
    QStringList listing;
    const QDir root(devicePath);
    QDirIterator files(devicePath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        const QString path = root.relativeFilePath(file.filePath());
        if (path != QLatin1String("lumo/lumo.vx"))
            listing.append(QStringLiteral("%1 %2").arg(path).arg(file.size()));
    }
    listing.sort();
    return listing;
}

inline bool makeFifo(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

inline bool isFifo(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

// Runs work on a thread of its own and answers whether it came back within
// a few seconds while a FIFO stands at fifoPath. Work that opens the FIFO
// would wait for ever for the other end: the FIFO is then opened from here,
// which lets it go on, so that a regression fails the test instead of
// hanging the suite.
inline bool returnsBesideFifo(const QString &fifoPath, const std::function<void()> &work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    if (thread->wait(QDeadlineTimer(5000)))
        return true;
    // Read and write at once: never blocks, and counts as either end. Once
    // closed, a reader gets the end of the file and a writer an error.
    ::signal(SIGPIPE, SIG_IGN);
    const int other = ::open(QFile::encodeName(fifoPath).constData(), O_RDWR | O_NONBLOCK);
    if (other >= 0)
        ::close(other);
    thread->wait();
    return false;
}

// A tmpfs of a fixed size mounted on a folder, to stage a full or a
// read-only folder for real. Needs root (the tests run as root); unmounted
// when it goes, once nothing has the folder as its current one.
class TmpfsMount
{
public:
    ~TmpfsMount() { unmount(); }

    bool mount(const QString &on, const QString &size)
    {
        if (::getuid() != 0)
            return false;
        if (QProcess::execute(QStringLiteral("mount"),
                              { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=") + size, QStringLiteral("tmpfs"), on })
            != 0)
            return false;
        folder = on;
        return true;
    }
    // "ro" or "rw".
    bool remount(const QString &mode)
    {
        return !folder.isEmpty()
            && QProcess::execute(
                   QStringLiteral("mount"),
                   { QStringLiteral("-o"), QStringLiteral("remount,") + mode, folder })
            == 0;
    }
    void unmount()
    {
        if (!folder.isEmpty())
            QProcess::execute(QStringLiteral("umount"), { folder });
        folder.clear();
    }

private:
    QString folder;
};

// Writes the file until its folder's file system has no room left; true
// when it came to that within 64 MiB.
inline bool fillUp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray page(4096, 'f');
    for (int pages = 0; pages < 16384; ++pages) {
        if (file.write(page) != page.size())
            return true;
    }
    return false;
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
