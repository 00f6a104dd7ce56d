/*
 * Pins a path by bind-mounting it onto itself as root and remembers it, so that unpin, run before
 * each pin and by the destructor, unmounts it.
 */
#include "tests/support/PinnedFile.h"

#include <QProcess>

#include <unistd.h>

namespace testsupport {

PinnedFile::~PinnedFile()
{
    unpin();
}

bool PinnedFile::canPin()
{
    return ::getuid() == 0;
}

bool PinnedFile::pin(const QString &path)
{
    // One pin at a time: an earlier path is released first.
    unpin();
    if (!canPin()
        || QProcess::execute(QStringLiteral("mount"), { QStringLiteral("--bind"), path, path })
            != 0)
        return false;
    pinned = path;
    return true;
}

void PinnedFile::unpin()
{
    if (!pinned.isEmpty())
        QProcess::execute(QStringLiteral("umount"), { pinned });
    pinned.clear();
}

} // namespace testsupport
