/*
 * Reads a scenario JSON file into a StandinScenario. The manager's version placeholders are
 * replaced in the raw text first, and the text is then parsed. Each top-level list is read into
 * its struct by small typed readers that default missing or mistyped values. Files for
 * certificates, resources and the appstop package are loaded through loadContent relative to the
 * scenario's folder. Any failure returns false with an error message, and the caller's scenario is
 * assigned only after everything has been read.
 */
#include "standin/StandinScenario.h"

#include "ManagerVersion.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// "${manager_version}" in any text, and "${manager_build}" as a whole value,
// stand for the version and build of the manager built beside the stand-in:
// a scenario offers the manager that is up to date without repeating them.
QByteArray withManagerVersion(QByteArray json)
{
    // The surrounding quotes are replaced too, so a whole-value build placeholder becomes a JSON
    // number. The replacement works on raw bytes before parsing, so it reaches every value and key
    // alike.
    json.replace("\"${manager_build}\"", QByteArray::number(KESTRANE_MANAGER_BUILD));
    json.replace("${manager_version}", KESTRANE_MANAGER_VERSION);
    return json;
}

// Reproducible filler bytes, so a large download needs no file in the repository.
QByteArray generatedBytes(qint64 size, quint32 seed)
{
    // Uninitialized is enough, because the loop writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // A zero state would stay zero through every xorshift step and give all-zero bytes, so a zero
    // seed is replaced by 1. The same size and seed always give the same bytes.
    quint32 state = seed ? seed : 1;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Each byte is the low eight bits of the state after one 13/17/5 xorshift step.
        bytes[i] = static_cast<char>(state & 0xff);
    }
    return bytes;
}

// A file of the scenario: {"source": path}, {"content": text},
// {"content_base64": ...} or {"generated_size": n, "seed": s}.
bool loadContent(const QJsonObject &object, const QDir &base, QByteArray *out, QString *error)
{
    // The keys are tried in the order source, content_base64, generated_size, and the first
    // present one wins. A relative source is resolved against the scenario's folder.
    if (object.contains(QStringLiteral("source"))) {
        const QString path = base.filePath(object.value(QStringLiteral("source")).toString());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        *out = file.readAll();
        return true;
    }
    if (object.contains(QStringLiteral("content_base64"))) {
        *out = QByteArray::fromBase64(
            object.value(QStringLiteral("content_base64")).toString().toLatin1());
        return true;
    }
    if (object.contains(QStringLiteral("generated_size"))) {
        const auto size
            = static_cast<qint64>(object.value(QStringLiteral("generated_size")).toDouble());
        const auto seed = static_cast<quint32>(object.value(QStringLiteral("seed")).toInt(1));
        *out = generatedBytes(qMax<qint64>(0, size), seed);
        return true;
    }
    *out = object.value(QStringLiteral("content")).toString().toUtf8();
    return true;
}

QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

int number(const QJsonObject &object, const char *key)
{
    // A missing or non-numeric value reads as 0.
    return object.value(QLatin1String(key)).toInt();
}

bool flag(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // Accepts JSON true or the number 1. A string such as "1" is not a number, so it reads as
    // false.
    return value.isBool() ? value.toBool() : value.toInt() == 1;
}

StandinCustomer readCustomer(const QJsonObject &object)
{
    StandinCustomer customer;
    customer.login = text(object, "login");
    customer.password = text(object, "password");
    customer.userId = number(object, "user_id");
    customer.personRole = number(object, "person_role");
    // The count is read from the key "abonnements".
    customer.subscriptions = number(object, "abonnements");
    return customer;
}

StandinDevice readDevice(const QJsonObject &object)
{
    StandinDevice device;
    device.imei = text(object, "imei");
    device.iccid = text(object, "iccid");
    device.deviceId = number(object, "device_id");
    device.status = text(object, "status");
    device.deviceName = text(object, "device_name");
    device.deviceType = number(object, "devicetype_id");
    device.sdcardSlow = flag(object, "sdcard_slow");
    device.registered = flag(object, "registered");
    device.programBuild = number(object, "programbuild");
    device.mapBuild = number(object, "geomapbuild");
    device.ownerLogin = text(object, "owner");
    // The acquisition date, place and country id are not read, so they keep their defaults.
    return device;
}

StandinError readError(const QJsonObject &object)
{
    return StandinError { text(object, "code"), text(object, "text"), text(object, "comments"),
                          text(object, "detail") };
}

