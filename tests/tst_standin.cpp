/*
 * Tests the StandinServer through a real local socket, using the same request bytes and reply
 * parsing as the manager. The helpers in the anonymous namespace write SOAP requests by hand: Arg,
 * typedValue, listValue and soapRequest. Replies are read without namespace processing by field
 * and errorItems. init loads standin.json into a fresh server on a free local port and creates a
 * new QNetworkAccessManager before each test, and cleanup destroys both. Some tests swap the
 * server through serve() for another scenario. The tests then check answers, state kept in
 * server->services(), injected misbehaviours, downloads, portal pages and the request record. The
 * last tests start the standin executable and a built manager binary as separate processes.
 */
#include <QCryptographicHash>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "ManagerVersion.h"
#include "standin/StandinServer.h"
#include "tests/support/TestData.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"

namespace {

// Request path for every method except customerInfos and rovMovement (see endpointFor).
// postToExecutable also uses it to reach the standalone process.
const QString deviceServices = QStringLiteral("/people/ws/r/deviceservices/KestraneLumoServices");
// Request path that endpointFor chooses only for customerInfos and rovMovement.
const QString commonServices = QStringLiteral("/people/ws/r/commonServices");
// The service password that customerInfos requests must carry. servicePasswordIsChecked expects an
// exact, case-sensitive comparison, and an empty value is refused.
const QString servicePassword = QStringLiteral("0123456789abcdef");
// The owner's password. It holds '&', '<' and '>', so it exercises escaping in requests and
// unescaping in replies. The registered-device status row expects it back as plain text.
const QString alicePassword = QStringLiteral("s3cret & <ok>");
// Text mixed into the portal token. Its non-ASCII letter makes the UTF-8 conversion in portalToken
// matter for the digest.
const QString portalText = QStringLiteral("texte du portail été");
// Whole program file under the 'p' variant folder. It is one of the four paths that
// spoilableDownloads feeds to the fault tests.
const QString programFile = QStringLiteral("/files/program/p/Qz_u_230018.tar");
// Second part of the program: parts are numbered from 00 with two digits, as downloadInParts
// builds them. scenarioDownloadFaultsApply expects it to be 1000 bytes long when unspoiled.
const QString programPart = QStringLiteral("/files/program/p/Qz_u_230018/part01");
// Certificate PDF path that the certificate reply for device 7002 points to, relative to the base
// URL.
const QString certificateFile
    = QStringLiteral("/certificates/KESTRANE-veldrin-certificat-4522.pdf");
// Package served at the root path. downloadPaths expects its body to start with "appstop tar".
const QString appStopFile = QStringLiteral("/Qz_e_appstop.tar");

// A scenario with one unregistered and one registered device, an owner, a
// sponsor, resources whole and in parts, and certificates.
const QString scenarioName = QStringLiteral("standin.json");

// The scenario with the misbehaviours of a fixture file (a JSON list).
QByteArray scenarioWithMisbehaviours(const QString &misbehavioursName)
{
    // The fixture is spliced in as text, just before the "appstop_package" key. The list is
    // followed by a comma, so the object stays valid JSON. trimmed() drops the fixture's trailing
    // newline. If the key were absent the scenario would come back unchanged, with no
    // misbehaviours. Every occurrence of the key gets a copy.
    QByteArray json = testsupport::readScenario(scenarioName);
    json.replace("\"appstop_package\"",
                 "\"misbehaviours\": " + testsupport::readScenario(misbehavioursName).trimmed()
                     + ",\n    \"appstop_package\"");
    return json;
}

// One request argument as written into the SOAP body. Plain arguments become one typed element. A
// "list" argument becomes a SOAP array whose items are written member by member with typedValue.
struct Arg
{
    // Element name of the argument, also used for the array element of a list.
    QString name;
    QString type; // "int", "string", or "list" (value unused, items below)
    // Text content, passed through escaped() when written. For ints it holds the decimal digits.
    QString value;
    // Each inner list becomes one <item> of the array, its members written in order.
    QList<QList<Arg>> items;
};

// For example, intArg("lang_id", 1) is written as <lang_id xsi:type="xsd:int" ...>1</lang_id>, and
// the server records its type as "xsd:int".
Arg intArg(const QString &name, qint64 value)
{
    return Arg { name, QStringLiteral("int"), QString::number(value), {} };
}

// Same as intArg but typed "string". A null QString is written as an empty element.
Arg stringArg(const QString &name, const QString &value)
{
    return Arg { name, QStringLiteral("string"), value, {} };
}

// SOAP envelope, SOAP encoding and XML Schema namespaces written into every request. envelopeNs is
// also what replyShapeMatchesWhatTheClientReads expects on the reply's Envelope.
const QString envelopeNs = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString encodingNs = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
const QString xsiNs = QStringLiteral("http://www.w3.org/1999/XMLSchema-instance");
const QString xsdNs = QStringLiteral("http://www.w3.org/1999/XMLSchema");

// Makes a value safe as XML element text, matching what the server must decode: requestRecord
// expects the password "a&b\rc" back unchanged. Quotes are left alone because values never go into
// attributes.
QString escaped(const QString &text)
{
    QString out = text;
    // '&' goes first; replacing it after '<' would turn the "&lt;" just produced into "&amp;lt;".
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    // A lone '>' is legal in text; only the sequence "]]>" is not, so only that one is escaped.
    out.replace(QStringLiteral("]]>"), QStringLiteral("]]&gt;"));
    // Written as a character reference because an XML parser normalises a raw carriage return to a
    // line feed, which would change the value received.
    out.replace(QLatin1Char('\r'), QStringLiteral("&#xd;"));
    return out;
}

// Each element declares its own xsi namespace and ends with a newline. The server records the body
// byte for byte, and requestRecord compares it with this exact output, so any change here must
// keep the format the manager writes.
QString typedValue(const Arg &arg)
{
    return QStringLiteral("<%1 xsi:type=\"xsd:%2\" xmlns:xsi=\"%3\">%4</%1>\n")
        .arg(arg.name, arg.type, xsiNs, escaped(arg.value));
}

// An empty list is written as a self-closing array element. requestRecordOfAList sends one and
// expects an argument with no items. Otherwise, for example, two captions give items at positions
// [0] and [1], each holding five typed members.
QString listValue(const Arg &arg)
{
    if (arg.items.isEmpty())
        return QStringLiteral("<%1 SOAP-ENC:arrayType=\"xsd:struct\" xmlns:SOAP-ENC=\"%2\" "
                              "xsi:type=\"xsd:Array\" xmlns:xsi=\"%3\"/>\n")
            .arg(arg.name, encodingNs, xsiNs);
    QString out = QStringLiteral("<%1 SOAP-ENC:arrayType=\"xsd:struct\" xmlns:SOAP-ENC=\"%2\" "
                                 "xsi:type=\"xsd:Array\" xmlns:xsi=\"%3\">\n")
                      .arg(arg.name, encodingNs, xsiNs);
    for (int i = 0; i < arg.items.size(); ++i) {
        // The position attribute carries its own envelope namespace declaration, item by item, and
        // counts from zero.
        out += QStringLiteral("<item SOAP-ENV:position=\"[%1]\" xmlns:SOAP-ENV=\"%2\">\n")
                   .arg(i)
                   .arg(envelopeNs);
        for (const Arg &member : arg.items.at(i))
            out += typedValue(member);
        out += QStringLiteral("</item>\n");
    }
    return out + QStringLiteral("</%1>\n").arg(arg.name);
}

// The request bytes that the manager's SOAP layer writes.
QByteArray soapRequest(const QString &method, const QList<Arg> &args)
{
    // The method element uses a fixed prefix and namespace; requestRecord expects the server to
    // report that namespace as soapNamespace. Arguments go out in the order given: "list" ones
    // through listValue, all others through typedValue. The method name is not escaped, so it must
    // already be a valid XML name.
    QString out = QStringLiteral("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"%1\" "
                                 "SOAP-ENV:encodingStyle=\"%2\" xmlns:xsd=\"%3\">\n")
                      .arg(envelopeNs, encodingNs, xsdNs);
    out += QStringLiteral("<SOAP-ENV:Body xmlns:SOAP-ENV=\"%1\">\n").arg(envelopeNs);
    out += QStringLiteral("<fjs1:%1 xmlns:fjs1=\"http://ns.example/webservices\">\n").arg(method);
    for (const Arg &arg : args)
        out += arg.type == QLatin1String("list") ? listValue(arg) : typedValue(arg);
    out += QStringLiteral("</fjs1:%1>\n</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n").arg(method);
    // UTF-8 bytes, as the Content-Type header set in post() announces, so values such as the
    // portal text arrive intact.
    return out.toUtf8();
}

// The value of a reply field as the manager reads it: the first child node of
// the first element of that local name.
QString field(const QDomDocument &document, const QString &name)
{
    // Without namespace processing, elementsByTagName matches the tag as written, which for reply
    // fields is the unprefixed local name. The first match in document order wins. A missing
    // element and an empty one both give an empty value, so resourceSizeAsGiven checks presence
    // separately.
    const QDomNodeList found = document.elementsByTagName(name);
    if (found.isEmpty())
        return QString();
    return found.at(0).firstChild().nodeValue();
}

// Gives the text of each child of the first <error> element, in order, or an empty list when there
// is none. Every child node counts, including whitespace text nodes. The tests read position 0 as
// the error code and position 1 as its message.
QStringList errorItems(const QDomDocument &document)
{
    QStringList items;
    const QDomNodeList found = document.elementsByTagName(QStringLiteral("error"));
    if (found.isEmpty())
        return items;
    for (QDomNode child = found.at(0).firstChild(); !child.isNull(); child = child.nextSibling())
        items.append(child.firstChild().nodeValue());
    return items;
}

// With an empty IMEI and a non-empty ICCID, the scenario's device is expected to be found by
// ICCID. device_id is always 0 and lang_id is always 1.
QList<Arg> statusArgs(const QString &imei, const QString &iccid = QString())
{
    return { stringArg(QStringLiteral("imei"), imei), stringArg(QStringLiteral("iccid"), iccid),
             intArg(QStringLiteral("device_id"), 0), intArg(QStringLiteral("lang_id"), 1) };
}

// Acquisition date, place and device name are fixed. registerThenStatusSaysRegistered expects the
// server to store the date and the name as sent, and the country as the given id.
QList<Arg> registerArgs(const QString &login, const QString &password, int deviceId, int country)
{
    return { stringArg(QStringLiteral("login"), login),
             stringArg(QStringLiteral("password"), password),
             intArg(QStringLiteral("device_id"), deviceId),
             stringArg(QStringLiteral("acquisition_date"), QStringLiteral("12/15/2026")),
             stringArg(QStringLiteral("acquisition_place"), QStringLiteral("Lyon")),
             intArg(QStringLiteral("acquisition_country_id"), country),
             stringArg(QStringLiteral("device_name"), QStringLiteral("Ma voiture")),
             intArg(QStringLiteral("lang_id"), 1) };
}

// The login element is added only for a non-null login. So customerArgs(QString(), ...) leaves it
// out entirely, which the "lookup without a login" row expects to give CUSTOMER_404. An empty but
// non-null login would still send the element. person_id, imei and email always go out empty.
QList<Arg> customerArgs(const QString &login, const QString &password)
{
    QList<Arg> args { stringArg(QStringLiteral("person_id"), QString()),
                      stringArg(QStringLiteral("imei"), QString()),
                      stringArg(QStringLiteral("email"), QString()) };
    if (!login.isNull())
        args.append(stringArg(QStringLiteral("login"), login));
    args.append(stringArg(QStringLiteral("password"), password));
    args.append(intArg(QStringLiteral("lang_id"), 1));
    return args;
}

// person_id goes as text, not as an int. The other values are fixed, and
// movementIsRecordedUnlessRefused expects them stored as sent.
QList<Arg> movementArgs(int personId)
{
    return { stringArg(QStringLiteral("person_id"), QString::number(personId)),
             stringArg(QStringLiteral("code"), QStringLiteral("rov_par")),
             stringArg(QStringLiteral("description"), QStringLiteral("PARRAIN01")),
             stringArg(QStringLiteral("rovpoints"), QStringLiteral("0")),
             stringArg(QStringLiteral("sign"), QStringLiteral("+")),
             stringArg(QStringLiteral("imei"), QStringLiteral("111")),
             intArg(QStringLiteral("lang_id"), 1),
             stringArg(QStringLiteral("confirm"), QStringLiteral("0")) };
}

// poi_time is sent as an int. pointsAreStored expects the server to keep it as the text
// "1765800000". poi_type is always 48 and longitude is fixed.
QList<Arg> onePoiArgs(int deviceId, const QString &caption, const QString &latitude)
{
    return { intArg(QStringLiteral("device_id"), deviceId),
             intArg(QStringLiteral("person_id"), 0),
             stringArg(QStringLiteral("caption"), caption),
             stringArg(QStringLiteral("latitude"), latitude),
             stringArg(QStringLiteral("longitude"), QStringLiteral("4.8320114000")),
             intArg(QStringLiteral("poi_type"), 48),
             intArg(QStringLiteral("poi_time"), 1765800000),
             intArg(QStringLiteral("lang_id"), 1) };
}

// Each caption becomes one array item with five members, in this order: caption, latitude,
// longitude, time, poi_type. requestRecordOfAList reads members 0 and 4 by position. time is a
// string worth 2^33, beyond 32 bits, and pointsAreStored expects it kept as text.
QList<Arg> poiListArgs(int deviceId, const QStringList &captions)
{
    Arg list { QStringLiteral("list"), QStringLiteral("list"), QString(), {} };
    for (const QString &caption : captions)
        list.items.append({ stringArg(QStringLiteral("caption"), caption),
                            stringArg(QStringLiteral("latitude"), QStringLiteral("45.5000000000")),
                            stringArg(QStringLiteral("longitude"), QStringLiteral("-4.2500000000")),
                            stringArg(QStringLiteral("time"), QStringLiteral("8589934592")),
                            intArg(QStringLiteral("poi_type"), 48) });
    // The array goes last, after the three scalar arguments.
    return { intArg(QStringLiteral("device_id"), deviceId), intArg(QStringLiteral("person_id"), 0),
             intArg(QStringLiteral("lang_id"), 1), list };
}

using Fields = QList<QPair<QString, QString>>;

// What a spoiled download delivers, told from the file's real bytes.
struct Delivered
{
    // How the body received under a misbehaviour relates to the file's real bytes.
    enum Shape { Unchanged, OneByteChanged, FirstBytes, LastBytesMissing, ZeroesAdded };
    Shape shape = Unchanged;
    // Byte count for FirstBytes, LastBytesMissing and ZeroesAdded; unused by the other shapes.
    qint64 bytes = 0;

