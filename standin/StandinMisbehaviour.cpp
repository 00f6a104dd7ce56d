/*
 * Turns scenario JSON entries into misbehaviour records. The kind is looked up by name in a fixed
 * table, and the target is required. Each optional setting keeps the struct's default when its key
 * is missing or holds a value of another JSON type. matches() decides whether a method name or a
 * path is covered by the target, where a trailing "*" makes the target a prefix.
 */
#include "standin/StandinMisbehaviour.h"

#include <QHash>

namespace {

const QHash<QString, StandinMisbehaviour::Kind> &kindsByName()
{
    // The table is built once, on first use, and shared by every later lookup.
    static const QHash<QString, StandinMisbehaviour::Kind> kinds {
        { QStringLiteral("application_error"), StandinMisbehaviour::ApplicationError },
        { QStringLiteral("soap_fault"), StandinMisbehaviour::SoapFault },
        { QStringLiteral("http_status"), StandinMisbehaviour::HttpStatus },
        { QStringLiteral("not_xml"), StandinMisbehaviour::NotXml },
        { QStringLiteral("delay"), StandinMisbehaviour::Delay },
        { QStringLiteral("no_answer"), StandinMisbehaviour::NoAnswer },
        { QStringLiteral("hold"), StandinMisbehaviour::Hold },
        { QStringLiteral("cut"), StandinMisbehaviour::CutConnection },
        { QStringLiteral("wrong_digest"), StandinMisbehaviour::WrongDigest },
        { QStringLiteral("raw_reply"), StandinMisbehaviour::RawReply },
        { QStringLiteral("short_body"), StandinMisbehaviour::ShortBody },
        { QStringLiteral("long_body"), StandinMisbehaviour::LongBody },
        { QStringLiteral("trickle"), StandinMisbehaviour::Trickle },
    };
    return kinds;
}

} // namespace

bool StandinMisbehaviour::matches(const QString &name) const
{
    // The target "rov*" matches "rovMovement". A lone "*" matches every name, because its prefix
    // is empty.
    if (target.endsWith(QLatin1Char('*')))
        return name.startsWith(target.left(target.size() - 1));
    return name == target;
}

StandinMisbehaviour StandinMisbehaviour::applicationError(const QString &target,
                                                          const StandinError &error)
{
    StandinMisbehaviour misbehaviour = ofKind(ApplicationError, target);
    misbehaviour.error = error;
    return misbehaviour;
}

StandinMisbehaviour StandinMisbehaviour::ofKind(Kind kind, const QString &target)
{
    StandinMisbehaviour misbehaviour;
    misbehaviour.kind = kind;
    misbehaviour.target = target;
    // RawReply defaults to status 200 rather than the struct's 503. Because this is set here, it
    // holds for both factories and also serves as the default when fromJson reads "status".
    if (kind == RawReply)
        misbehaviour.httpStatus = 200;
    return misbehaviour;
}

bool StandinMisbehaviour::fromJson(const QJsonObject &object, StandinMisbehaviour *out,
                                   QString *error)
{
    // A missing or non-string kind reads as an empty name, which is not in the table, so the entry
    // is refused.
    const QString kindName = object.value(QStringLiteral("kind")).toString();
    const auto kind = kindsByName().constFind(kindName);
    if (kind == kindsByName().constEnd()) {
        *error = QStringLiteral("unknown misbehaviour kind \"%1\"").arg(kindName);
        return false;
    }
    const QString target = object.value(QStringLiteral("target")).toString();
    if (target.isEmpty()) {
        *error = QStringLiteral("a misbehaviour needs a target");
        return false;
    }
    // On refusal out is left untouched. It is written only after every field below has been read.
    StandinMisbehaviour misbehaviour = ofKind(*kind, target);
    // Absent, times stays -1, which spoils every matching request.
    misbehaviour.times = object.value(QStringLiteral("times")).toInt(-1);
    misbehaviour.delayMs = object.value(QStringLiteral("delay_ms")).toInt(0);
    // Missing error items read as empty strings.
    misbehaviour.error.code = object.value(QStringLiteral("code")).toString();
    misbehaviour.error.text = object.value(QStringLiteral("text")).toString();
    misbehaviour.error.comments = object.value(QStringLiteral("comments")).toString();
    misbehaviour.error.detail = object.value(QStringLiteral("detail")).toString();
    misbehaviour.httpStatus = object.value(QStringLiteral("status")).toInt(misbehaviour.httpStatus);
    misbehaviour.faultCode
        = object.value(QStringLiteral("faultcode")).toString(misbehaviour.faultCode);
    misbehaviour.faultString
        = object.value(QStringLiteral("faultstring")).toString(misbehaviour.faultString);
    // The default body is replaced only when the key exists. A non-string value there gives an
    // empty body.
    if (object.contains(QStringLiteral("body")))
        misbehaviour.body = object.value(QStringLiteral("body")).toString().toUtf8();
    // The value is read as a double and truncated, so 10.9 becomes 10. When absent it stays -1,
    // which cuts at half the body.
    misbehaviour.cutAfter
        = static_cast<qint64>(object.value(QStringLiteral("cut_after")).toDouble(-1));
    misbehaviour.contentLength = object.value(QStringLiteral("content_length")).toBool(true);
    misbehaviour.chunked = object.value(QStringLiteral("chunked")).toBool(false);
    // An absent "bytes" keeps the default of 1, which is used by ShortBody, LongBody and Trickle.
    misbehaviour.bodyBytes = static_cast<qint64>(
        object.value(QStringLiteral("bytes")).toDouble(double(misbehaviour.bodyBytes)));
    misbehaviour.intervalMs
        = object.value(QStringLiteral("interval_ms")).toInt(misbehaviour.intervalMs);
    *out = misbehaviour;
    return true;
}
