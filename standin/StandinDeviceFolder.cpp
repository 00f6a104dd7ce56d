#include "standin/StandinDeviceFolder.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// An item of the identity line, at its start or after a separator: the
// whole item is captured first, its value second.
QRegularExpressionMatch findItem(const QString &line, const QString &key)
{
    return QRegularExpression(QStringLiteral("(?:^|[,;])(%1=([^,;]*))").arg(key)).match(line);
}

} // namespace

StandinDeviceFolder::StandinDeviceFolder(const QString &root)
    : root(root)
{
}

QString StandinDeviceFolder::identityPath() const
{
    return root + QStringLiteral("/lumo/lumo.vx");
}

bool StandinDeviceFolder::restartInto(const QString &imei, int build) const
{
    if (!isSet() || build <= 0)
        return false;
    QFile file(identityPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString content = QString::fromUtf8(file.readAll());
    file.close();
    const qsizetype lineEnd = content.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    QString line = content.left(lineEnd);
    const QString rest = content.mid(line.size());
    const QRegularExpressionMatch named = findItem(line, QStringLiteral("IMEI"));
    if (!named.hasMatch() || named.captured(2) != imei)
        return false;
    const QRegularExpressionMatch installed = findItem(line, QStringLiteral("BUILD"));
    if (installed.hasMatch() && installed.captured(2).toInt() >= build)
        return false;
    const QString item = QStringLiteral("BUILD=%1").arg(build);
    if (installed.hasMatch())
        line.replace(installed.capturedStart(1), installed.capturedLength(1), item);
    else
        line += QLatin1Char(',') + item;
    // Written whole or not at all: a manager may read it meanwhile.
    QSaveFile saved(identityPath());
    if (!saved.open(QIODevice::WriteOnly))
        return false;
    saved.write((line + rest).toUtf8());
    return saved.commit();
}