    // Compares what arrived with the unspoiled body, fetched beforehand. With bytes = 5 and the
    // body "map bytes": FirstBytes accepts "map b", LastBytesMissing accepts "map", and
    // ZeroesAdded accepts the nine bytes followed by five NUL bytes.
    bool matches(const QByteArray &real, const QByteArray &received) const
    {
        switch (shape) {
        case Unchanged:
            return received == real;
        case OneByteChanged:
            // Only size equality and some difference are required, not which byte changed.
            return received.size() == real.size() && received != real;
        case FirstBytes:
            return received == real.left(bytes);
        case LastBytesMissing:
            return received == real.chopped(bytes);
        case ZeroesAdded:
            return received == real + QByteArray(bytes, '\0');
        }
        // Reached only for a value outside the enum.
        return false;
    }
};

// The token as the manager builds it, written out here on its own.
QString portalToken(const QDate &date, int userId, const QString &password, const QString &text)
{
    // Joins the ISO date, the user id, the password and the text with '|', hashes the UTF-8 bytes
    // with MD5 and gives lowercase hex. portalPages uses it to build tokens for other days,
    // passwords and texts. portalTokenRule pins the server's own StandinPortal::token to fixed
    // digests.
    const QString composed = QStringLiteral("%1|%2|%3|%4")
                                 .arg(date.toString("yyyy-MM-dd"))
                                 .arg(userId)
                                 .arg(password, text);
    return QCryptographicHash::hash(composed.toUtf8(), QCryptographicHash::Md5).toHex();
}

// Builds an account page path with one percent-encoded "Arg=" per argument. For example, { "<b>",
// t, "1" } gives "?Arg=%3Cb%3E&Arg=t&Arg=1". With no arguments the path would end in a bare '?';
// the "no arguments" row uses a literal path instead.
QString accountPage(const QString &page, const QStringList &args)
{
    QStringList items;
    for (const QString &arg : args)
        items.append("Arg=" + QString::fromLatin1(QUrl::toPercentEncoding(arg)));
    return "/people/wa/r/" + page + "?" + items.join('&');
}

// The four downloads that the fault, trickle and delay tests run over, each with a row label. The
// labels are C strings because QTest::addRow formats them with %s. The list is built once and
// shared.
const QList<QPair<const char *, QString>> &spoilableDownloads()
{
    static const QList<QPair<const char *, QString>> paths {
        { "whole file", programFile },
        { "part", programPart },
        { "certificate", certificateFile },
        { "two-step package", appStopFile },
    };
    return paths;
}

} // namespace

// Lets these types travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(Arg)
Q_DECLARE_METATYPE(StandinMisbehaviour)
Q_DECLARE_METATYPE(Delivered)

class TestStandin : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function and each data row, giving every row a freshly loaded
    // scenario.
    void init();
    // Destroys the network manager before the server.
    void cleanup();

    void eachMethodAnswered_data();
    void eachMethodAnswered();
    void replyShapeMatchesWhatTheClientReads();
    void methodAtTheWrongEndpointIsAFault();
    void malformedCallIsAFault();

    void registerThenStatusSaysRegistered();
    void reportedBuildsAndTypeAreRecorded();
    void reportedProgramRestartsThePlayedDevice_data();
    void reportedProgramRestartsThePlayedDevice();
    void pointsAreStored();
    void movementIsRecordedUnlessRefused();
    void servicePasswordIsChecked_data();
    void servicePasswordIsChecked();

    void applicationErrorForTheFirstRequestsOnly();
    void misbehaviours_data();
    void misbehaviours();
    void delayedAnswerComesLate();
    void heldAnswersGoOutWhenReleased();
    void noAnswerLeavesTheRequestOpen();
    void scenarioMisbehaviourApplies();

    void downloadWholeFile();
    void downloadInParts();
    void downloadPaths_data();
    void downloadPaths();
    void downloadMisbehaviours_data();
    void downloadMisbehaviours();
    void scenarioDownloadFaultsApply();
    void trickleSendsTheBodyInPieces_data();
    void trickleSendsTheBodyInPieces();
    void downloadLateOrNever_data();
    void downloadLateOrNever();
    void resourceSizeAsGiven_data();
    void resourceSizeAsGiven();
    void portalPages_data();
    void portalPages();
    void portalTokenRule();
    void fakeManagerServedAndStarted_data();
    void fakeManagerServedAndStarted();

    void requestRecord();
    void requestRecordOfAList();
    void scenarioErrors_data();
    void scenarioErrors();
    void executableReportsItsPort();
    void executablePlaysTheNamedDevice();
    void demoScenariosLoad_data();
    void demoScenariosLoad();

private:
    // POSTs the body to a path under the server's base URL, with the manager's headers.
    QNetworkReply *post(const QString &path, const QByteArray &body);
    // Posts the method's request to the endpoint that endpointFor picks.
    QNetworkReply *call(const QString &method, const QList<Arg> &args);
    // Plain GET under the base URL, with no extra headers.
    QNetworkReply *get(const QString &path);
    // The body of a GET that must succeed.
    QByteArray fetch(const QString &path);
    // Serves this scenario from now on; false, with the reason logged, when it does not load.
    bool serve(const QByteArray &json, const QString &folder = QString());
    // Asks GetResourceDetail_lang about a resource of variant "p" at build 0.
    QDomDocument resourceDetail(const QString &name);
    // Calls a method, waits for the reply and parses it as the manager does.
    QDomDocument callAndParse(const QString &method, const QList<Arg> &args);
    // Endpoint for a method name: the common services path for two methods, the device services
    // path for all others.
    static QString endpointFor(const QString &method);
    // Starts the executable on the test scenario with these options more,
    // and gives the port it reports, 0 when it reports none.
    static int startExecutable(QProcess &standin, const QTemporaryDir &folder,
                               const QStringList &options);
    // Posts to the executable's device services and gives the reply's body.
    QByteArray postToExecutable(int port, const QString &method, const QList<Arg> &args);

    // Replaced by each call to serve(), which destroys the previous server.
    std::unique_ptr<StandinServer> server;
    // post() sets itself as the parent of every reply it makes, so resetting it frees those
    // replies.
    std::unique_ptr<QNetworkAccessManager> network;
};

// The QVERIFY ends the test at once if the shared scenario fails to load or the server cannot
// listen.
void TestStandin::init()
{
    QVERIFY(serve(testsupport::readScenario(scenarioName)));
    // Replies from earlier tests never reach this manager.
    network = std::make_unique<QNetworkAccessManager>();
}

void TestStandin::cleanup()
{
    // The manager and its replies go first, while the server they talk to still exists.
    network.reset();
    server.reset();
}

// Any unknown method name also goes to deviceServices. methodAtTheWrongEndpointIsAFault avoids
// this choice by calling post() directly.
QString TestStandin::endpointFor(const QString &method)
{
    return method == QLatin1String("customerInfos") || method == QLatin1String("rovMovement")
        ? commonServices
        : deviceServices;
}

// The two headers are the ones the manager sends, and requestRecord expects the server to record
// them. The reply is parented to the network manager, so it lives until cleanup.
QNetworkReply *TestStandin::post(const QString &path, const QByteArray &body)
{
    QNetworkRequest request(QUrl(server->baseUrl() + path));
    // requestRecord expects this exact value back from the recorded request.
    request.setRawHeader("Content-Type", "text/xml;charset=utf-8");
    request.setRawHeader("SOAPAction", "POST");
    QNetworkReply *reply = network->post(request, body);
    reply->setParent(network.get());
    return reply;
}

QNetworkReply *TestStandin::call(const QString &method, const QList<Arg> &args)
{
    // The method is routed by endpointFor, then encoded with soapRequest.
    return post(endpointFor(method), soapRequest(method, args));
}

QNetworkReply *TestStandin::get(const QString &path)
{
    // No SOAP headers: downloads and portal pages are plain GETs.
    return network->get(QNetworkRequest(QUrl(server->baseUrl() + path)));
}

