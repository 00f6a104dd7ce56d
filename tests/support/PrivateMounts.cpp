#include "tests/support/PrivateMounts.h"

#include <QProcess>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace testsupport {

namespace {
// The mounts the process started with, once it works on a copy; else -1.
int sharedMounts = -1;
} // namespace

void keepMountsPrivate()
{
#ifdef Q_OS_LINUX
    if (sharedMounts >= 0 || ::getuid() != 0)
        return;
    const int shared = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (shared < 0)
        return;
    if (::unshare(CLONE_NEWNS) != 0) {
        ::close(shared);
        return;
    }
    // Where the mounts propagate (a shared root), the copy would still
    // pass them on, both ways.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        ::setns(shared, CLONE_NEWNS);
        ::close(shared);
        return;
    }
    sharedMounts = shared;
#endif
}

bool runAmongSharedMounts(const QString &command)
{
    QProcess shell;
#ifdef Q_OS_LINUX
    const int shared = sharedMounts;
    if (shared >= 0) {
        shell.setChildProcessModifier([shared] {
            if (::setns(shared, CLONE_NEWNS) != 0)
                ::_exit(127);
        });
    }
#endif
    shell.start(QStringLiteral("sh"), { QStringLiteral("-c"), command });
    return shell.waitForFinished(30000) && shell.exitStatus() == QProcess::NormalExit
        && shell.exitCode() == 0;
}

} // namespace testsupport
