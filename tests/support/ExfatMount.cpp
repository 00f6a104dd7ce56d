#include "tests/support/ExfatMount.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {
QString systemProgram(const QString &name)
{
    return QStandardPaths::findExecutable(
        name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
}

bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

// Attaches the image to a free loop device that detaches itself at its last
// close (what mount(8) does for its own loop mounts; losetup cannot): a test
// killed meanwhile leaves no device behind. Returns the open device, or -1.
int attachLoopDevice(const QString &image, QString *path)
{
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
    int device = -1;
    // Tests running beside this one may take the free device first.
    for (int attempt = 0; control >= 0 && backing >= 0 && device < 0 && attempt < 20; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        *path = QStringLiteral("/dev/loop%1").arg(number);
        device = ::open(QFile::encodeName(*path).constData(), O_RDWR | O_CLOEXEC);
        if (device < 0)
            continue;
        loop_config config {};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(device, LOOP_CONFIGURE, &config) != 0) {
            const bool taken = errno == EBUSY;
            ::close(device);
            device = -1;
            if (!taken)
                break;
        }
    }
    if (backing >= 0)
        ::close(backing);
    if (control >= 0)
        ::close(control);
    return device;
}

bool isMountPoint(const QString &folder)
{
    struct stat own
    {
    };
    struct stat parent
    {
    };
    return ::stat(QFile::encodeName(folder).constData(), &own) == 0
        && ::stat(QFile::encodeName(folder + QStringLiteral("/..")).constData(), &parent) == 0
        && own.st_dev != parent.st_dev;
}
} // namespace

ExfatMount::ExfatMount() = default;

ExfatMount::~ExfatMount()
{
    unmount();
}

bool ExfatMount::mount(const QString &image, qint64 size, const QString &on)
{
    const QString mkfs = systemProgram(QStringLiteral("mkfs.exfat"));
    const QString fuse = systemProgram(QStringLiteral("mount.exfat-fuse"));
    if (::getuid() != 0 || mkfs.isEmpty() || fuse.isEmpty()
        || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return false;
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        return false;
    file.close();
    QString devicePath;
    if (!runQuietly(mkfs, { image }) || (loopDevice = attachLoopDevice(image, &devicePath)) < 0)
        return false;

    // In the foreground ("-d", whose trace goes nowhere), so that the daemon
    // stays our child and is told to end when the thread that started it
    // ends, however the test ends. Told, not killed: it then drops its
    // connection and unmounts the card itself. Killed, it would be the last
    // process among these mounts, and their end would wait for its answer
    // to the card's unmount, forever. Hence a process group of its own too:
    // a kill sent to the test's group (on a time-out) does not reach it.
    daemon = std::make_unique<QProcess>();
    daemon->setStandardOutputFile(QProcess::nullDevice());
    daemon->setStandardErrorFile(QProcess::nullDevice());
    const pid_t test = ::getpid();
    daemon->setChildProcessModifier([test] {
        if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != test)
            ::_exit(127);
    });
    daemon->start(fuse, { QStringLiteral("-d"), devicePath, on });
    folder = on;
    const QDeadlineTimer deadline(10000);
    bool running = daemon->waitForStarted();
    while (running && !isMountPoint(on)) {
        running = !daemon->waitForFinished(20) && !deadline.hasExpired();
    }
    if (!running) {
        unmount();
        return false;
    }
    return true;
}

void ExfatMount::unmount()
{
    if (daemon) {
        // A lazy unmount where a file there is still open: the daemon ends either way.
        if (!runQuietly(QStringLiteral("umount"), { folder }))
            runQuietly(QStringLiteral("umount"), { QStringLiteral("-l"), folder });
        if (!daemon->waitForFinished(10000)) {
            daemon->kill();
            daemon->waitForFinished();
        }
        daemon.reset();
    }
    if (loopDevice >= 0)
        ::close(loopDevice);
    loopDevice = -1;
    folder.clear();
}

} // namespace testsupport