// The folder is handed to StandinScenario::fromJson to resolve "source" file names. When parsing
// fails, the reason is logged and the current server stays in place. On success, a new server
// replaces the old one and listens on a port the system picks. The result is true only when
// listenLocal reports a nonzero port.
bool TestStandin::serve(const QByteArray &json, const QString &folder)
{
    StandinScenario scenario;
    QString error;
    if (!StandinScenario::fromJson(json, folder, &scenario, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    // Destroys the previous server and everything it had recorded.
    server = std::make_unique<StandinServer>(scenario);
    return server->listenLocal(0) != 0;
}

// Build 0 is sent, and the "program detail in parts" row expects the latest build to be described
// anyway. The two download tests read host_url, file_name, location, size, part_size and md5 from
// this reply.
QDomDocument TestStandin::resourceDetail(const QString &name)
{
    return callAndParse("GetResourceDetail_lang",
                        { stringArg("resource_name", name), stringArg("resource_type", "p"),
                          intArg("build_number", 0), intArg("lang_id", 1) });
}

// The QTRY and QCOMPARE macros return from the enclosing function on failure, which only works in
// a void function. Wrapped in lambdas, a failure is recorded but execution falls through here and
// returns whatever body is available, so the caller's test still fails.
QByteArray TestStandin::fetch(const QString &path)
{
    QNetworkReply *reply = get(path);
    // Waiting until finished, rather than for a signal, keeps the event loop running so the server
    // in this same thread can answer.
    [&] { QTRY_VERIFY(reply->isFinished()); }();
    [&] { QCOMPARE(reply->error(), QNetworkReply::NoError); }();
    return reply->readAll();
}

// Like fetch, the checks run inside void lambdas. If the body does not parse, the test is marked
// failed and an empty document comes back, which makes the caller's field checks fail as well.
QDomDocument TestStandin::callAndParse(const QString &method, const QList<Arg> &args)
{
    QNetworkReply *reply = call(method, args);
    [&] { QTRY_VERIFY(reply->isFinished()); }();
    const QByteArray body = reply->readAll();
    QDomDocument document;
    // Without namespace processing, as the manager reads replies.
    [&] { QVERIFY2(document.setContent(body), body.constData()); }();
    return document;
}

void TestStandin::eachMethodAnswered_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QList<Arg>>("args");
    QTest::addColumn<QString>("service");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QString>("errorCode");

    // Only the first country is checked, because field reads the first matching element.
    QTest::newRow("countries") << "GetCountries" << QList<Arg> { intArg("lang_id", 1) }
                               << "getCountries" << Fields { { "id", "1" }, { "name", "France" } }
                               << QString();
    // An unregistered device reports status "z", user 0 and an empty login.
    QTest::newRow("status of an unregistered device")
        << "GetDeviceStatusAndType" << statusArgs("111") << "getDeviceStatusAndType"
        << Fields { { "status", "z" },       { "device_id", "7001" }, { "devicetype_id", "15" },
                    { "registered", "0" },   { "sdcard_slow", "0" },  { "user_id", "0" },
                    { "programbuild", "0" }, { "login", QString() } }
        << QString();
    // The owner's password is expected back as plain text once parsed, so the server must escape
    // its '&', '<' and '>'.
    QTest::newRow("status of a registered device gives the owner's account")
        << "GetDeviceStatusAndType" << statusArgs("222") << "getDeviceStatusAndType"
        << Fields { { "status", "r" },
                    { "device_id", "7002" },
                    { "device_name", "Voiture" },
                    { "devicetype_id", "17" },
                    { "programbuild", "230017" },
                    { "geomapbuild", "120000" },
                    { "sdcard_slow", "1" },
                    { "registered", "1" },
                    { "role_id", "1" },
                    { "user_id", "501" },
                    { "login", "alice" },
                    { "password", "s3cret & <ok>" } }
        << QString();
    // The IMEI is sent empty, so device 7002 can only be found through its ICCID.
    QTest::newRow("status found by ICCID when the IMEI is missing")
        << "GetDeviceStatusAndType" << statusArgs(QString(), "8933222") << "getDeviceStatusAndType"
        << Fields { { "device_id", "7002" } } << QString();
    // With an error code, only the service name and the error items are checked.
    QTest::newRow("status of an unknown device")
        << "GetDeviceStatusAndType" << statusArgs("999") << "getDeviceStatusAndType" << Fields {}
        << "DEVICE_404";
    // Country 41 is accepted. The reply names the owner who now holds the device.
    QTest::newRow("register") << "RegisterDevice"
                              << registerArgs("alice", "s3cret & <ok>", 7001, 41)
                              << "registerDevice" << Fields { { "user_id", "501" } } << QString();
    // A wrong password and an unknown login share the code ACCOUNT_401.
    QTest::newRow("register with a wrong password")
        << "RegisterDevice" << registerArgs("alice", "nope", 7001, 1) << "registerDevice"
        << Fields {} << "ACCOUNT_401";
    QTest::newRow("register with an unknown login")
        << "RegisterDevice" << registerArgs("bob", "s3cret & <ok>", 7001, 1) << "registerDevice"
        << Fields {} << "ACCOUNT_401";
    // Device 7002 already has an owner, so a second registration conflicts.
    QTest::newRow("register a registered device")
        << "RegisterDevice" << registerArgs("alice", "s3cret & <ok>", 7002, 1) << "registerDevice"
        << Fields {} << "DEVICE_409";
    QTest::newRow("register an unknown device")
        << "RegisterDevice" << registerArgs("alice", "s3cret & <ok>", 9999, 1) << "registerDevice"
        << Fields {} << "DEVICE_404";
    // Country 99 is not in the scenario.
    QTest::newRow("register in an unknown country")
        << "RegisterDevice" << registerArgs("alice", "s3cret & <ok>", 7001, 99) << "registerDevice"
        << Fields {} << "COUNTRY_404";
    // The reply echoes the device whose builds were reported.
    QTest::newRow("build report") << "SetBuildNumber"
                                  << QList<Arg> { intArg("device_id", 7002),
                                                  intArg("program_build", 230018),
                                                  intArg("geo_map_build", 0), intArg("lang_id", 1) }
                                  << "setBuildNumber" << Fields { { "device_id", "7002" } }
                                  << QString();
    // The reply gives the latest build the scenario offers for "program".
    QTest::newRow("resource info")
        << "GetResourceInfo"
        << QList<Arg> { stringArg("resource_name", "program"), intArg("lang_id", 1) }
        << "getResourceInfo"
        << Fields { { "resource_name", "program" }, { "build_number", "230018" } } << QString();
    // Build 230017 is asked for and the detail of 230018 comes back. With size 3500 and part_size
    // 1000, the download goes in four parts under "location", the last one 500 bytes long.
    // host_url carries the variant folder, and downloadWholeFile and downloadInParts build their
    // URLs from it.
    QTest::newRow("program detail in parts")
        << "GetResourceDetail_lang"
        << QList<Arg> { stringArg("resource_name", "program"), stringArg("resource_type", "p"),
                        intArg("build_number", 230017), intArg("lang_id", 1) }
        << "getResourceDetail"
        << Fields { { "resource_name", "program" },
                    { "resource_id", "11" },
                    { "resource_type", "p" },
                    { "release", "2.3" },
                    { "build_number", "230018" },
                    { "date", "2026-12-01" },
                    { "file_name", "Qz_u_230018.tar" },
                    { "host_url", "{base}/files/program/p" },
                    { "size", "3500" },
                    { "part_size", "1000" },
                    { "location", "Qz_u_230018" },
                    { "status", "1" } }
        << QString();
    // A whole-file resource has part_size 0 and an empty location. Its md5 is that of the nine
    // bytes "map bytes", which is also its size.
    QTest::newRow("map detail for the other variant, whole")
        << "GetResourceDetail_lang"
        << QList<Arg> { stringArg("resource_name", "geo_map"), stringArg("resource_type", "x"),
                        intArg("build_number", 0), intArg("lang_id", 1) }
        << "getResourceDetail"
        << Fields { { "resource_type", "x" },
                    { "host_url", "{base}/files/geo_map/x" },
                    { "size", "9" },
                    { "part_size", "0" },
                    { "location", QString() },
                    { "md5",
                      QCryptographicHash::hash("map bytes", QCryptographicHash::Md5).toHex() } }
        << QString();
    // The kxm resource keeps a size beyond 32 bits, an empty md5 and a host_url pointing
    // elsewhere, all as its scenario entry gives them.
    QTest::newRow("fields the scenario sets or leaves out go as given")
        << "GetResourceDetail_lang"
        << QList<Arg> { stringArg("resource_name", "kxm"), stringArg("resource_type", "p"),
                        intArg("build_number", 0), intArg("lang_id", 1) }
        << "getResourceDetail"
        << Fields { { "size", "3000000000" },
                    { "md5", QString() },
                    { "host_url", "{base}/manager" } }
        << QString();
    // geo_map exists only as variant "x", so asking for "p" finds nothing.
    QTest::newRow("resource of an unknown variant")
        << "GetResourceDetail_lang"
        << QList<Arg> { stringArg("resource_name", "geo_map"), stringArg("resource_type", "p"),
                        intArg("build_number", 0), intArg("lang_id", 1) }
        << "getResourceDetail" << Fields {} << "RESOURCE_404";
    // Only device_id varies between the certificate rows; the others copy this list and change
    // entry 0.
    const QList<Arg> certificateOf7002 { intArg("device_id", 7002),   intArg("devicetype", 17),
                                         stringArg("identifier", ""), stringArg("name", ""),
                                         stringArg("email", ""),      intArg("lang_id", 1) };
    QTest::newRow("certificate")
        << "GetCertificate_lang" << certificateOf7002 << "getCertificate"
        << Fields { { "certificat_id", "4522" },
                    { "pdf_url", "{base}/certificates/KESTRANE-veldrin-certificat-4522.pdf" } }
        << QString();
    QList<Arg> certificateOf7003 = certificateOf7002;
    certificateOf7003[0] = intArg("device_id", 7003);
    // A non-empty error code can come with data: the certificate id is still expected in the
    // reply.
    QTest::newRow("certificate with a passing code keeps its fields")
        << "GetCertificate_lang" << certificateOf7003 << "getCertificate"
        << Fields { { "certificat_id", "4523" } } << "CERT_201";
    QList<Arg> certificateOf7001 = certificateOf7002;
    certificateOf7001[0] = intArg("device_id", 7001);
    // Device 7001 has no certificate in the scenario.
    QTest::newRow("no certificate for the device")
        << "GetCertificate_lang" << certificateOf7001 << "getCertificate" << Fields {}
        << "CERTIFICATE_202";
    QTest::newRow("device type") << "SetDeviceType"
                                 << QList<Arg> { intArg("device_id", 7001),
                                                 intArg("device_type", 16), intArg("lang_id", 1) }
                                 << "setDeviceType" << Fields { { "devicetype_id", "16" } }
                                 << QString();
    // A stored point gives an empty success reply.
    QTest::newRow("one point") << "SendOnePoi" << onePoiArgs(7002, "Quai", "45.7578137000")
                               << "sendOnePoi" << Fields {} << QString();
    QTest::newRow("one point of an unknown device")
        << "SendOnePoi" << onePoiArgs(9999, "Quai", "45.7578137000") << "sendOnePoi" << Fields {}
        << "DEVICE_404";
    // Two items travel in one array argument.
    QTest::newRow("point list") << "SendPois" << poiListArgs(7002, { "A", "B" }) << "sendPois"
                                << Fields {} << QString();
    // All arguments go at the device endpoint. Only the service name and the absence of an error
    // are checked.
    QTest::newRow("push call") << "pushcall" << QList<Arg> { intArg("latitude", 45),
                                                             intArg("longitude", 4),
                                                             intArg("time", 1),
                                                             stringArg("devicelanguage", "fr"),
                                                             stringArg("imei", "222"),
                                                             intArg("direction", 90),
                                                             intArg("speed", 12) }
                               << "pushcall" << Fields {} << QString();
    // The owner has role 1. Looked up by login, the reply names the same person id that
    // registration gives.
    QTest::newRow("owner's account")
        << "customerInfos" << customerArgs("alice", servicePassword) << "customerInfos"
        << Fields { { "person_role", "1" }, { "person_id", "501" } } << QString();
    // The sponsor has role 3 and two subscriptions.
    QTest::newRow("sponsor") << "customerInfos" << customerArgs("PARRAIN01", servicePassword)
                             << "customerInfos"
                             << Fields { { "person_role", "3" }, { "abonnements", "2" } }
                             << QString();
    QTest::newRow("unknown sponsor") << "customerInfos" << customerArgs("NOBODY", servicePassword)
                                     << "customerInfos" << Fields {} << "CUSTOMER_404";
    // A lookup by person id alone, with no login element, finds the sponsor's login.
    QTest::newRow("customer by person id")
        << "customerInfos"
        << QList<Arg> { stringArg("person_id", "601"), stringArg("imei", ""),
                        stringArg("email", ""), stringArg("password", servicePassword),
                        intArg("lang_id", 1) }
        << "customerInfos" << Fields { { "login", "PARRAIN01" } } << QString();
    // A lookup by IMEI finds the owner of the registered device.
    QTest::newRow("owner of a registered device by IMEI")
        << "customerInfos"
        << QList<Arg> { stringArg("person_id", ""), stringArg("imei", "222"),
                        stringArg("email", ""), stringArg("password", servicePassword),
                        intArg("lang_id", 1) }
        << "customerInfos" << Fields { { "login", "alice" }, { "person_role", "1" } } << QString();
    // With no login, no person id and no IMEI, nobody is found.
    QTest::newRow("lookup without a login")
        << "customerInfos" << customerArgs(QString(), servicePassword) << "customerInfos"
        << Fields {} << "CUSTOMER_404";
    // Person 501 exists, so the movement is accepted with an empty reply.
    QTest::newRow("movement") << "rovMovement" << movementArgs(501) << "rovMovement" << Fields {}
                              << QString();
    // An unknown person refuses the movement with the same code as an unknown customer.
    QTest::newRow("movement of an unknown person")
        << "rovMovement" << movementArgs(999) << "rovMovement" << Fields {} << "CUSTOMER_404";
}

// After "{base}" is replaced by the live base URL, the service name and every listed field are
// compared. Fields are checked even when an error is expected, as the CERT_201 row needs. An
// expected error must have exactly four items, with the code first and a non-empty message second.
void TestStandin::eachMethodAnswered()
{
    QFETCH(QString, method);
    QFETCH(QList<Arg>, args);
    QFETCH(QString, service);
    QFETCH(Fields, fields);
    QFETCH(QString, errorCode);

    const QDomDocument reply = callAndParse(method, args);
    QCOMPARE(field(reply, "service"), service);
    for (const auto &expected : fields) {
        QString value = expected.second;
        value.replace(QLatin1String("{base}"), server->baseUrl());
        QCOMPARE(field(reply, expected.first), value);
    }
    const QStringList error = errorItems(reply);
    if (errorCode.isEmpty()) {
        QVERIFY(error.isEmpty());
    } else {
        QCOMPARE(error.size(), 4);
        QCOMPARE(error.at(0), errorCode);
        QVERIFY(!error.at(1).isEmpty());
    }
}

// An injected application error fixes all four error texts, so their order and content can be
// checked.
void TestStandin::replyShapeMatchesWhatTheClientReads()
{
    server->misbehave(StandinMisbehaviour::applicationError(
        "GetCountries", StandinError { "INTERNAL_7", "Erreur interne", "Réessayez", "trace 42" }));
    QNetworkReply *reply = call("GetCountries", { intArg("lang_id", 1) });
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/xml"));

    QDomDocument document;
    // Parsed with namespace processing, unlike field(), so localName and namespaceURI are
    // available. The path expected is Envelope, then Body, then a "<Method>Response" element whose
    // first child is an unqualified <service>.
    QVERIFY(document.setContent(reply->readAll(), true));
    const QDomElement envelope = document.documentElement();
    QCOMPARE(envelope.localName(), QStringLiteral("Envelope"));
    QCOMPARE(envelope.namespaceURI(), envelopeNs);
    const QDomElement body = envelope.firstChildElement();
    QCOMPARE(body.localName(), QStringLiteral("Body"));
    const QDomElement response = body.firstChildElement();
    QCOMPARE(response.localName(), QStringLiteral("GetCountriesResponse"));
    const QDomElement service = response.firstChildElement();
    QCOMPARE(service.localName(), QStringLiteral("service"));
    QVERIFY(service.namespaceURI().isEmpty());
    QCOMPARE(service.text(), QStringLiteral("getCountries"));

    // The client takes the error's child nodes by position: no whitespace between them.
    const QDomElement error = response.firstChildElement("error");
    // errorItems counts every child node, so a whitespace node between the items would shift their
    // positions. The count of exactly four guards that.
    QVERIFY(error.namespaceURI().isEmpty());
    const QDomNodeList items = error.childNodes();
    QCOMPARE(items.size(), 4);
    QCOMPARE(items.at(0).firstChild().nodeValue(), QStringLiteral("INTERNAL_7"));
    QCOMPARE(items.at(1).firstChild().nodeValue(), QStringLiteral("Erreur interne"));
    QCOMPARE(items.at(2).firstChild().nodeValue(), QStringLiteral("Réessayez"));
    QCOMPARE(items.at(3).firstChild().nodeValue(), QStringLiteral("trace 42"));
    // A refused request carries no data.
    QVERIFY(response.firstChildElement("countries").isNull());
}

// The method is valid but sent to the wrong endpoint. It must fail as a client fault with HTTP
// 500, not be answered.
void TestStandin::methodAtTheWrongEndpointIsAFault()
{
    QNetworkReply *reply = post(
        deviceServices, soapRequest("customerInfos", customerArgs("alice", servicePassword)));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    QDomDocument document;
    QVERIFY(document.setContent(reply->readAll()));
    QCOMPARE(field(document, "faultcode"), QStringLiteral("SOAP-ENV:Client"));
}

// The body is cut short inside the first tag. The request is still recorded, and its parse problem
// is kept in soapError.
void TestStandin::malformedCallIsAFault()
{
    QNetworkReply *reply = post(deviceServices, "<SOAP-ENV:Envelope");
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    QDomDocument document;
    QVERIFY(document.setContent(reply->readAll()));
    QCOMPARE(field(document, "faultcode"), QStringLiteral("SOAP-ENV:Client"));
    QCOMPARE(server->requests().size(), 1);
    QVERIFY(!server->requests().at(0).soapError.isEmpty());
}

// The same device goes from unregistered to registered. The later status reply and the stored
// device both reflect what RegisterDevice sent. A repeat registration must then conflict with
// DEVICE_409.
void TestStandin::registerThenStatusSaysRegistered()
{
    QDomDocument status = callAndParse("GetDeviceStatusAndType", statusArgs("111"));
    QCOMPARE(field(status, "registered"), QStringLiteral("0"));

    const QDomDocument registration
        = callAndParse("RegisterDevice", registerArgs("alice", "s3cret & <ok>", 7001, 41));
    QVERIFY(errorItems(registration).isEmpty());

    status = callAndParse("GetDeviceStatusAndType", statusArgs("111"));
    QCOMPARE(field(status, "status"), QStringLiteral("r"));
    QCOMPARE(field(status, "registered"), QStringLiteral("1"));
    QCOMPARE(field(status, "user_id"), QStringLiteral("501"));
    QCOMPARE(field(status, "login"), QStringLiteral("alice"));
    QCOMPARE(field(status, "device_name"), QStringLiteral("Ma voiture"));
    // deviceByImei gives a pointer into the server's state, checked for null before use.
    const StandinDevice *device = server->services().deviceByImei("111");
    QVERIFY(device);
    QCOMPARE(device->acquisitionCountryId, 41);
    QCOMPARE(device->acquisitionDate, QStringLiteral("12/15/2026"));

    const QDomDocument again
        = callAndParse("RegisterDevice", registerArgs("alice", "s3cret & <ok>", 7001, 41));
    QCOMPARE(errorItems(again).value(0), QStringLiteral("DEVICE_409"));
}

// A build of 0 means not reported. The second call sends program 0 and the status still shows
// 230018 from the first call. The map build 230101 comes from the second call, although the first
// one sent 0.
void TestStandin::reportedBuildsAndTypeAreRecorded()
{
    callAndParse("SetBuildNumber",
                 { intArg("device_id", 7002), intArg("program_build", 230018),
                   intArg("geo_map_build", 0), intArg("lang_id", 1) });
    callAndParse("SetBuildNumber",
                 { intArg("device_id", 7002), intArg("program_build", 0),
                   intArg("geo_map_build", 230101), intArg("lang_id", 1) });
    callAndParse("SetDeviceType",
                 { intArg("device_id", 7002), intArg("device_type", 18), intArg("lang_id", 1) });
    const QDomDocument status = callAndParse("GetDeviceStatusAndType", statusArgs("222"));
    QCOMPARE(field(status, "programbuild"), QStringLiteral("230018"));
    QCOMPARE(field(status, "geomapbuild"), QStringLiteral("230101"));
    QCOMPARE(field(status, "devicetype_id"), QStringLiteral("18"));
}

// Rows give the identity file's contents before the report, the program and map builds reported
// for device 7002 (IMEI 222), and the contents expected afterwards.
void TestStandin::reportedProgramRestartsThePlayedDevice_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<int>("programBuild");
    QTest::addColumn<int>("mapBuild");
    QTest::addColumn<QByteArray>("afterwards");

    // A realistic identity line with comma-separated keys and a trailing newline.
    const QByteArray earlier = "ICCID=8933222,IMSI=2080112,IMEI=222,BUILD=230017,SDSIZE=3904\n";
    QTest::newRow("earlier build: the reported one")
        << earlier << 230018 << 0
        << QByteArray("ICCID=8933222,IMSI=2080112,IMEI=222,BUILD=230018,SDSIZE=3904\n");
    // Only the first BUILD value is rewritten. The ';' separator, the CRLF line ends and the later
    // BUILD line stay untouched.
    QTest::newRow("semicolons, line ends and later lines kept")
        << QByteArray("IMEI=222;BUILD=230017\r\nBUILD=1\r\n") << 230018 << 0
        << QByteArray("IMEI=222;BUILD=230018\r\nBUILD=1\r\n");
    // With no BUILD key, ",BUILD=230018" is appended at the end of the line.
    QTest::newRow("no build: added") << QByteArray("ICCID=8933222,IMEI=222") << 230018 << 0
                                     << QByteArray("ICCID=8933222,IMEI=222,BUILD=230018");
    // Rows in which the file must stay byte for byte as it was.
    const auto unchanged = [](const char *name, const QByteArray &identity, int program, int map) {
        QTest::newRow(name) << identity << program << map << identity;
    };
    unchanged("another device's file", "IMEI=111,BUILD=230017\n", 230018, 0);
    // "IMEI=2220" must not match 222, so the IMEI is compared whole, not by prefix.
    unchanged("an IMEI that only starts alike", "IMEI=2220,BUILD=230017\n", 230018, 0);
    unchanged("same build", "IMEI=222,BUILD=230018\n", 230018, 0);
    // A reported build lower than the file's leaves the file alone; only a higher one rewrites it.
    unchanged("later build", "IMEI=222,BUILD=230020\n", 230018, 0);
    // A report with program build 0 and only a map build never touches the file.
    unchanged("a map build only", earlier, 0, 230101);
}

