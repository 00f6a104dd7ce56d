#include "device/FileNames.h"

#include <QFile>
#include <QFileInfo>

namespace {
QString folderOf(const QFileInfo &file)
{
    const QString canonical = QFileInfo(file.absolutePath()).canonicalFilePath();
    return canonical.isEmpty() ? file.absolutePath() : canonical;
}
} // namespace

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool isRegularFile(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool isSpecialFile(const QString &path)
{
    return QFileInfo::exists(path) && !isRegularFile(path);
}

bool holdsEntry(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && (info.exists() || info.isSymLink());
}

bool isPlainFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && !info.isSymLink() && info.isFile();
}

bool isFileOfItsOwn(const QString &path)
{
    if (!isPlainFile(path))
        return false;
    std::error_code error;
    const std::uintmax_t links = std::filesystem::hard_link_count(nativePath(path), error);
    return !error && links == 1;
}

bool isPlainFolder(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && !info.isSymLink() && info.isDir();
}

DeviceAct::Outcome makeWayForPlainFile(const QString &path)
{
    if (!holdsEntry(path) || isPlainFile(path))
        return DeviceAct::Done;
    if (isPlainFolder(path))
        return DeviceAct::FolderInTheWay;
    return QFile::remove(path) ? DeviceAct::Done : DeviceAct::Failed;
}

// Qt's case folding, which errs on the safe side only. Beyond ASCII it takes
// a few pairs for one name that the card keeps apart (such as the Kelvin
// sign and K, ß and ẞ, ſ and s, ǅ and Ǆ), and it misses none of the pairs
// that the card was seen to take for one. Two files taken for one keep an
// older version beside the new one; one file taken for two would have the
// new version removed after its rename, under the older version's name.
bool isSameDeviceName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isSameDeviceFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo first(a);
    const QFileInfo second(b);
    const QString firstPath = first.canonicalFilePath();
    if (!firstPath.isEmpty() && firstPath == second.canonicalFilePath())
        return true;
    return folderOf(first) == folderOf(second)
        && isSameDeviceName(first.fileName(), second.fileName());
}

std::filesystem::path nativePath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
