#include "device/FileNames.h"

#include <QFileInfo>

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