// The program's restart, played on the device's folder: the next detection
// reads the reported build.
void TestStandin::reportedProgramRestartsThePlayedDevice()
{
    QFETCH(QByteArray, identity);
    QFETCH(int, programBuild);
    QFETCH(int, mapBuild);
    QFETCH(QByteArray, afterwards);

    // The device folder holds lumo/lumo.vx, the file the services read and rewrite once told to
    // play that folder.
    QTemporaryDir device;
    QVERIFY(QDir(device.path()).mkpath("lumo"));
    const QString identityFile = device.filePath("lumo/lumo.vx");
    QVERIFY(testsupport::writeFile(identityFile, identity));
    server->services().playDevice(StandinDeviceFolder(device.path()));
    // The reply must be the normal one whether or not the file changed.
    const QDomDocument reply
        = callAndParse("SetBuildNumber",
                       { intArg("device_id", 7002), intArg("program_build", programBuild),
                         intArg("geo_map_build", mapBuild), intArg("lang_id", 1) });
    QCOMPARE(field(reply, "device_id"), QStringLiteral("7002"));
    QCOMPARE(testsupport::readFile(identityFile), afterwards);
}

// Two single points, then a list of two, give four points stored in arrival order. The caption
// with markup is stored unescaped, the time stays text even beyond 32 bits, and list points take
// the device id of the call.
void TestStandin::pointsAreStored()
{
    callAndParse("SendOnePoi", onePoiArgs(7002, "Quai Victor", "45.7578137000"));
    callAndParse("SendOnePoi", onePoiArgs(7002, "Place <Bellecour> & co", "-0.5000000000"));
    callAndParse("SendPois", poiListArgs(7002, { "Liste A", "Liste B" }));
    const QList<StandinPoint> &points = server->services().points();
    QCOMPARE(points.size(), 4);
    QCOMPARE(points.at(0).caption, QStringLiteral("Quai Victor"));
    QCOMPARE(points.at(0).latitude, QStringLiteral("45.7578137000"));
    QCOMPARE(points.at(0).time, QStringLiteral("1765800000"));
    QCOMPARE(points.at(0).poiType, 48);
    QCOMPARE(points.at(1).caption, QStringLiteral("Place <Bellecour> & co"));
    QCOMPARE(points.at(1).latitude, QStringLiteral("-0.5000000000"));
    QCOMPARE(points.at(2).caption, QStringLiteral("Liste A"));
    QCOMPARE(points.at(3).caption, QStringLiteral("Liste B"));
    QCOMPARE(points.at(3).time, QStringLiteral("8589934592"));
    QCOMPARE(points.at(3).longitude, QStringLiteral("-4.2500000000"));
    QCOMPARE(points.at(3).deviceId, 7002);
}

