/*
 * Makes and reads files for tests. It writes and reads whole files, lists a device's files with
 * their sizes, snapshots the contents of a folder, makes folders, links and fifos, runs work that
 * may block on a fifo, and fills a disk. Parent folders are made before writing or linking.
 */
#include "tests/support/TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace testsupport {

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // True only when every byte was written.
    return file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList deviceListing(const QString &devicePath)
{
    QStringList listing;
    const QDir root(devicePath);
    QDirIterator files(devicePath, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        const QString path = root.relativeFilePath(file.filePath());
        // Each entry is the relative path and the size, such as "a/b.txt 12", and the list is
        // sorted; lumo/lumo.vx is left out.
        if (path != QLatin1String("lumo/lumo.vx"))
            listing.append(QStringLiteral("%1 %2").arg(path).arg(file.size()));
    }
    listing.sort();
    return listing;
}

QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        // Keys are paths relative to folder; an unreadable file maps to empty bytes.
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

bool makeFifo(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool isFifo(const QString &path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISFIFO(status.st_mode);
}

bool makeEntry(const QString &path, EntryKind kind, const QString &linkTarget)
{
    switch (kind) {
    case EntryKind::Folder:
        return QDir().mkpath(path);
    case EntryKind::Link:
        return QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::link(linkTarget, path);
    case EntryKind::Fifo:
        return makeFifo(path);
    case EntryKind::HardLink:
        return QDir().mkpath(QFileInfo(path).absolutePath())
            && ::link(QFile::encodeName(linkTarget).constData(),
                      QFile::encodeName(path).constData())
            == 0;
    }
    // Reached only for a kind value outside the listed cases.
    return false;
}

bool returnsBesideFifo(const QString &fifoPath, const std::function<void()> &work)
{
    std::unique_ptr<QThread> thread(QThread::create(work));
    thread->start();
    // The work gets five seconds; past that it is taken to be stuck on the fifo.
    if (thread->wait(QDeadlineTimer(5000)))
        return true;
    // Read and write at once: never blocks, and counts as either end. Once
    // closed, a reader gets the end of the file and a writer an error.
    ::signal(SIGPIPE, SIG_IGN);
    const int other = ::open(QFile::encodeName(fifoPath).constData(), O_RDWR | O_NONBLOCK);
    if (other >= 0)
        ::close(other);
    // Waits without limit once the far end has been opened and closed; false tells the test that
    // the work blocked.
    thread->wait();
    return false;
}

bool fillUp(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    // At most 16384 pages of 4 KiB (64 MiB). The result is true once a write falls short, meaning
    // the disk filled, and false if every page was written.
    const QByteArray page(4096, 'f');
    for (int pages = 0; pages < 16384; ++pages) {
        if (file.write(page) != page.size())
            return true;
    }
    return false;
}

bool fillLeaving(const QString &path, qint64 room)
{
    const qint64 available = QStorageInfo(QFileInfo(path).absolutePath()).bytesAvailable();
    // Leaves room bytes free: with 10000 available and room 1000, it writes 9000; false when less
    // than room is free.
    return available >= room && writeFile(path, QByteArray(available - room, 'f'));
}

} // namespace testsupport
