/*
 * Works out a resource's file name, URL folders, digest and reply fields from the scenario's JSON
 * fields and the file's bytes. replyFields walks a fixed key order: a scenario value is sent as
 * given, null drops the field, and otherwise a value computed from the file is used if one exists.
 * The path helpers build on hostPath(), so the download paths and the announced host_url agree.
 */
#include "standin/StandinResource.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonValue>
#include <QUrl>

namespace {

QString fieldText(const QJsonValue &value)
{
    // JSON numbers are doubles and are truncated to whole numbers, so 2.9 gives "2". Bools give
    // "1" or "0", and arrays or objects give an empty string.
    if (value.isDouble())
        return QString::number(static_cast<qint64>(value.toDouble()));
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

StandinField makeField(const QString &name, const QString &text)
{
    StandinField field;
    field.name = name;
    field.text = text;
    return field;
}

} // namespace

QString StandinResource::fileName() const
{
    // Falls back to the resource's name when file_name is absent or not a string.
    return fields.value(QStringLiteral("file_name")).toString(name);
}

qint64 StandinResource::partSize() const
{
    // Absent or non-numeric gives 0, which means the file is not split into parts.
    return static_cast<qint64>(fields.value(QStringLiteral("part_size")).toDouble(0));
}

QString StandinResource::location() const
{
    const QJsonValue given = fields.value(QStringLiteral("location"));
    if (given.isString())
        return given.toString();
    // A given string wins even when empty. Otherwise the location is "parts" when the part size is
    // positive, and empty when it is not.
    return partSize() > 0 ? QStringLiteral("parts") : QString();
}

QString StandinResource::hostPath() const
{
    const QString given = fields.value(QStringLiteral("host_url")).toString();
    // The default folder is "/files/<name>/<type>", e.g. name "map" and type "p" give
    // "/files/map/p". From an absolute URL only the path is kept, so the local downloads can serve
    // it.
    if (given.isEmpty())
        return QStringLiteral("/files/%1/%2").arg(name, type);
    if (given.startsWith(QLatin1Char('/')))
        return given;
    return QUrl(given).path();
}

QString StandinResource::wholePath() const
{
    return hostPath() + QLatin1Char('/') + fileName();
}

QString StandinResource::partsPath() const
{
    return hostPath() + QLatin1Char('/') + location();
}

QByteArray StandinResource::md5() const
{
    return QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
}

QList<StandinField> StandinResource::replyFields(const QString &baseUrl) const
{
    const QString hostUrlKey = QStringLiteral("host_url");
    const QString givenHost = fields.value(hostUrlKey).toString();
    const bool hostIsAbsolute = !givenHost.isEmpty() && !givenHost.startsWith(QLatin1Char('/'));
    const QHash<QString, QString> computed {
        { QStringLiteral("resource_type"), type },
        { QStringLiteral("file_name"), fileName() },
        { hostUrlKey, hostIsAbsolute ? givenHost : baseUrl + hostPath() },
        { QStringLiteral("size"), QString::number(content.size()) },
        { QStringLiteral("part_size"), QString::number(partSize()) },
        { QStringLiteral("location"), location() },
        { QStringLiteral("md5"), QString::fromLatin1(md5()) },
    };
    static const QStringList order {
        QStringLiteral("resource_id"), QStringLiteral("resource_type"),
        QStringLiteral("release"),     QStringLiteral("build_number"),
        QStringLiteral("date"),        QStringLiteral("file_name"),
        QStringLiteral("host_url"),    QStringLiteral("size"),
        QStringLiteral("part_size"),   QStringLiteral("location"),
        QStringLiteral("status"),      QStringLiteral("md5"),
    };
    QList<StandinField> out;
    for (const QString &key : order) {
        StandinField field = makeField(key, QString());
        const QJsonValue given = fields.value(key);
        // Null always drops the field. Any other given value is sent as is, except host_url, which
        // always goes through the computed value. Keys with nothing computed, such as resource_id,
        // release, build_number, date and status, are left out when not given.
        if (given.isNull())
            field.present = false;
        else if (!given.isUndefined() && key != hostUrlKey)
            field.text = fieldText(given);
        else if (computed.contains(key))
            field.text = computed.value(key);
        else
            field.present = false;
        out.append(field);
    }
    return out;
}