// A refused movement, from an unknown person, stores nothing. An accepted one is stored with the
// fields as sent.
void TestStandin::movementIsRecordedUnlessRefused()
{
    callAndParse("rovMovement", movementArgs(999));
    QVERIFY(server->services().movements().isEmpty());
    callAndParse("rovMovement", movementArgs(501));
    QCOMPARE(server->services().movements().size(), 1);
    const StandinMovement movement = server->services().movements().at(0);
    QCOMPARE(movement.personId, QStringLiteral("501"));
    QCOMPARE(movement.code, QStringLiteral("rov_par"));
    QCOMPARE(movement.description, QStringLiteral("PARRAIN01"));
    QCOMPARE(movement.sign, QStringLiteral("+"));
    QCOMPARE(movement.imei, QStringLiteral("111"));
}

// Only the exact scenario password passes. A changed last character, an empty value and the same
// digits in upper case are all refused with AUTH_401.
void TestStandin::servicePasswordIsChecked_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("errorCode");
    QTest::newRow("the scenario's password") << servicePassword << QString();
    QTest::newRow("wrong password") << "0123456789abcdeX"
                                    << "AUTH_401";
    QTest::newRow("empty password") << ""
                                    << "AUTH_401";
    QTest::newRow("case counts") << "0123456789ABCDEF"
                                 << "AUTH_401";
}

// Uses the owner's login, which the first row expects to succeed.
void TestStandin::servicePasswordIsChecked()
{
    QFETCH(QString, password);
    QFETCH(QString, errorCode);
    const QDomDocument reply = callAndParse("customerInfos", customerArgs("alice", password));
    QCOMPARE(errorItems(reply).value(0), errorCode);
    // A refusal tells nothing about the account.
    QCOMPARE(field(reply, "person_role").isEmpty(), !errorCode.isEmpty());
}

// times = 2 spoils the first two requests only. Both refused replies still carry the service name,
// and neither records a movement. The third call is answered normally and records exactly one.
void TestStandin::applicationErrorForTheFirstRequestsOnly()
{
    StandinMisbehaviour busy = StandinMisbehaviour::applicationError(
        "rovMovement", StandinError { "128", "Occupé", "", "" });
    busy.times = 2;
    server->misbehave(busy);
    for (int i = 0; i < 2; ++i) {
        const QDomDocument reply = callAndParse("rovMovement", movementArgs(501));
        QCOMPARE(field(reply, "service"), QStringLiteral("rovMovement"));
        QCOMPARE(errorItems(reply).value(0), QStringLiteral("128"));
    }
    QVERIFY(server->services().movements().isEmpty());
    const QDomDocument reply = callAndParse("rovMovement", movementArgs(501));
    QVERIFY(errorItems(reply).isEmpty());
    QCOMPARE(server->services().movements().size(), 1);
}

// Each row gives a misbehaviour for GetCountries, the QNetworkReply error and HTTP status
// expected, whether the body parses as XML, and the faultstring to check. A null faultString skips
// that check.
void TestStandin::misbehaviours_data()
{
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<bool>("bodyIsXml");
    QTest::addColumn<QString>("faultString");

    using M = StandinMisbehaviour;
    // A SOAP fault goes out with HTTP 500, which QNetworkAccessManager reports as
    // InternalServerError, while the body stays a parseable fault.
    M fault = M::ofKind(M::SoapFault, "GetCountries");
    fault.faultCode = "SOAP-ENV:Server.Busy";
    fault.faultString = "Serveur occupé";
    QTest::newRow("SOAP fault") << fault << int(QNetworkReply::InternalServerError) << 500 << true
                                << "Serveur occupé";
    M status = M::ofKind(M::HttpStatus, "GetCountries");
    status.httpStatus = 503;
    QTest::newRow("HTTP error status")
        << status << int(QNetworkReply::ServiceUnavailableError) << 503 << false << QString();
    M unauthorized = M::ofKind(M::HttpStatus, "GetCountries");
    unauthorized.httpStatus = 401;
    // A 401 without an authentication challenge still maps to AuthenticationRequiredError.
    QTest::newRow("HTTP 401 without a challenge")
        << unauthorized << int(QNetworkReply::AuthenticationRequiredError) << 401 << false
        << QString();
    M proxy = M::ofKind(M::HttpStatus, "GetCountries");
    proxy.httpStatus = 407;
    QTest::newRow("HTTP 407") << proxy << int(QNetworkReply::ProxyAuthenticationRequiredError)
                              << 407 << false << QString();
    // Here the target is the endpoint's path rather than a method name, so it matches by path. 418
    // has no dedicated error code and shows up as ProtocolInvalidOperationError.
    M teapot = M::ofKind(M::HttpStatus, deviceServices);
    teapot.httpStatus = 418;
    teapot.times = 1;
    QTest::newRow("HTTP status aimed at the endpoint's path")
        << teapot << int(QNetworkReply::ProtocolInvalidOperationError) << 418 << false << QString();
    // A status of 200 with an HTML fragment: no network error, but setContent fails.
    M notXml = M::ofKind(M::NotXml, "GetCountries");
    notXml.body = "<html><body>Maintenance";
    QTest::newRow("body that is not XML")
        << notXml << int(QNetworkReply::NoError) << 200 << false << QString();
    // An empty body also fails to parse, with status 200.
    M empty = M::ofKind(M::NotXml, "GetCountries");
    empty.body.clear();
    QTest::newRow("empty body") << empty << int(QNetworkReply::NoError) << 200 << false
                                << QString();
    // The row expects status 200 together with RemoteHostClosedError, so the status line is read
    // before the connection drops.
    QTest::newRow("cut connection")
        << M::ofKind(M::CutConnection, "GetCountries") << int(QNetworkReply::RemoteHostClosedError)
        << 200 << false << QString();
}

// One misbehaving call, checked against its row, is followed by a call to another method. That
// call must be answered normally even while the misbehaviour stays registered.
void TestStandin::misbehaviours()
{
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(int, networkError);
    QFETCH(int, httpStatus);
    QFETCH(bool, bodyIsXml);
    QFETCH(QString, faultString);

    server->misbehave(misbehaviour);
    QNetworkReply *reply = call("GetCountries", { intArg("lang_id", 1) });
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(int(reply->error()), networkError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), httpStatus);
    QDomDocument document;
    // The comparison covers both directions: a fault body must parse, and the other bodies must
    // not.
    QCOMPARE(document.setContent(reply->readAll()), bodyIsXml);
    if (!faultString.isNull())
        QCOMPARE(field(document, "faultstring"), faultString);

    // Other methods are answered normally meanwhile.
    const QDomDocument other = callAndParse("GetDeviceStatusAndType", statusArgs("111"));
    QCOMPARE(field(other, "service"), QStringLiteral("getDeviceStatusAndType"));
}

// The timer starts before the call, so the elapsed time covers the whole delay. The answer must
// still be the normal one.
void TestStandin::delayedAnswerComesLate()
{
    StandinMisbehaviour delay
        = StandinMisbehaviour::ofKind(StandinMisbehaviour::Delay, "GetCountries");
    delay.delayMs = 300;
    server->misbehave(delay);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *late = call("GetCountries", { intArg("lang_id", 1) });
    QTRY_VERIFY(late->isFinished());
    QVERIFY(clock.elapsed() >= 300);
    QCOMPARE(late->error(), QNetworkReply::NoError);
    QDomDocument document;
    QVERIFY(document.setContent(late->readAll()));
    QCOMPARE(field(document, "service"), QStringLiteral("getCountries"));
}

// Held answers wait for releaseHeldAnswers(). Both held calls are counted before the third call
// goes out. The third call, to a method not held, finishes while the two held ones are still open.
void TestStandin::heldAnswersGoOutWhenReleased()
{
    server->misbehave(StandinMisbehaviour::ofKind(StandinMisbehaviour::Hold, "GetCountries"));
    QNetworkReply *first = call("GetCountries", { intArg("lang_id", 1) });
    QNetworkReply *second = call("GetCountries", { intArg("lang_id", 2) });
    QTRY_COMPARE(server->heldAnswerCount(), 2);
    // A request sent after them is answered first.
    QNetworkReply *quick = call("GetDeviceStatusAndType", statusArgs("111"));
    QTRY_VERIFY(quick->isFinished());
    QVERIFY(!first->isFinished());
    QVERIFY(!second->isFinished());

    server->releaseHeldAnswers();
    // The count drops to zero as soon as releaseHeldAnswers() returns, before the replies have
    // been read.
    QCOMPARE(server->heldAnswerCount(), 0);
    QTRY_VERIFY(first->isFinished() && second->isFinished());
    for (QNetworkReply *reply : { first, second }) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(reply->readAll().contains("<service>getCountries</service>"));
    }
}

// Waiting for one recorded request shows the call reached the server. Three answered calls give
// the event loop time, and the lost request must still be open afterwards. The program build of
// device 7002 stays 230017 because the request was never handled.
void TestStandin::noAnswerLeavesTheRequestOpen()
{
    server->misbehave(StandinMisbehaviour::ofKind(StandinMisbehaviour::NoAnswer, "SetBuildNumber"));
    QNetworkReply *lost = call("SetBuildNumber",
                               { intArg("device_id", 7002), intArg("program_build", 230018),
                                 intArg("geo_map_build", 0), intArg("lang_id", 1) });
    QTRY_COMPARE(server->requests().size(), 1);
    for (int i = 0; i < 3; ++i)
        callAndParse("GetCountries", { intArg("lang_id", 1) });
    QVERIFY(!lost->isFinished());
    // An unanswered request changed nothing.
    QCOMPARE(server->services().deviceByImei("222")->programBuild, 230017);
}

// The fixture's error applies only to the first status request; the second is answered without
// error.
void TestStandin::scenarioMisbehaviourApplies()
{
    QVERIFY(serve(scenarioWithMisbehaviours(QStringLiteral("standin-status-error.json"))));
    QCOMPARE(errorItems(callAndParse("GetDeviceStatusAndType", statusArgs("111"))).value(0),
             QStringLiteral("INTERNAL_3"));
    QVERIFY(errorItems(callAndParse("GetDeviceStatusAndType", statusArgs("111"))).isEmpty());
}

// The URL is joined from host_url and file_name as the detail reply gives them. The downloaded
// length and MD5 must match the reply's size and md5.
void TestStandin::downloadWholeFile()
{
    const QDomDocument detail = resourceDetail("program");
    const QString url = field(detail, "host_url") + "/" + field(detail, "file_name");
    QNetworkReply *reply = network->get(QNetworkRequest(QUrl(url)));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    const QByteArray content = reply->readAll();
    QCOMPARE(QString::number(content.size()), field(detail, "size"));
    QCOMPARE(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex(),
             field(detail, "md5").toLatin1());
}

