/*
 * Stages a tmpfs through the mount and umount commands. folder holds the mount point after a
 * successful mount and is empty otherwise, so remount and unmount act only on a folder this object
 * mounted itself.
 */
#include "tests/support/TmpfsMount.h"

#include <QProcess>

#include <unistd.h>

namespace testsupport {

TmpfsMount::~TmpfsMount()
{
    unmount();
}

bool TmpfsMount::mount(const QString &on, const QString &size)
{
    // Mounting needs root; without it no command is run and the object stays unmounted.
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

bool TmpfsMount::remount(const QString &mode)
{
    return !folder.isEmpty()
        && QProcess::execute(QStringLiteral("mount"),
                             { QStringLiteral("-o"), QStringLiteral("remount,") + mode, folder })
        == 0;
}

void TmpfsMount::unmount()
{
    if (!folder.isEmpty())
        QProcess::execute(QStringLiteral("umount"), { folder });
    // Cleared even when umount fails, so the destructor does not try the same folder again.
    folder.clear();
}

} // namespace testsupport
