#ifndef TESTFILES_H
#define TESTFILES_H

// Small file fixtures of the device and resource tests.

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <functional>

namespace testsupport {

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// A device's files but its identity, "path size", by path.
QStringList deviceListing(const QString &devicePath);
// Every file under the folder, by path relative to it, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder);
bool makeFifo(const QString &path);
bool isFifo(const QString &path);
// What a test puts where a plain file is looked for.
enum class EntryKind { Folder, Link, Fifo, HardLink };
// Makes an entry of that kind at path, with the folders above it: an empty
// folder, a link to linkTarget (which need not exist), a FIFO, or a second
// name of the file linkTarget (which must exist, on the same file system).
bool makeEntry(const QString &path, EntryKind kind, const QString &linkTarget = QString());
// Runs work on a thread of its own and answers whether it came back within
// a few seconds while a FIFO stands at fifoPath. Work that opens the FIFO
// would wait for ever for the other end: the FIFO is then opened from here,
// which lets it go on, so that a regression fails the test instead of
// hanging the suite.
bool returnsBesideFifo(const QString &fifoPath, const std::function<void()> &work);
// Writes the file until its folder's file system has no room left; true
// when it came to that within 64 MiB.
bool fillUp(const QString &path);
// Writes the file so that its folder's file system has room bytes left, as
// it counts them; a tmpfs counts whole pages, so room is best one of those.
bool fillLeaving(const QString &path, qint64 room);

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::EntryKind)

#endif