// parts = ceil(size / part_size) = (3500 + 999) / 1000 = 4. Parts are fetched as part00 to part03
// under host_url/location. Each is part_size long except the last, 3500 - 3 * 1000 = 500 bytes.
// Joined, they must hash to the whole file's md5.
void TestStandin::downloadInParts()
{
    const QDomDocument detail = resourceDetail("program");
    const QString folder = field(detail, "host_url") + "/" + field(detail, "location");
    const int partSize = field(detail, "part_size").toInt();
    const int size = field(detail, "size").toInt();
    const int parts = (size + partSize - 1) / partSize;
    QCOMPARE(parts, 4);
    QByteArray joined;
    for (int part = 0; part < parts; ++part) {
        const QString url
            = QStringLiteral("%1/part%2").arg(folder).arg(part, 2, 10, QLatin1Char('0'));
        QNetworkReply *reply = network->get(QNetworkRequest(QUrl(url)));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QByteArray chunk = reply->readAll();
        QCOMPARE(chunk.size(), part < parts - 1 ? partSize : size - (parts - 1) * partSize);
        joined += chunk;
    }
    QCOMPARE(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex(),
             field(detail, "md5").toLatin1());
}

// Each row gives a path, the status it must answer and the prefix its body must start with. Only
// exact part names of resources served in parts exist; anything else is a 404.
void TestStandin::downloadPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QByteArray>("startsWith");

    QTest::newRow("map whole") << "/files/geo_map/x/carte-230101-fr.bin" << 200
                               << QByteArray("map bytes");
    QTest::newRow("manager at the host_url the scenario gives")
        << "/manager/KestraneLumoManager" << 200 << QByteArray("#!/bin/sh");
    QTest::newRow("two-step package") << "/Qz_e_appstop.tar" << 200 << QByteArray("appstop tar");
    QTest::newRow("certificate PDF")
        << "/certificates/KESTRANE-veldrin-certificat-4522.pdf" << 200 << QByteArray("%PDF-");
    // Four parts exist, 00 to 03, so part04 is past the end.
    QTest::newRow("part past the end")
        << "/files/program/p/Qz_u_230018/part04" << 404 << QByteArray();
    // "part1" is not accepted for "part01".
    QTest::newRow("part number written with one digit")
        << "/files/program/p/Qz_u_230018/part1" << 404 << QByteArray();
    // A whole-file resource has no parts folder.
    QTest::newRow("part of a whole file") << "/files/geo_map/x/part00" << 404 << QByteArray();
    QTest::newRow("other variant's folder")
        << "/files/program/x/Qz_u_230018.tar" << 404 << QByteArray();
    QTest::newRow("certificate of nobody")
        << "/certificates/KESTRANE-veldrin-certificat-1.pdf" << 404 << QByteArray();
}

// An empty startsWith, used by the 404 rows, matches any body.
void TestStandin::downloadPaths()
{
    QFETCH(QString, path);
    QFETCH(int, httpStatus);
    QFETCH(QByteArray, startsWith);
    QNetworkReply *reply = get(path);
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), httpStatus);
    QVERIFY(reply->readAll().startsWith(startsWith));
}

// Builds ten rows for each of the four downloads, with n = 5 bytes, plus two rows aimed by folder
// pattern. Each row gives the misbehaviour, the QNetworkReply error expected, and for error-free
// rows the shape of the body received. Rows with an error check only the error.
void TestStandin::downloadMisbehaviours_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<int>("networkError");
    QTest::addColumn<Delivered>("delivered");

    using M = StandinMisbehaviour;
    const qint64 n = 5;
    for (const auto &[name, path] : spoilableDownloads()) {
        M cut = M::ofKind(M::CutConnection, path);
        cut.cutAfter = n;
        // With a Content-Length announced, cutting after five bytes leaves the body short of it,
        // which shows as RemoteHostClosedError.
        QTest::addRow("%s, cut", name)
            << path << cut << int(QNetworkReply::RemoteHostClosedError) << Delivered {};
        M unframedCut = cut;
        unframedCut.contentLength = false;
        // With no Content-Length, a closed connection ends the body, so the client sees no error
        // and keeps the first five bytes.
        QTest::addRow("%s, cut without length", name)
            << path << unframedCut << int(QNetworkReply::NoError)
            << Delivered { Delivered::FirstBytes, n };
        M shorter = M::ofKind(M::ShortBody, path);
        shorter.bodyBytes = n;
        // A body five bytes short of the file arrives with no error; the test checks its
        // Content-Length separately.
        QTest::addRow("%s, short body", name) << path << shorter << int(QNetworkReply::NoError)
                                              << Delivered { Delivered::LastBytesMissing, n };
        M longer = M::ofKind(M::LongBody, path);
        longer.bodyBytes = n;
        // Five NUL bytes follow the real content.
        QTest::addRow("%s, long body", name) << path << longer << int(QNetworkReply::NoError)
                                             << Delivered { Delivered::ZeroesAdded, n };
        M missing = M::ofKind(M::HttpStatus, path);
        missing.httpStatus = 404;
        QTest::addRow("%s, HTTP 404", name)
            << path << missing << int(QNetworkReply::ContentNotFoundError) << Delivered {};
        M failing = M::ofKind(M::HttpStatus, path);
        failing.httpStatus = 500;
        QTest::addRow("%s, HTTP 500", name)
            << path << failing << int(QNetworkReply::InternalServerError) << Delivered {};
        // Same size, different content: only a digest check would notice.
        QTest::addRow("%s, wrong digest", name)
            << path << M::ofKind(M::WrongDigest, path) << int(QNetworkReply::NoError)
            << Delivered { Delivered::OneByteChanged, 0 };
        // A Delay with chunked framing must deliver the whole file.
        M inChunks = M::ofKind(M::Delay, path);
        inChunks.chunked = true;
        QTest::addRow("%s, in chunks", name)
            << path << inChunks << int(QNetworkReply::NoError) << Delivered {};
        M chunksCut = cut;
        chunksCut.chunked = true;
        // Cut inside chunked framing, the final empty chunk never comes, so the reply ends in an
        // error even without a Content-Length.
        QTest::addRow("%s, in chunks, cut", name)
            << path << chunksCut << int(QNetworkReply::RemoteHostClosedError) << Delivered {};
        // Pieces of 200 bytes every 5 ms must still add up to the whole file.
        M trickle = M::ofKind(M::Trickle, path);
        trickle.bodyBytes = 200;
        trickle.intervalMs = 5;
        QTest::addRow("%s, trickle", name)
            << path << trickle << int(QNetworkReply::NoError) << Delivered {};
    }
    M folder = M::ofKind(M::HttpStatus, "/files/program/*");
    folder.httpStatus = 500;
    QTest::newRow("HTTP error status on a folder")
        << programPart << folder << int(QNetworkReply::InternalServerError) << Delivered {};
    // A pattern for the map folder must leave a program part untouched.
    QTest::newRow("aimed elsewhere") << programPart << M::ofKind(M::WrongDigest, "/files/geo_map/*")
                                     << int(QNetworkReply::NoError) << Delivered {};
}

// Fetches the real body first, then spoils exactly one attempt. For rows without an error, the
// body must match the expected shape. The framing must agree: Content-Length present only when
// announced without chunking, and equal to the bytes received. A final fetch must again give the
// real body, showing that times = 1 was used up.
void TestStandin::downloadMisbehaviours()
{
    QFETCH(QString, path);
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(int, networkError);
    QFETCH(Delivered, delivered);

    const QByteArray real = fetch(path);
    // One attempt spoiled, as a download engine meets it; the next one gets the file.
    misbehaviour.times = 1;
    server->misbehave(misbehaviour);
    QNetworkReply *reply = get(path);
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(int(reply->error()), networkError);
    if (networkError == QNetworkReply::NoError) {
        const QByteArray received = reply->readAll();
        QVERIFY2(
            delivered.matches(real, received),
            qPrintable(QStringLiteral("%1 bytes of %2").arg(received.size()).arg(real.size())));
        // Framed as sent, or not framed at all.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        QCOMPARE(length.isValid(), misbehaviour.contentLength && !misbehaviour.chunked);
        if (length.isValid())
            QCOMPARE(length.toLongLong(), qint64(received.size()));
        QCOMPARE(reply->rawHeader("Transfer-Encoding") == "chunked", misbehaviour.chunked);
    }
    // fetch itself requires NoError, so this also checks that the download is served normally
    // again.
    QCOMPARE(fetch(path), real);
}

// Loads the download fixture and checks what it does to successive fetches. The certificate
// arrives chunked yet whole. The program part gives 5 bytes, then its full 1000. The map gives
// "map b", then all nine bytes. The appstop package carries three NUL bytes, 11 + 3 = 14, and is
// still 14 bytes on the second fetch.
void TestStandin::scenarioDownloadFaultsApply()
{
    QVERIFY(serve(scenarioWithMisbehaviours(QStringLiteral("standin-download-faults.json"))));
    QNetworkReply *trickled = get(certificateFile);
    QTRY_VERIFY(trickled->isFinished());
    QCOMPARE(trickled->rawHeader("Transfer-Encoding"), QByteArray("chunked"));
    QCOMPARE(trickled->readAll(), fetch(certificateFile));
    QCOMPARE(fetch(programPart).size(), 5);
    QCOMPARE(fetch(programPart).size(), 1000);
    QCOMPARE(fetch("/files/geo_map/x/carte-230101-fr.bin"), QByteArray("map b"));
    QCOMPARE(fetch("/files/geo_map/x/carte-230101-fr.bin"), QByteArray("map bytes"));
    QCOMPARE(fetch(appStopFile), QByteArray("appstop tar\0\0\0", 14));
    QCOMPARE(fetch(appStopFile).size(), 14);
}

// One row per spoilable download.
void TestStandin::trickleSendsTheBodyInPieces_data()
{
    QTest::addColumn<QString>("path");
    for (const auto &[name, path] : spoilableDownloads())
        QTest::addRow("%s", name) << path;
}

// Four pieces, 40 ms apart: the body comes whole, in several reads, and
// not before the last piece is due.
void TestStandin::trickleSendsTheBodyInPieces()
{
    // The piece size real.size() / 4 + 1 keeps the count at four pieces or fewer. A 1000-byte part
    // gives 251-byte pieces: three full ones and one of 247. The readyRead slot counts deliveries,
    // and the readAll after finishing collects anything the slot has not taken. The body must be
    // exact, arrive in at least two reads and take at least 4 * 40 ms.
    QFETCH(QString, path);

    using M = StandinMisbehaviour;
    const QByteArray real = fetch(path);
    M trickle = M::ofKind(M::Trickle, path);
    trickle.bodyBytes = real.size() / 4 + 1;
    trickle.intervalMs = 40;
    trickle.times = 1;
    server->misbehave(trickle);
    QElapsedTimer clock;
    clock.start();
    QNetworkReply *reply = get(path);
    int reads = 0;
    QByteArray received;
    connect(reply, &QNetworkReply::readyRead, this, [&] {
        ++reads;
        received += reply->readAll();
    });
    QTRY_VERIFY(reply->isFinished());
    received += reply->readAll();
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(received, real);
    QVERIFY2(reads >= 2, qPrintable(QString::number(reads)));
    QVERIFY(clock.elapsed() >= 4 * trickle.intervalMs);
}

// Each download is played twice: answered after a delay, and never answered.
void TestStandin::downloadLateOrNever_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("answered");
    for (const auto &[name, path] : spoilableDownloads()) {
        QTest::addRow("%s, delay", name) << path << true;
        QTest::addRow("%s, no answer", name) << path << false;
    }
}

