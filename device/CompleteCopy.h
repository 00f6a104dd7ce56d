#ifndef COMPLETECOPY_H
#define COMPLETECOPY_H

#include <QFileDevice>
#include <QString>

// Replaces target with a copy of source only once the copy is complete: it
// is written beside target under a temporary name, then renamed over it, so
// that a full folder or a failed read leaves target as it was. The copy
// takes the permissions of source. Answers NoError, or RenameError when
// target could not be replaced (a file in use), or what else failed.
QFileDevice::FileError replaceWithCompleteCopy(const QString &source, const QString &target);

#endif