bool readCertificate(const QJsonObject &object, const QDir &base, StandinCertificate *certificate,
                     QString *error)
{
    certificate->deviceId = number(object, "device_id");
    certificate->certificateId = number(object, "certificat_id");
    certificate->pdfUrl = text(object, "pdf_url");
    // The error is set only when the key is present; otherwise the optional stays empty.
    if (object.contains(QStringLiteral("error")))
        certificate->error = readError(object.value(QStringLiteral("error")).toObject());
    // Without "pdf" the certificate has no bytes and reading still succeeds.
    if (object.contains(QStringLiteral("pdf")))
        return loadContent(object.value(QStringLiteral("pdf")).toObject(), base, &certificate->pdf,
                           error);
    return true;
}

bool readResource(const QJsonObject &object, const QDir &base, StandinResource *resource,
                  QString *error)
{
    resource->name = text(object, "resource_name");
    // The variant defaults to "p" when absent or not a string.
    resource->type = object.value(QStringLiteral("resource_type")).toString(QStringLiteral("p"));
    // The whole object is kept as the reply fields, minus the name and the file description, so
    // replyFields only sees reply keys. resource_type stays in.
    resource->fields = object;
    resource->fields.remove(QStringLiteral("resource_name"));
    resource->fields.remove(QStringLiteral("file"));
    // Checked after copying; on failure the caller discards the partial resource.
    if (resource->name.isEmpty()) {
        *error = QStringLiteral("a resource needs a resource_name");
        return false;
    }
    // A missing "file" becomes an empty object, which loadContent turns into empty content.
    return loadContent(object.value(QStringLiteral("file")).toObject(), base, &resource->content,
                       error);
}

QJsonArray array(const QJsonObject &root, const char *key)
{
    return root.value(QLatin1String(key)).toArray();
}

} // namespace

bool StandinScenario::load(const QString &path, StandinScenario *scenario, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // Relative file sources are resolved against the folder of the scenario file.
    return fromJson(file.readAll(), QFileInfo(path).absolutePath(), scenario, error);
}

bool StandinScenario::fromJson(const QByteArray &json, const QString &baseDirectory,
                               StandinScenario *scenario, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(withManagerVersion(json), &parseError);
    // Invalid JSON, or a top-level array or value, is refused.
    if (!document.isObject()) {
        *error = QStringLiteral("scenario is not a JSON object: %1").arg(parseError.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    const QDir base(baseDirectory);
    StandinScenario result;
    result.servicePassword = text(root, "service_password");
    result.portalTokenText = text(root, "portal_token_text");
    // A missing or non-array list gives no entries. A non-object entry reads as an empty object,
    // giving an entry full of defaults.
    for (const QJsonValue &value : array(root, "accounts"))
        result.accounts.append(readCustomer(value.toObject()));
    for (const QJsonValue &value : array(root, "sponsors"))
        result.sponsors.append(readCustomer(value.toObject()));
    for (const QJsonValue &value : array(root, "devices"))
        result.devices.append(readDevice(value.toObject()));
    for (const QJsonValue &value : array(root, "countries")) {
        const QJsonObject object = value.toObject();
        result.countries.append(StandinCountry { number(object, "id"), text(object, "name") });
    }
    for (const QJsonValue &value : array(root, "certificates")) {
        StandinCertificate certificate;
        if (!readCertificate(value.toObject(), base, &certificate, error))
            return false;
        result.certificates.append(certificate);
    }
    for (const QJsonValue &value : array(root, "resources")) {
        StandinResource resource;
        if (!readResource(value.toObject(), base, &resource, error))
            return false;
        result.resources.append(resource);
    }
    // Presence alone decides: with the key absent the package stays unset, and the package path
    // gives 404.
    if (root.contains(QStringLiteral("appstop_package"))) {
        QByteArray package;
        if (!loadContent(root.value(QStringLiteral("appstop_package")).toObject(), base, &package,
                         error))
            return false;
        result.appStopPackage = package;
    }
    for (const QJsonValue &value : array(root, "misbehaviours")) {
        StandinMisbehaviour misbehaviour;
        if (!StandinMisbehaviour::fromJson(value.toObject(), &misbehaviour, error))
            return false;
        result.misbehaviours.append(misbehaviour);
    }
    *scenario = result;
    return true;
}