// The delay is one second, or no answer at all. After clearRequests, a count of one means this
// very request has arrived. The "/news/" page is then served while the download stays open. A
// delayed download must finish with the real body; an unanswered one is aborted. Either way the
// next fetch gets the real file.
void TestStandin::downloadLateOrNever()
{
    QFETCH(QString, path);
    QFETCH(bool, answered);

    using M = StandinMisbehaviour;
    const QByteArray real = fetch(path);
    M late = M::ofKind(answered ? M::Delay : M::NoAnswer, path);
    late.delayMs = answered ? 1000 : 0;
    late.times = 1;
    server->misbehave(late);
    // Clears the requests made by the first fetch, so the count below can only come from the
    // spoiled GET.
    server->clearRequests();
    QNetworkReply *reply = get(path);
    QTRY_COMPARE(server->requests().size(), 1);
    // Another request is answered meanwhile; this one is still waiting.
    QVERIFY(!fetch("/news/").isEmpty());
    QVERIFY(!reply->isFinished());
    if (answered) {
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), real);
    } else {
        reply->abort();
    }
    QCOMPARE(fetch(path), real);
}

// Each row gives a JSON fragment spliced into the resource, with its trailing comma, and the size
// text expected. Without the field, the size is worked out from the content "#!/bin/sh\n", which
// is 10 bytes. Numbers and text beyond 32 bits, negative text and non-numeric text all go out as
// given. A null value removes the element, and a null expected size stands for its absence.
void TestStandin::resourceSizeAsGiven_data()
{
    QTest::addColumn<QByteArray>("sizeField");
    QTest::addColumn<QString>("size");
    QTest::newRow("worked out from the file") << QByteArray() << "10";
    QTest::newRow("number beyond 32 bits") << QByteArray(R"("size": 3000000000,)") << "3000000000";
    QTest::newRow("text beyond 32 bits") << QByteArray(R"("size": "3000000000",)") << "3000000000";
    QTest::newRow("negative text") << QByteArray(R"("size": "-1",)") << "-1";
    QTest::newRow("text that is no number") << QByteArray(R"("size": "beaucoup",)") << "beaucoup";
    QTest::newRow("left out") << QByteArray(R"("size": null,)") << QString();
}

// The build is one above the manager's own, so the kxm resource reads as newer. The presence of
// the size element is compared first, because field() alone cannot tell a missing element from an
// empty one. The md5 must be 32 lowercase hex digits and match the bytes served at
// host_url/file_name.
void TestStandin::resourceSizeAsGiven()
{
    QFETCH(QByteArray, sizeField);
    QFETCH(QString, size);
    const QByteArray json = R"({ "resources": [ { "resource_name": "kxm", "build_number": )"
        + QByteArray::number(KESTRANE_MANAGER_BUILD + 1) + ", " + sizeField
        + R"( "file_name": "KestraneLumoManager", "file": { "content": "#!/bin/sh\n" } } ] })";
    QVERIFY(serve(json));

    const QDomDocument detail = resourceDetail("kxm");
    QCOMPARE(detail.elementsByTagName("size").isEmpty(), size.isNull());
    QCOMPARE(field(detail, "size"), size);
    // Whatever the size says, the digest is that of the file served.
    const QString url = field(detail, "host_url") + "/" + field(detail, "file_name");
    QNetworkReply *reply = network->get(QNetworkRequest(QUrl(url)));
    QTRY_VERIFY(reply->isFinished());
    const QString md5 = field(detail, "md5");
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(md5).hasMatch());
    QCOMPARE(md5, QCryptographicHash::hash(reply->readAll(), QCryptographicHash::Md5).toHex());
}

// Each row gives an account page path built by accountPage, the expected status and a text the
// page must contain. The valid token is built for user 501 with the owner's password and the
// portal text. The refused rows change one thing at a time: the day, the password, the text, the
// hex case, the person, the form of the id, the argument count or the third argument.
void TestStandin::portalPages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("shows");

    const QDate today = QDate::currentDate();
    const QString token = portalToken(today, 501, alicePassword, portalText);
    const QString main = "kestrane_main";
    const QString internal = "internal_portal";
    QTest::newRow("account page, today's token")
        << accountPage(main, { "501", token, "1" }) << 200 << "501";
    QTest::newRow("internal portal, today's token")
        << accountPage(internal, { "501", token, "1" }) << 200 << "501";
    // A token from the day before is still accepted; two days back is refused.
    QTest::newRow("internal portal, yesterday's token (opened across midnight)") << accountPage(
        internal, { "501", portalToken(today.addDays(-1), 501, alicePassword, portalText), "1" })
                                                                                 << 200 << "501";
    QTest::newRow("token of two days ago") << accountPage(
        internal, { "501", portalToken(today.addDays(-2), 501, alicePassword, portalText), "1" })
                                           << 403 << "Accès refusé";
    QTest::newRow("token of another password")
        << accountPage(internal, { "501", portalToken(today, 501, "s3cret", portalText), "1" })
        << 403 << "Accès refusé";
    QTest::newRow("token without the portal text")
        << accountPage(main, { "501", portalToken(today, 501, alicePassword, ""), "1" }) << 403
        << "Accès refusé";
    QTest::newRow("token in upper case")
        << accountPage(main, { "501", token.toUpper(), "1" }) << 403 << "Accès refusé";
    // The sponsor's id with an empty password: only the owner's account opens a page.
    QTest::newRow("sponsor is no account")
        << accountPage(main, { "601", portalToken(today, 601, "", portalText), "1" }) << 403
        << "Accès refusé";
    // The id is compared as text, so "0501" does not match 501.
    QTest::newRow("user id written with a leading zero")
        << accountPage(main, { "0501", token, "1" }) << 403 << "Accès refusé";
    // The id arrives as "%3Cb%3E" and must be refused without being echoed back as raw markup;
    // portalPages checks for "<b>".
    QTest::newRow("user id that is markup")
        << accountPage(main, { "<b>", token, "1" }) << 403 << "Accès refusé";
    QTest::newRow("two arguments") << accountPage(main, { "501", token }) << 403 << "Accès refusé";
    QTest::newRow("four arguments")
        << accountPage(main, { "501", token, "1", "1" }) << 403 << "Accès refusé";
    QTest::newRow("third argument not 1")
        << accountPage(internal, { "501", token, "0" }) << 403 << "Accès refusé";
    QTest::newRow("no arguments") << "/people/wa/r/kestrane_main" << 403 << "Accès refusé";
    QTest::newRow("identification page")
        << "/portail/identification.php" << 200 << "Identification";
    QTest::newRow("news page") << "/news/" << 200 << "Nouveautés";
}

// Every page, refused or not, must be HTML and contain its row's text. None may contain a raw
// "<b>", so anything echoed from the query must be escaped.
void TestStandin::portalPages()
{
    QFETCH(QString, path);
    QFETCH(int, httpStatus);
    QFETCH(QString, shows);
    QNetworkReply *reply = get(path);
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), httpStatus);
    QVERIFY(reply->header(QNetworkRequest::ContentTypeHeader).toString().startsWith("text/html"));
    const QString page = QString::fromUtf8(reply->readAll());
    QVERIFY2(page.contains(shows), qPrintable(page));
    QVERIFY(!page.contains("<b>"));
}

// Pins the server's StandinPortal::token to digests computed outside the code, so a change made in
// both token functions at once cannot pass unnoticed.
void TestStandin::portalTokenRule()
{
    // printf '%s' '2026-12-15|501|s3cret & <ok>|texte du portail été' | md5sum
    QCOMPARE(StandinPortal::token(QDate(2026, 12, 15), 501, alicePassword, portalText),
             QStringLiteral("11be8088a424b8ceefba4a372d19b4e2"));
    QCOMPARE(StandinPortal::token(QDate(2026, 12, 15), 501, "demo1234", "demo-portal-text"),
             QStringLiteral("0023d24ae36d8648c83dc06db2aad047"));
}

// The built manager is served whole, or in 64 KiB parts.
void TestStandin::fakeManagerServedAndStarted_data()
{
    QTest::addColumn<int>("partSize");
    QTest::newRow("whole") << 0;
    QTest::newRow("in parts") << 65536;
}

// Serves the real built manager binary as the kxm resource, fetches it back whole or in parts and
// checks that it matches byte for byte. It then saves and runs the copy. With --help, exit code 2
// and no ".started" mark are expected. With no arguments, exit code 0 and a mark whose first line
// is the process id, followed by a non-empty line.
void TestStandin::fakeManagerServedAndStarted()
{
    QFETCH(int, partSize);
    const QFileInfo built(QStringLiteral(KESTRANE_FAKE_MANAGER));
    QFile builtFile(built.filePath());
    QVERIFY(builtFile.open(QIODevice::ReadOnly));
    const QByteArray executable = builtFile.readAll();
    // The binary must be larger than the part size, so the "in parts" row fetches at least two
    // parts.
    QVERIFY(executable.size() > partSize);
    // QString::arg fills the lowest placeholder first, so %1 takes the part size, %2 the file name
    // and %3 the build, whatever their order in the text.
    const QByteArray json = QStringLiteral(R"({ "resources": [ { "resource_name": "kxm",
        "resource_type": "p", "build_number": %3, "file_name": "KestraneLumoManager",
        "part_size": %1, "file": { "source": "%2" } } ] })")
                                .arg(partSize)
                                .arg(built.fileName())
                                .arg(KESTRANE_MANAGER_BUILD + 1)
                                .toUtf8();
    // The binary's folder is given to serve(), so the relative "source" name resolves there.
    QVERIFY(serve(json, built.absolutePath()));

    const QDomDocument detail = resourceDetail("kxm");
    QCOMPARE(field(detail, "build_number"), QString::number(KESTRANE_MANAGER_BUILD + 1));
    QCOMPARE(field(detail, "resource_type"), QStringLiteral("p"));
    QCOMPARE(field(detail, "size"), QString::number(executable.size()));
    QCOMPARE(field(detail, "md5"),
             QCryptographicHash::hash(executable, QCryptographicHash::Md5).toHex());
    QByteArray served;
    if (partSize == 0) {
        // fetch adds the base URL itself, so only the path of host_url is kept.
        served = fetch(QUrl(field(detail, "host_url")).path() + "/" + field(detail, "file_name"));
    } else {
        const QString folder
            = QUrl(field(detail, "host_url")).path() + "/" + field(detail, "location");
        // Same ceiling division as in downloadInParts, with zero-padded two-digit part names.
        const qsizetype parts = (executable.size() + partSize - 1) / partSize;
        for (qsizetype part = 0; part < parts; ++part)
            served += fetch(
                QStringLiteral("%1/part%2").arg(folder).arg(part, 2, 10, QLatin1Char('0')));
    }
    QCOMPARE(served, executable);

    // Saved beside the test rather than in /tmp, where running programs may be forbidden.
    QTemporaryDir folder(QCoreApplication::applicationDirPath() + "/fake-manager-XXXXXX");
    QVERIFY(folder.isValid());
    QFile downloaded(folder.filePath("KestraneLumoManager_85"));
    QVERIFY(downloaded.open(QIODevice::WriteOnly));
    downloaded.write(served);
    downloaded.close();
    // Owner read, write and execute only, so QProcess can start the file.
    QVERIFY(downloaded.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QProcess refused;
    // The saved copy is expected to refuse --help with exit code 2 and leave no ".started" mark.
    refused.start(downloaded.fileName(), { "--help" });
    QVERIFY(refused.waitForFinished());
    QCOMPARE(refused.exitCode(), 2);
    QVERIFY(!QFileInfo::exists(downloaded.fileName() + ".started"));

    QProcess started;
    started.start(downloaded.fileName(), {});
    QVERIFY(started.waitForStarted());
    // Taken while the process runs, to compare with the first line of the mark it writes.
    const qint64 pid = started.processId();
    QVERIFY(started.waitForFinished());
    QCOMPARE(started.exitStatus(), QProcess::NormalExit);
    QCOMPARE(started.exitCode(), 0);
    QFile mark(downloaded.fileName() + ".started");
    QVERIFY(mark.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(mark.readLine().trimmed(), QByteArray::number(pid));
    QVERIFY(!mark.readLine().trimmed().isEmpty());
}

// One SOAP call and one portal GET must each emit requestReceived once and be recorded in arrival
// order. Header lookup ignores case: "soapaction" finds the SOAPAction header. The recorded body
// equals soapRequest's bytes exactly. Arguments keep their order and xsd types, and the password
// decodes back to "a&b\rc".
void TestStandin::requestRecord()
{
    QSignalSpy spy(server.get(), &StandinServer::requestReceived);
    callAndParse("RegisterDevice", registerArgs("alice", "a&b\rc", 7001, 1));
    QNetworkReply *page = get("/people/wa/r/kestrane_main?Arg=501&Arg=t&Arg=1");
    QTRY_VERIFY(page->isFinished());

    QCOMPARE(spy.count(), 2);
    QCOMPARE(server->requests().size(), 2);
    const StandinRequest soap = server->requests().at(0);
    QCOMPARE(soap.httpMethod, QByteArray("POST"));
    QCOMPARE(soap.path, deviceServices);
    QCOMPARE(soap.header("soapaction"), QByteArray("POST"));
    QCOMPARE(soap.header("Content-Type"), QByteArray("text/xml;charset=utf-8"));
    QCOMPARE(soap.body, soapRequest("RegisterDevice", registerArgs("alice", "a&b\rc", 7001, 1)));
    QCOMPARE(soap.soapMethod, QStringLiteral("RegisterDevice"));
    QCOMPARE(soap.soapNamespace, QStringLiteral("http://ns.example/webservices"));
    QStringList names;
    for (const StandinArgument &argument : soap.arguments)
        names.append(argument.name);
    QCOMPARE(
        names,
        QStringList({ "login", "password", "device_id", "acquisition_date", "acquisition_place",
                      "acquisition_country_id", "device_name", "lang_id" }));
    QCOMPARE(soap.findArgument("device_id")->type, QStringLiteral("xsd:int"));
    QCOMPARE(soap.findArgument("login")->type, QStringLiteral("xsd:string"));
    QCOMPARE(soap.argument("password"), QStringLiteral("a&b\rc"));
    QCOMPARE(soap.argument("acquisition_date"), QStringLiteral("12/15/2026"));

    const StandinRequest portal = server->requests().at(1);
    QCOMPARE(portal.httpMethod, QByteArray("GET"));
    // For a GET, the path and query are recorded apart, and no SOAP method is set.
    QCOMPARE(portal.path, QStringLiteral("/people/wa/r/kestrane_main"));
    QCOMPARE(portal.query, QStringLiteral("Arg=501&Arg=t&Arg=1"));
    QVERIFY(portal.soapMethod.isEmpty());

    // requestsOf filters the record by SOAP method name.
    QCOMPARE(server->requestsOf("RegisterDevice").size(), 1);
    QVERIFY(server->requestsOf("GetCountries").isEmpty());
    server->clearRequests();
    QVERIFY(server->requests().isEmpty());
}

// The first call sends three items and the second an empty array. The recorded "list" argument
// keeps each item as ordered name-value pairs. The empty array is still recorded, with no items,
// and only the first call's three points are stored.
void TestStandin::requestRecordOfAList()
{
    callAndParse("SendPois", poiListArgs(7002, { "A", "B", "C" }));
    callAndParse("SendPois", poiListArgs(7002, {}));
    const StandinArgument *list = server->requests().at(0).findArgument("list");
    QVERIFY(list);
    QCOMPARE(list->type, QStringLiteral("xsd:Array"));
    QCOMPARE(list->items.size(), 3);
    QCOMPARE(list->items.at(2).at(0), qMakePair(QStringLiteral("caption"), QStringLiteral("C")));
    QCOMPARE(list->items.at(2).at(4), qMakePair(QStringLiteral("poi_type"), QStringLiteral("48")));
    const StandinArgument *empty = server->requests().at(1).findArgument("list");
    QVERIFY(empty);
    QVERIFY(empty->items.isEmpty());
    QCOMPARE(server->services().points().size(), 3);
}

// Each row must make StandinScenario::fromJson fail: bad JSON, a non-object top level, an unknown
// misbehaviour kind, a misbehaviour without a target, a resource without a name, or a source file
// that does not exist.
void TestStandin::scenarioErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{ accounts: ");
    QTest::newRow("not an object") << QByteArray("[]");
    QTest::newRow("unknown misbehaviour") << QByteArray(
        R"({ "misbehaviours": [ { "target": "GetCountries", "kind": "explode" } ] })");
    QTest::newRow("misbehaviour without target")
        << QByteArray(R"({ "misbehaviours": [ { "kind": "delay" } ] })");
    QTest::newRow("resource without name")
        << QByteArray(R"({ "resources": [ { "resource_type": "p" } ] })");
    QTest::newRow("missing source file")
        << QByteArray(R"({ "appstop_package": { "source": "no/such/file.tar" } })");
}

// The folder is a new, empty temporary directory, so any relative source name cannot resolve.
// Every failure must also come with a reason.
void TestStandin::scenarioErrors()
{
    QFETCH(QByteArray, json);
    QTemporaryDir folder;
    StandinScenario scenario;
    QString error;
    QVERIFY(!StandinScenario::fromJson(json, folder.path(), &scenario, &error));
    QVERIFY(!error.isEmpty());
}

// Writes the shared scenario into the folder and starts the executable with it and a port file. It
// polls every 20 ms, for up to ten seconds, until the port file is non-empty. The result is the
// file's trimmed text as a number: 0 when a step fails, the file never fills or its text is not a
// number.
int TestStandin::startExecutable(QProcess &standin, const QTemporaryDir &folder,
                                 const QStringList &options)
{
    const QString scenarioFile = folder.filePath("scenario.json");
    if (!testsupport::writeFile(scenarioFile, testsupport::readScenario(scenarioName)))
        return 0;
    const QString portFile = folder.filePath("port");
    standin.start(KESTRANE_STANDIN_EXECUTABLE,
                  QStringList { "--scenario", scenarioFile, "--port-file", portFile } + options);
    if (!standin.waitForStarted())
        return 0;
    // The wait is bounded, so an executable that never writes its port cannot hang the test.
    QDeadlineTimer deadline(10000);
    while (QFileInfo(portFile).size() == 0 && !deadline.hasExpired())
        QTest::qWait(20);
    return testsupport::readFile(portFile).trimmed().toInt();
}

// Sends the same headers and body as post(), but to the process's port on 127.0.0.1. The body is
// returned even when the reply failed, so callers check its content.
QByteArray TestStandin::postToExecutable(int port, const QString &method, const QList<Arg> &args)
{
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(deviceServices)));
    request.setRawHeader("Content-Type", "text/xml;charset=utf-8");
    request.setRawHeader("SOAPAction", "POST");
    QNetworkReply *reply = network->post(request, soapRequest(method, args));
    reply->setParent(network.get());
    // A void lambda, as in fetch, so a timeout is recorded and the function still returns.
    [&] { QTRY_VERIFY(reply->isFinished()); }();
    return reply->readAll();
}

// The reported port must be positive and announced on standard output. The output is collected
// across QTRY's polls, because the += inside the condition keeps what was read before. The process
// must then answer a real call, and it is terminated after.
void TestStandin::executableReportsItsPort()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess standin;
    const int number = startExecutable(standin, folder, {});
    QVERIFY(number > 0);
    QByteArray output;
    QTRY_VERIFY((output += standin.readAllStandardOutput())
                    .contains(QStringLiteral("listening on 127.0.0.1:%1").arg(number).toUtf8()));

    QVERIFY(postToExecutable(number, "GetCountries", { intArg("lang_id", 1) })
                .contains("<service>getCountries</service>"));
    standin.terminate();
    QVERIFY(standin.waitForFinished());
}

// Passes a device folder holding an identity file for IMEI 222 at build 230017. After
// SetBuildNumber reports 230018 for device 7002, the executable must rewrite the file as
// reportedProgramRestartsThePlayedDevice expects of the in-process server.
void TestStandin::executablePlaysTheNamedDevice()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString device = folder.filePath("device");
    QVERIFY(QDir(device).mkpath("lumo"));
    QVERIFY(testsupport::writeFile(device + "/lumo/lumo.vx", "IMEI=222,BUILD=230017\n"));
    QProcess standin;
    const int port = startExecutable(standin, folder, { "--device", device });
    QVERIFY(port > 0);

    QVERIFY(postToExecutable(port, "SetBuildNumber",
                             { intArg("device_id", 7002), intArg("program_build", 230018),
                               intArg("geo_map_build", 0), intArg("lang_id", 1) })
                .contains("<service>setBuildNumber</service>"));
    QCOMPARE(testsupport::readFile(device + "/lumo/lumo.vx"),
             QByteArray("IMEI=222,BUILD=230018\n"));
    standin.terminate();
    QVERIFY(standin.waitForFinished());
}

// Both demo scenario files must load.
void TestStandin::demoScenariosLoad_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("demo") << "scenario.json";
    QTest::newRow("demo with faults") << "scenario-faults.json";
}

// Loads each demo scenario and checks it. Every resource has content. The kxm build and release
// equal the manager's own. The program's release follows its six-digit build. Text is set for the
// portal token. The sample device's IMEI is known to the scenario, and its folder holds one
// program archive, one map and a poi.vx file.
void TestStandin::demoScenariosLoad()
{
    QFETCH(QString, file);
    const QDir demo(QStringLiteral(KESTRANE_DEMO_DIR));
    StandinScenario scenario;
    QString error;
    QVERIFY2(StandinScenario::load(demo.filePath(file), &scenario, &error), qPrintable(error));
    for (const StandinResource &resource : scenario.resources) {
        QVERIFY2(!resource.content.isEmpty(), qPrintable(resource.name));
        // The manager offered is the one built here: no self-update is offered.
        if (resource.name == QLatin1String("kxm")) {
            QCOMPARE(resource.fields.value("build_number").toInt(), KESTRANE_MANAGER_BUILD);
            QCOMPARE(resource.fields.value("release").toString(),
                     QStringLiteral(KESTRANE_MANAGER_VERSION));
        }
        // The program's version reads as the device shows its own (230017 is "2.3-0017"):
        // the window puts the two side by side.
        if (resource.name == QLatin1String("program")) {
            // A build of other than six digits would make the release comparison meaningless, so
            // its length is checked first.
            const QString build = QString::number(resource.fields.value("build_number").toInt());
            QCOMPARE(build.size(), 6);
            QCOMPARE(resource.fields.value("release").toString(),
                     QStringLiteral("%1.%2-%3").arg(build.at(0), build.at(1), build.right(4)));
        }
    }
    // run-manager.sh gives the manager the same text for its portal token.
    QVERIFY(!scenario.portalTokenText.isEmpty());

    // The sample device is known to the scenario and holds what the manager looks for.
    QFile identity(demo.filePath("device/lumo/lumo.vx"));
    QVERIFY(identity.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(identity.readLine()).trimmed();
    QString imei;
    // Keys on the first line may be separated by ',' or ';'. If IMEI appears more than once, the
    // last value is used.
    for (const QString &item : line.split(QRegularExpression("[,;]"))) {
        if (item.startsWith("IMEI="))
            imei = item.mid(5);
    }
    // The server is built only to query its services; it never listens.
    StandinServer standin(scenario);
    QVERIFY(standin.services().deviceByImei(imei));
    QCOMPARE(QDir(demo.filePath("device")).entryList({ "Qz_u_*.tar" }).size(), 1);
    QCOMPARE(QDir(demo.filePath("device/maps")).entryList({ "*.bin", "*.stm" }).size(), 1);
    QVERIFY(QFileInfo::exists(demo.filePath("device/poi.vx")));
}

KESTRANE_TEST_MAIN(QCoreApplication, TestStandin)
#include "tst_standin.moc"
