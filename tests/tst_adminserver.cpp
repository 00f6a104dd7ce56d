/*
 * Drives the process's adminServer against a local SoapTestServer. requests_data checks the exact
 * path and body that each request method posts. The dispatch and reply tests push replies straight
 * into the transport, then check what the session, deviceLumo, the resources, messagesManager and
 * the window hold afterwards. The ordering tests check that an exclusive request waits for shared
 * replies, and the reverse. initTestCase builds the process objects once, init resets client state
 * before each test, and cleanup answers every request still open so that soapRequests is back to
 * zero.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>

#include "ManagerVersion.h"
#include "app/DeviceManager.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/Pois.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/Resource.h"
#include "tests/support/SoapTestSupport.h"
#include "webservice/AdminServer.h"
#include "webservice/SoapMessage.h"

#include "ui_DeviceManager.h"

using namespace soapbytes;
using Action = std::function<void()>;
// Lets a std::function be a test data column, so each requests_data row can carry the call that
// posts its request.
Q_DECLARE_METATYPE(Action)

namespace {
// The URL paths of the two services; every posted request and both endpoint URLs are checked
// against them.
const QByteArray devicePath = "/people/ws/r/deviceservices/KestraneLumoServices";
const QByteArray commonPath = "/people/ws/r/commonServices";
// Given to the client as service_password in the configuration. customerInfos must send it, and no
// debug line may show it.
const QByteArray servicePassword = "0123456789abcdef";
// A reply that names no service: dispatched, and nothing else happens.
const QByteArray neutralReply = reply("<r/>");

// Wraps the fields in a reply element of the configured namespace, with the unprefixed service
// child the dispatcher keys on; a dispatch row shows that a prefixed ns:service is not found.
QByteArray response(const QByteArray &service, const QByteArray &fields)
{
    return reply("<ns:R xmlns:ns=\"http://ns.example/webservices\"><service>" + service
                 + "</service>" + fields + "</ns:R>");
}

// With the defaults, the shown message is T and C on two lines. The rows expect the text and the
// comments joined by a newline, so an empty comments part leaves a trailing newline, as in Refus
// followed by a newline.
QByteArray error(const QByteArray &code, const QByteArray &text = "T",
                 const QByteArray &comments = "C")
{
    return "<error><code>" + code + "</code><text>" + text + "</text><comments>" + comments
        + "</comments><detail>D</detail></error>";
}

// The Pois constructor takes longitude before latitude, so the two are swapped here. The points go
// into poisAdmin->pois, which cleanup empties with clearPois.
void addPoint(qint64 fixSec, double latitude, double longitude, const QString &name)
{
    poisAdmin->pois.append(new Pois(fixSec, QString(), longitude, latitude, 0, 0, name));
}

// A failed open makes QVERIFY return from this helper only. The calling test goes on, with the
// failure recorded.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

// runTest builds this test with the TemporaryHome because it is constructible from one. The
// working folder is the kestrane folder under that HOME.
class TestAdminServer : public QObject
{
    Q_OBJECT
public:
    // initTestCase creates the process objects in workDir, and certificateReply writes and removes
    // its PDF there.
    explicit TestAdminServer(const testsupport::TemporaryHome &folders)
        : workDir(folders.home() + QStringLiteral("/kestrane"))
    {
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void endpoints();
    void requests_data();
    void requests();
    void noSecretInDebugOutput();
    void customerInfosLogin_data();
    void customerInfosLogin();
    void sendPoisPostsOneRequestPerPoint();
    void sendPoisWithoutPointsPostsNothing();
    void resourceDetailStoresType_data();
    void resourceDetailStoresType();
    void exclusiveWaitsForSharedReplies();
    void sharedWaitsBehindExclusive();
    void sharedAfterExclusiveReplyGoesAtOnce();

    void dispatch_data();
    void dispatch();
    void hugeReplyBelowTheLimitIsRead();
    void unaskedReplyKeepsCountAtZero();
    void statusReply_data();
    void statusReply();
    void statusReplyReportsBuild_data();
    void statusReplyReportsBuild();
    void certificateReply_data();
    void certificateReply();
    void customerInfosReply_data();
    void customerInfosReply();
    void rovMovementReply_data();
    void rovMovementReply();
    void rovMovement128IsResentBoundedly();
    void requestDuringResendPauseGoesOut();
    void registerDeviceReply();
    void countriesReply();
    void resourceReply_data();
    void resourceReply();
    // Last: a quitting application stays so for the rest of the run.
    void waitEndsWhenTheApplicationQuits();

private:
    void deliver(const QByteArray &body);
    void deliverFault(const QString &faultString);
    QList<QByteArray> postedMethods() const;

    QString workDir;
    // Created once in initTestCase and kept for the whole run; init clears its requests list
    // before each test.
    SoapTestServer *server = nullptr;
    // Records every messageSent of the run; init clears it, so each test counts only the messages
    // it causes itself.
    QSignalSpy *shown = nullptr;
};

// The server must already listen, because its host and port go into the configuration text the
// process objects are created from.
void TestAdminServer::initTestCase()
{
    server = new SoapTestServer;
    QVERIFY(server->isListening());
    QVERIFY(soaptest::createProcessObjects(workDir,
                                           "web_service_host=" + server->hostAndPort().toUtf8()
                                               + "\nnamespace_host=ns.example\nservice_password="
                                               + servicePassword + "\n"));
    // Made after the process objects exist, on the messagesManager they created.
    shown = new QSignalSpy(messagesManager, &MessagesManager::messageSent);
}

void TestAdminServer::cleanupTestCase()
{
    delete shown;
    delete server;
}

// Gives every test the same device. Status r is what the dispatch rows expect to see unchanged
// when no error touches it. The imei 3569 and iccid 8933 are what the request bodies carry.
// rovResends starts from zero so the resend bound is counted per test.
void TestAdminServer::init()
{
    soaptest::resetClientState();
    deviceLumo->status = QStringLiteral("r");
    deviceLumo->imei = QStringLiteral("3569");
    deviceLumo->iccid = QStringLiteral("8933");
    adminServer->rovResends = 0;
    server->requests.clear();
    shown->clear();
}

void TestAdminServer::cleanup()
{
    // Requests may still be on their way to the server: answer each one as
    // it arrives until none is in flight.
    const auto answerAll = [this] {
        for (int i = 0; i < server->requests.size(); ++i) {
            if (!server->requests.at(i).answered)
                server->answer(i, neutralReply);
        }
        // True only once every reply has been dispatched. QTRY_VERIFY runs the lambda again and
        // again, so requests that reach the server late are answered on a later pass.
        return adminServer->soapRequests == 0;
    };
    QTRY_VERIFY(answerAll());
    // Points left here would otherwise be sent by the next test's sendPois or sendPoisList.
    poisAdmin->clearPois();
}

// Counts the reply as asked for before handing it to the transport, as a posted request would. The
// checks then expect soapRequests back at 0, showing that each dispatched reply takes one off the
// count. Nothing reaches the server.
void TestAdminServer::deliver(const QByteArray &body)
{
    ++adminServer->soapRequests;
    adminServer->transport.deliverResponse(SoapReply::fromBody(body));
}

// The same count, with a fault in place of a body, for the transport and parse failure rows.
void TestAdminServer::deliverFault(const QString &faultString)
{
    ++adminServer->soapRequests;
    adminServer->transport.deliverResponse(SoapReply::fault(faultString));
}

// Reads each posted body's method from its first fjs1 tag up to the next space, so a body opening
// with fjs1:GetCountries followed by its namespaces gives GetCountries. The list is in arrival
// order; endpoints checks that fjs1 is the prefix of the service namespace.
QList<QByteArray> TestAdminServer::postedMethods() const
{
    QList<QByteArray> methods;
    for (const SoapTestServer::Request &request : std::as_const(server->requests)) {
        const qsizetype start = request.body.indexOf("<fjs1:") + 6;
        methods.append(request.body.mid(start, request.body.indexOf(' ', start) - start));
    }
    return methods;
}

// Both service URLs are web_service_host with a fixed path, and the namespace is built from
// namespace_host.
void TestAdminServer::endpoints()
{
    QCOMPARE(adminServer->deviceServicesUrl.toString(),
             QStringLiteral("http://%1/people/ws/r/deviceservices/KestraneLumoServices")
                 .arg(server->hostAndPort()));
    QCOMPARE(adminServer->commonServicesUrl.toString(),
             QStringLiteral("http://%1/people/ws/r/commonServices").arg(server->hostAndPort()));
    QCOMPARE(AdminServer::serviceNamespace(), QStringLiteral("http://ns.example/webservices"));
    QCOMPARE(SoapMessage::prefixFor(AdminServer::serviceNamespace()), QStringLiteral("fjs1"));
}

// Each row posts one request on a freshly reset client and gives the exact path and body the
// server must receive. s builds a string argument and i an int one.
void TestAdminServer::requests_data()
{
    QTest::addColumn<Action>("post");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    const auto s = stringArgument;
    const auto i = intArgument;

    // Floats are cut toward zero: 2.9 gives 2, -2.9 gives -2, 359.9 gives 359 and -0.5 gives 0.
    QTest::newRow("pushcall truncates toward zero")
        << Action([] {
               adminServer->requestPushCall(QStringLiteral("3569"), 2.9f, -2.9f, 1700000000,
                                            QStringLiteral("fr"), 359.9f, -0.5f);
           })
        << devicePath
        << request("pushcall",
                   i("latitude", "2") + i("longitude", "-2") + i("time", "1700000000")
                       + s("devicelanguage", "fr") + s("imei", "3569") + i("direction", "359")
                       + i("speed", "0"));
    // Values an int cannot hold, such as 1e20, NaN, 3e9 and minus infinity, go out as 0. The time
    // -5 is sent as it is, and empty strings give empty arguments.
    QTest::newRow("pushcall values no int holds are 0")
        << Action([] {
               adminServer->requestPushCall(QString(), 1e20f, NAN, -5, QString(), 3e9f, -INFINITY);
           })
        << devicePath
        << request("pushcall",
                   i("latitude", "0") + i("longitude", "0") + i("time", "-5")
                       + s("devicelanguage", "") + s("imei", "") + i("direction", "0")
                       + i("speed", "0"));
    // Each device request in these rows ends with lang_id 1.
    QTest::newRow("GetDeviceStatusAndType")
        << Action([] {
               adminServer->requestDeviceStatusAndType(QStringLiteral("357"),
                                                       QStringLiteral("8933"), 0);
           })
        << devicePath
        << request("GetDeviceStatusAndType",
                   s("imei", "357") + s("iccid", "8933") + i("device_id", "0") + i("lang_id", "1"));
    // In the expected body, the login's & and < are escaped, while the password's quote and > are
    // not. ]]> becomes ]]&gt;, and é goes out as its two UTF-8 bytes.
    QTest::newRow("RegisterDevice escapes its texts")
        << Action([] {
               adminServer->requestRegisterDevice(QStringLiteral("jean&<"), QStringLiteral("p\"w>"),
                                                  42, QStringLiteral("12/31/2025"),
                                                  QStringLiteral("Lyon é"), 75,
                                                  QStringLiteral("Ma ]]> voiture"));
           })
        << devicePath
        << request("RegisterDevice",
                   s("login", "jean&amp;&lt;") + s("password", "p\"w>") + i("device_id", "42")
                       + s("acquisition_date", "12/31/2025")
                       + s("acquisition_place", "Lyon \xc3\xa9") + i("acquisition_country_id", "75")
                       + s("device_name", "Ma ]]&gt; voiture") + i("lang_id", "1"));
    // A language of 0 is sent as 1, while 2 is sent as given.
    QTest::newRow("GetCountries 0 sends 1")
        << Action([] { adminServer->requestCountries(0); }) << devicePath
        << request("GetCountries", i("lang_id", "1"));
    QTest::newRow("GetCountries 2 sends 2")
        << Action([] { adminServer->requestCountries(2); }) << devicePath
        << request("GetCountries", i("lang_id", "2"));
    QTest::newRow("SetBuildNumber")
        << Action([] { adminServer->requestSetBuildNumber(42, 0, 230100); }) << devicePath
        << request("SetBuildNumber",
                   i("device_id", "42") + i("program_build", "0") + i("geo_map_build", "230100")
                       + i("lang_id", "1"));
    QTest::newRow("GetResourceInfo")
        << Action([] { adminServer->requestResourceInfo(QStringLiteral("program")); }) << devicePath
        << request("GetResourceInfo", s("resource_name", "program") + i("lang_id", "1"));
    // An empty type goes out as p; resourceDetailStoresType checks that the caller's string is
    // changed too.
    QTest::newRow("GetResourceDetail_lang")
        << Action([] {
               QString type;
               adminServer->requestResourceDetail(QStringLiteral("kxm"), 0, type);
           })
        << devicePath
        << request("GetResourceDetail_lang",
                   s("resource_name", "kxm") + s("resource_type", "p") + i("build_number", "0")
                       + i("lang_id", "1"));
    // identifier, name and email go out empty.
    QTest::newRow("GetCertificate_lang")
        << Action([] { adminServer->requestCertificate(42, 16); }) << devicePath
        << request("GetCertificate_lang",
                   i("device_id", "42") + i("devicetype", "16") + s("identifier", "")
                       + s("name", "") + s("email", "") + i("lang_id", "1"));
    QTest::newRow("SetDeviceType")
        << Action([] { adminServer->requestSetDeviceType(42, 17); }) << devicePath
        << request("SetDeviceType",
                   i("device_id", "42") + i("device_type", "17") + i("lang_id", "1"));
    // Posted on the common services path with the configured password, while person_id, imei and
    // email stay empty.
    QTest::newRow("customerInfos")
        << Action([] { adminServer->requestCustomerInfos(); }) << commonPath
        << request("customerInfos",
                   s("person_id", "") + s("imei", "") + s("email", "")
                       + s("password", servicePassword) + i("lang_id", "1"));
    // person_id comes from session.userId, description from the sponsor id, and imei from the
    // device init sets up; sign is + and confirm is 0.
    QTest::newRow("rovMovement") << Action([] {
        session.userId = 1234;
        deviceLumo->sponsorId = QStringLiteral("SP7");
        adminServer->sendRovMovement(QStringLiteral("rov_par"));
    }) << commonPath
                                 << request("rovMovement",
                                            s("person_id", "1234") + s("code", "rov_par")
                                                + s("description", "SP7") + s("rovpoints", "0")
                                                + s("sign", "+") + s("imei", "3569")
                                                + i("lang_id", "1") + s("confirm", "0"));

    // The array header the SendPois body opens its list of points with.
    const QByteArray arrayStart
        = "<list SOAP-ENC:arrayType=\"xsd:struct\" "
          "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" xsi:type=\"xsd:Array\""
        + xsi;
    // Each item carries its index, filled into the %1 slot with replace below.
    const QByteArray item = "<item SOAP-ENV:position=\"[%1]\" "
                            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n";
    // A fixSec of 5000000000, beyond 32 bits, is sent whole in time. Coordinates are written with
    // ten decimals: -0.1234567890123 gives -0.1234567890 and 3 gives 3.0000000000. Every item has
    // poi_type 48.
    QTest::newRow("SendPois sends fixSec whole and 10-digit coordinates")
        << Action([] {
               deviceLumo->deviceId = 42;
               addPoint(5000000000LL, 45.5, -0.1234567890123, QStringLiteral("Rue & Co"));
               addPoint(3, -12.25, 3, QString());
               adminServer->sendPoisList();
           })
        << devicePath
        << request("SendPois",
                   i("device_id", "42") + i("person_id", "0") + i("lang_id", "1") + arrayStart
                       + ">\n" + QByteArray(item).replace("%1", "0") + s("caption", "Rue &amp; Co")
                       + s("latitude", "45.5000000000") + s("longitude", "-0.1234567890")
                       + s("time", "5000000000") + i("poi_type", "48") + "</item>\n"
                       + QByteArray(item).replace("%1", "1") + s("caption", "")
                       + s("latitude", "-12.2500000000") + s("longitude", "3.0000000000")
                       + s("time", "3") + i("poi_type", "48") + "</item>\n</list>\n");
    // With no points, the list element closes empty. A device_id of 0 shows that the 42 set in the
    // previous row does not survive init.
    QTest::newRow("SendPois without points")
        << Action([] { adminServer->sendPoisList(); }) << devicePath
        << request("SendPois",
                   i("device_id", "0") + i("person_id", "0") + i("lang_id", "1") + arrayStart
                       + "/>\n");
    // An id with no path of its own is still posted, on the bare / path, with no arguments.
    QTest::newRow("an unknown id posts on an empty path") << Action([] {
        SoapMessage message;
        message.setMethod(QStringLiteral("M"), AdminServer::serviceNamespace());
        adminServer->postRequest(static_cast<SoapRequestId>(13), message, true);
    }) << QByteArray("/") << request("M", QByteArray());
}

// soapRequests counts the request as soon as it is posted, before the server has it, hence the
// plain compare ahead of the QTRY wait. Every request carries the SOAPAction header POST.
void TestAdminServer::requests()
{
    QFETCH(Action, post);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    post();
    QCOMPARE(adminServer->soapRequests, 1);
    QTRY_COMPARE(server->requests.size(), 1);
    QCOMPARE(server->requests.first().path, path);
    QCOMPARE(server->requests.first().header("SOAPAction"), QByteArray("POST"));
    QCOMPARE(server->requests.first().body, body);
}

// purpose decides the login argument: 1 sends the session login, 2 the sponsor id, and any other
// value no login argument at all.
void TestAdminServer::customerInfosLogin_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QByteArray>("login");
    QTest::newRow("no purpose sends no login") << 0 << QByteArray();
    QTest::newRow("the owner's account sends the login") << 1 << QByteArray("owner");
    QTest::newRow("the sponsor check sends the sponsor id") << 2 << QByteArray("SP7");
    QTest::newRow("another purpose sends no login") << 3 << QByteArray();
}

// Takes the bytes between the email and password arguments, where the login argument must sit.
// When no login is expected they must be empty, so even an empty login element would fail the row.
void TestAdminServer::customerInfosLogin()
{
    QFETCH(int, purpose);
    QFETCH(QByteArray, login);
    session.customerInfosPurpose = purpose;
    session.login = QStringLiteral("owner");
    deviceLumo->sponsorId = QStringLiteral("SP7");
    adminServer->requestCustomerInfos();
    QTRY_COMPARE(server->requests.size(), 1);
    const QByteArray body = server->requests.first().body;
    const QByteArray email = stringArgument("email", "");
    const QByteArray password = stringArgument("password", servicePassword);
    const qsizetype afterEmail = body.indexOf(email) + email.size();
    QCOMPARE(body.mid(afterEmail, body.indexOf(password) - afterEmail),
             login.isNull() ? QByteArray() : stringArgument("login", login));
}

namespace {
// Keeps every message of every type while installed, so the check covers all output of the calls
// below.
QStringList capturedOutput;
void captureOutput(QtMsgType, const QMessageLogContext &, const QString &text)
{
    capturedOutput.append(text);
}
} // namespace

// Runs both calls that carry a password, plus a reply that holds one. Then no captured line may
// contain the configured password, the word secret or an angle bracket, so raw XML is never
// logged.
void TestAdminServer::noSecretInDebugOutput()
{
    capturedOutput.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureOutput);
    session.customerInfosPurpose = 1;
    session.login = QStringLiteral("owner");
    adminServer->requestCustomerInfos();
    adminServer->requestRegisterDevice(QStringLiteral("owner"), QStringLiteral("typed-secret"), 1,
                                       QString(), QString(), 1, QString());
    QTRY_COMPARE(server->requests.size(), 2);
    // The reply is dispatched by the service it names, not by the request it answers, so answering
    // the customerInfos request this way still stores the password.
    server->answer(0, response("getDeviceStatusAndType", "<password>reply-secret</password>"));
    // Waiting for the stored password keeps the capturing handler in place until the reply has
    // been dispatched.
    QTRY_COMPARE(session.password, QStringLiteral("reply-secret"));
    qInstallMessageHandler(previous);
    // An empty capture would pass the loop below without checking anything, so something must have
    // been logged.
    QVERIFY(!capturedOutput.isEmpty());
    for (const QString &line : std::as_const(capturedOutput)) {
        QVERIFY2(!line.contains(QLatin1String(servicePassword)), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("<")), qPrintable(line));
    }
}

// sendPois posts one SendOnePoi per point and counts all three at once. Arrival order is not
// relied on, so the bodies are sorted before comparing.
void TestAdminServer::sendPoisPostsOneRequestPerPoint()
{
    deviceLumo->deviceId = 42;
    addPoint(5000000000LL, 45.5, 6, QStringLiteral("A"));
    addPoint(3000000000LL, 1, 2, QStringLiteral("B"));
    addPoint(-7, -1, -2, QStringLiteral("C"));
    adminServer->sendPois();
    QCOMPARE(adminServer->soapRequests, 3);
    QTRY_COMPARE(server->requests.size(), 3);
    QStringList seen;
    for (const SoapTestServer::Request &request : std::as_const(server->requests)) {
        QCOMPARE(request.path, devicePath);
        seen.append(QString::fromUtf8(request.body));
    }
    seen.sort();
    const auto one = [](const QByteArray &caption, const QByteArray &latitude,
                        const QByteArray &longitude, const QByteArray &time) {
        return QString::fromUtf8(
            request("SendOnePoi",
                    intArgument("device_id", "42") + intArgument("person_id", "0")
                        + stringArgument("caption", caption) + stringArgument("latitude", latitude)
                        + stringArgument("longitude", longitude) + intArgument("poi_type", "48")
                        + intArgument("poi_time", time) + intArgument("lang_id", "1")));
    };
    // poi_time keeps only the low 32 bits, signed: 5000000000 - 4294967296 = 705032704, 3000000000
    // - 4294967296 = -1294967296, and -7 stays -7. Coordinates keep ten decimals.
    QCOMPARE(seen,
             QStringList({ one("A", "45.5000000000", "6.0000000000", "705032704"),
                           one("B", "1.0000000000", "2.0000000000", "-1294967296"),
                           one("C", "-1.0000000000", "-2.0000000000", "-7") }));
}

// With no points, nothing is posted or counted. A GetCountries request follows, and the server's
// list is then checked to hold that request alone.
void TestAdminServer::sendPoisWithoutPointsPostsNothing()
{
    adminServer->sendPois();
    QCOMPARE(adminServer->soapRequests, 0);
    adminServer->requestCountries(1);
    QTRY_COMPARE(server->requests.size(), 1);
    QCOMPARE(postedMethods(), QList<QByteArray>({ "GetCountries" }));
}

// stored is the index, in the test's array, of the resource whose type is set: 0 for program, 1
// for geo_map, 2 for kxm and also kxm_mac, and -1 for none. An empty type becomes p.
void TestAdminServer::resourceDetailStoresType_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("stored");

    QTest::newRow("program, empty type") << "program"
                                         << ""
                                         << "p" << 0;
    QTest::newRow("geo_map, type x") << "geo_map"
                                     << "x"
                                     << "x" << 1;
    QTest::newRow("kxm") << "kxm"
                         << ""
                         << "p" << 2;
    QTest::newRow("kxm_mac goes to the kxm resource") << "kxm_mac"
                                                      << "m"
                                                      << "m" << 2;
    QTest::newRow("other name stores nothing") << "other"
                                               << ""
                                               << "p" << -1;
}

void TestAdminServer::resourceDetailStoresType()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QString, sent);
    QFETCH(int, stored);
    Resource *resources[] = { programResource, mapResource, kxmResource };
    for (Resource *resource : resources)
        resource->resourceType = QStringLiteral("old");
    // type is passed by reference and comes back holding the value that was sent.
    adminServer->requestResourceDetail(name, 7, type);
    QCOMPARE(type, sent);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(resources[i]->resourceType, i == stored ? sent : QStringLiteral("old"));
    QTRY_COMPARE(server->requests.size(), 1);
    QVERIFY(server->requests.first().body.contains(stringArgument("resource_type", sent.toUtf8())));
}

// sendRovMovement does not return until both GetCountries replies are dispatched. The single shot
// answers the first once the wait runs the event loop. The queued slot answers the second after a
// dispatch, while exactly one request is left open. On return, the movement is the only request
// counted and exclusiveRequest is set.
void TestAdminServer::exclusiveWaitsForSharedReplies()
{
    adminServer->requestCountries(1);
    adminServer->requestCountries(1);
    QTRY_COMPARE(server->requests.size(), 2);
    QSignalSpy dispatched(&adminServer->transport, &SoapTransport::responseReady);
    // Each shared request is answered while the exclusive one waits.
    connect(
        &adminServer->transport, &SoapTransport::responseReady, server,
        [this] {
            if (server->unanswered() == 1)
                server->answer(1, neutralReply);
        },
        Qt::QueuedConnection);
    QTimer::singleShot(0, server, [this] { server->answer(0, neutralReply); });

    adminServer->sendRovMovement(QStringLiteral("rov_par"));
    // Later replies, such as the ones cleanup sends, must not trigger the slot again.
    disconnect(&adminServer->transport, nullptr, server, nullptr);
    QCOMPARE(dispatched.size(), 2);
    QCOMPARE(adminServer->soapRequests, 1);
    QVERIFY(adminServer->exclusiveRequest);
    QTRY_COMPARE(server->requests.size(), 3);
    QCOMPARE(server->requests.last().path, commonPath);
    QCOMPARE(postedMethods().last(), QByteArray("rovMovement"));
}

// The reverse order: requestCountries waits in the event loop until the movement's reply, sent by
// the single shot, is dispatched. It then clears exclusiveRequest and posts, so the server sees
// the two requests in that order.
void TestAdminServer::sharedWaitsBehindExclusive()
{
    adminServer->sendRovMovement(QStringLiteral("rov_par"));
    QTRY_COMPARE(server->requests.size(), 1);
    QSignalSpy dispatched(&adminServer->transport, &SoapTransport::responseReady);
    QTimer::singleShot(0, server, [this] { server->answer(0, neutralReply); });

    adminServer->requestCountries(1);
    QCOMPARE(dispatched.size(), 1);
    QVERIFY(!adminServer->exclusiveRequest);
    QCOMPARE(adminServer->soapRequests, 1);
    QTRY_COMPARE(server->requests.size(), 2);
    QCOMPARE(postedMethods(), QList<QByteArray>({ "rovMovement", "GetCountries" }));
}

// Once the exclusive reply is dispatched, exclusiveRequest stays set until the next shared
// request. That request goes out at once, with no dispatch to wait for, and clears the flag.
void TestAdminServer::sharedAfterExclusiveReplyGoesAtOnce()
{
    adminServer->sendRovMovement(QStringLiteral("rov_par"));
    QTRY_COMPARE(server->requests.size(), 1);
    server->answer(0, neutralReply);
    QTRY_COMPARE(adminServer->soapRequests, 0);
    QVERIFY(adminServer->exclusiveRequest);

    QSignalSpy dispatched(&adminServer->transport, &SoapTransport::responseReady);
    adminServer->requestCountries(1);
    QCOMPARE(dispatched.size(), 0);
    QVERIFY(!adminServer->exclusiveRequest);
    QCOMPARE(adminServer->soapRequests, 1);
    // Shared requests overlap freely.
    adminServer->requestCountries(1);
    QCOMPARE(adminServer->soapRequests, 2);
    QTRY_COMPARE(server->requests.size(), 3);
}

// A row gives either a transport fault string, or a null one to deliver body instead. It then
// gives the phase, step, messagesManager kind and deviceLumo status expected afterwards, and the
// shown message, null for none. Status ! marks an unreachable server, and r is the status init
// set, left unchanged.
void TestAdminServer::dispatch_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("message");

    const QString none; // no message shown
    const int awaitUser = PhaseAwaitUser;
    const int update = PhaseUpdate;
    // Transport and parse faults are matched without regard to case. Each one ends in
    // AwaitServerError with status ! and the unreachable message.
    QTest::newRow("transport fault")
        << "Network transport error (1): Connection refused" << QByteArray() << awaitUser
        << int(AwaitServerError) << 3 << "!" << soaptest::unreachable;
    QTest::newRow("transport fault in capitals")
        << "NETWORK TRANSPORT ERROR (99): x" << QByteArray() << awaitUser << int(AwaitServerError)
        << 3 << "!" << soaptest::unreachable;
    QTest::newRow("parse error in lower case")
        << "xml parse error" << QByteArray() << awaitUser << int(AwaitServerError) << 3 << "!"
        << soaptest::unreachable;
    // An empty body, a cut one or one nested 100000 deep is handled in the same way as a server
    // that cannot be reached.
    QTest::newRow("empty body") << QString() << QByteArray() << awaitUser << int(AwaitServerError)
                                << 3 << "!" << soaptest::unreachable;
    QTest::newRow("truncated body")
        << QString() << response("getCountries", "<countries>").left(80) << awaitUser
        << int(AwaitServerError) << 3 << "!" << soaptest::unreachable;
    QTest::newRow("deeply nested body")
        << QString()
        << reply(QByteArray("<a>").repeated(100000) + QByteArray("</a>").repeated(100000))
        << awaitUser << int(AwaitServerError) << 3 << "!" << soaptest::unreachable;
    // Well-formed XML that is no SOAP reply keeps status r and gets a message of its own.
    QTest::newRow("structure invalid")
        << QString() << QByteArray("<a/>") << awaitUser << int(AwaitServerError) << 3 << "r"
        << "SOAP structure invalid\n";
    // The fault string is shown in Latin-1: é survives, while the euro sign, which Latin-1 lacks,
    // becomes ?.
    QTest::newRow("server fault, kept in Latin-1")
        << QString() << serverFault("Server", "Boom \xc3\xa9\xe2\x82\xac") << awaitUser
        << int(AwaitServerError) << 3 << "r"
        << "Boom \u00e9?\n";
    // A code starting with INTERNAL sends registerDevice back to its form step and every other
    // service to AwaitServerError. The match is case-sensitive and needs an underscore or the end
    // right after INTERNAL, so internal_1 and INTERNALS_1 are plain errors.
    QTest::newRow("INTERNAL code on registerDevice ends in its step")
        << QString() << response("registerDevice", error("INTERNAL_12")) << awaitUser
        << int(AwaitForm) << 3 << "r"
        << "T\nC";
    QTest::newRow("INTERNAL code on setBuildNumber")
        << QString() << response("setBuildNumber", error("INTERNAL_12")) << awaitUser
        << int(AwaitServerError) << 3 << "r"
        << "T\nC";
    QTest::newRow("INTERNAL without underscore")
        << QString() << response("setDeviceType", error("INTERNAL")) << awaitUser
        << int(AwaitServerError) << 3 << "r"
        << "T\nC";
    QTest::newRow("internal in lower case")
        << QString() << response("setDeviceType", error("internal_1")) << update
        << soaptest::stillStep << 0 << "r"
        << "T\nC";
    QTest::newRow("INTERNALS before the underscore")
        << QString() << response("setDeviceType", error("INTERNALS_1")) << update
        << soaptest::stillStep << 0 << "r"
        << "T\nC";
    // Plain errors leave phase and step where they are and show the text, then the comments.
    QTest::newRow("other error on setBuildNumber")
        << QString() << response("setBuildNumber", error("E_5", "Refus", "")) << update
        << soaptest::stillStep << 0 << "r"
        << "Refus\n";
    // The message is read from the error's second and third child nodes by position, not by name.
    // Here the bare text is the second node and gives nothing, and the b element is the third,
    // giving B.
    QTest::newRow("error items read by position")
        << QString()
        << response("sendOnePoi", "<error><a>E</a>text<b>B</b><c>Cc</c><d>D</d></error>") << update
        << soaptest::stillStep << 0 << "r"
        << "\nB";
    // An error whose first child is empty, or which has no children at all, counts as a success
    // and shows nothing.
    QTest::newRow("empty first error child is a success")
        << QString() << response("setBuildNumber", "<error><code/><text>T</text></error>") << update
        << soaptest::stillStep << 0 << "r" << none;
    QTest::newRow("empty error element") << QString() << response("getLanguages", "<error/>")
                                         << update << soaptest::stillStep << 0 << "r" << none;
    QTest::newRow("getLanguages without error")
        << QString() << response("getLanguages", "") << update << soaptest::stillStep << 0 << "r"
        << none;
    // An error still shows its message when the service is unknown, differs in case, is missing or
    // carries a prefix.
    QTest::newRow("unknown service with error") << QString() << response("getWeather", error("E"))
                                                << update << soaptest::stillStep << 0 << "r"
                                                << "T\nC";
    QTest::newRow("service compared with case") << QString() << response("GetCountries", error("E"))
                                                << update << soaptest::stillStep << 0 << "r"
                                                << "T\nC";
    QTest::newRow("missing service with error") << QString() << reply("<r>" + error("E") + "</r>")
                                                << update << soaptest::stillStep << 0 << "r"
                                                << "T\nC";
    QTest::newRow("prefixed service is not found")
        << QString()
        << reply("<ns:R xmlns:ns=\"http://ns.example/webservices\"><ns:service>getCountries"
                 "</ns:service>"
                 + error("E") + "</ns:R>")
        << update << soaptest::stillStep << 0 << "r"
        << "T\nC";
    QTest::newRow("getResourceDetail error shows the message")
        << QString() << response("getResourceDetail", error("E")) << update << soaptest::stillStep
        << 0 << "r"
        << "T\nC";
}

// replyError must be set exactly when a message is shown. The messageSent arguments carry the
// message and the kind.
void TestAdminServer::dispatch()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, body);
    QFETCH(int, phase);
    QFETCH(int, step);
    QFETCH(int, kind);
    QFETCH(QString, status);
    QFETCH(QString, message);

    // A null fault selects the body path; an empty body row still goes through deliver.
    if (fault.isNull())
        deliver(body);
    else
        deliverFault(fault);
    QCOMPARE(adminServer->soapRequests, 0);
    QCOMPARE(session.phase, phase);
    QCOMPARE(session.step, step);
    QCOMPARE(messagesManager->kind, kind);
    QCOMPARE(deviceLumo->status, status);
    QCOMPARE(adminServer->replyError, !message.isNull());
    if (message.isNull()) {
        QCOMPARE(shown->size(), 0);
    } else {
        QCOMPARE(shown->size(), 1);
        QCOMPARE(shown->first().at(0).toString(), message);
        QCOMPARE(shown->first().at(1).toInt(), kind);
    }
}

void TestAdminServer::hugeReplyBelowTheLimitIsRead()
{
    // A 12 MiB device name must be stored whole, with the status beside it still read.
    const QByteArray name(12 * 1024 * 1024, 'n');
    deliver(response("getDeviceStatusAndType",
                     "<status>r</status><device_name>" + name + "</device_name>"));
    QCOMPARE(adminServer->soapRequests, 0);
    QCOMPARE(deviceLumo->deviceName.size(), name.size());
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
}

// With no request counted, a reply leaves soapRequests at 0 instead of taking it below zero.
void TestAdminServer::unaskedReplyKeepsCountAtZero()
{
    adminServer->transport.deliverResponse(SoapReply::fault(QStringLiteral("x")));
    QCOMPARE(adminServer->soapRequests, 0);
}

// Each row's fields go into one getDeviceStatusAndType reply. The columns give what deviceLumo,
// the program and map resources and the session hold afterwards.
void TestAdminServer::statusReply_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<QString>("deviceName");
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("programBuild");
    QTest::addColumn<int>("mapBuild");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("role");
    QTest::addColumn<int>("userId");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");

    QTest::newRow("every field") << QByteArray(
        "<status>a</status><device_id>42</device_id><device_name>Ma Lumo"
        "</device_name><devicetype_id>16</devicetype_id><programbuild>230100"
        "</programbuild><geomapbuild>1203</geomapbuild><sdcard_slow>1</sdcard_slow>"
        "<registered>1</registered><role_id>9</role_id><user_id>77</user_id>"
        "<login>jean</login><password>secret</password>")
                                 << "a" << 42 << "Ma Lumo" << 16 << 230100 << 1203 << true << true
                                 << 9 << 77 << "jean"
                                 << "secret";
    // Without fields, status becomes # and every other value its default. That includes login and
    // password, which statusReply sets to typed beforehand.
    QTest::newRow("missing fields give # and defaults")
        << QByteArray() << "#" << 0 << "" << 0 << 0 << 0 << false << false << 0 << 0 << ""
        << "";
    // An empty status is # as well. sdcard_slow and registered are true only for the text 1, not
    // for 2 or true.
    QTest::newRow("empty status gives #, flags only for 1")
        << QByteArray("<status/><sdcard_slow>2</sdcard_slow><registered>true</registered>") << "#"
        << 0 << "" << 0 << 0 << 0 << false << false << 0 << 0 << ""
        << "";
    // Text that is not an int reads as 0: abc, 1.5, 2147483648 (one past the int maximum) and an
    // element. A value of -3 is kept.
    QTest::newRow("wrong types give 0")
        << QByteArray("<status>r</status><device_id>abc</device_id><devicetype_id>1.5"
                      "</devicetype_id><programbuild>2147483648</programbuild><user_id>"
                      "<x>1</x></user_id><role_id>-3</role_id>")
        << "r" << 0 << "" << 0 << 0 << 0 << false << false << -3 << 0 << ""
        << "";
    // The first matching element in document order is read, even when nested inside others: t
    // comes from a/b, and x is taken from the two logins.
    QTest::newRow("first element anywhere wins")
        << QByteArray("<a><b><status>t</status></b></a><status>r</status><login>x</login>"
                      "<login>y</login>")
        << "t" << 0 << "" << 0 << 0 << 0 << false << false << 0 << 0 << "x"
        << "";
}

// login and password are set first, so the rows show the reply overwriting them, with empty text
// when the fields are missing. A status reply leaves the workflow where it was and shows nothing.
void TestAdminServer::statusReply()
{
    QFETCH(QByteArray, fields);
    session.login = QStringLiteral("typed");
    session.password = QStringLiteral("typed");
    deliver(response("getDeviceStatusAndType", fields));
    QTEST(deviceLumo->status, "status");
    QTEST(deviceLumo->deviceId, "deviceId");
    QTEST(deviceLumo->deviceName, "deviceName");
    QTEST(deviceLumo->deviceType, "deviceType");
    QTEST(programResource->reportedBuild, "programBuild");
    QTEST(mapResource->reportedBuild, "mapBuild");
    QTEST(deviceLumo->sdcardSlow, "slow");
    QTEST(deviceLumo->registered, "registered");
    QTEST(session.personRole, "role");
    QTEST(session.userId, "userId");
    QTEST(session.login, "login");
    QTEST(session.password, "password");
    QCOMPARE(session.phase, int(PhaseUpdate));
    QCOMPARE(session.step, soaptest::stillStep);
    QCOMPARE(shown->size(), 0);
}

// SetBuildNumber is posted only when the reply's device id and deviceLumo->build are both above 0.
void TestAdminServer::statusReplyReportsBuild_data()
{
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("build");
    QTest::addColumn<bool>("reported");
    QTest::newRow("both positive") << 42 << 230100 << true;
    QTest::newRow("no build in the identity file") << 42 << -1 << false;
    QTest::newRow("build 0") << 42 << 0 << false;
    QTest::newRow("no device id") << 0 << 230100 << false;
}

void TestAdminServer::statusReplyReportsBuild()
{
    QFETCH(int, deviceId);
    QFETCH(int, build);
    QFETCH(bool, reported);
    deviceLumo->build = build;
    deliver(
        response("getDeviceStatusAndType",
                 "<status>r</status><device_id>" + QByteArray::number(deviceId) + "</device_id>"));
    // The request is counted during dispatch, so the count already tells whether it was posted.
    QCOMPARE(adminServer->soapRequests, reported ? 1 : 0);
    if (!reported)
        return;
    QTRY_COMPARE(server->requests.size(), 1);
    // The reply's device id goes back in device_id, the build in program_build, and geo_map_build
    // is 0.
    QCOMPARE(server->requests.first().body,
             request("SetBuildNumber",
                     intArgument("device_id", QByteArray::number(deviceId))
                         + intArgument("program_build", QByteArray::number(build))
                         + intArgument("geo_map_build", "0") + intArgument("lang_id", "1")));
}

// state is deviceLumo->certificateState after the reply; every row stores certificate id 7 and its
// URL.
void TestAdminServer::certificateReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("programOutdated");
    QTest::addColumn<bool>("filePresent");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("messageShown");

    const QByteArray fields = "<certificat_id>7</certificat_id><pdf_url>http://h/c.pdf</pdf_url>";
    // Without the PDF the state is 2, and with it 4. A program build newer than the installed one
    // gives 1, even when the file is there.
    QTest::newRow("certificate to download")
        << response("getCertificate", fields) << false << false << 2 << false;
    QTest::newRow("file present") << response("getCertificate", fields) << false << true << 4
                                  << false;
    QTest::newRow("program to update first wins over the file")
        << response("getCertificate", fields) << true << true << 1 << false;
    // Code 201 is read as if there were no error. Rows with 230, 202 and 231 after the underscore
    // give state 5 and show the message. A code with no underscore, or another number, shows the
    // message and leaves state 0.
    QTest::newRow("code 201 is handled as a success")
        << response("getCertificate", fields + error("CERT_201")) << false << false << 2 << false;
    QTest::newRow("code 230 means no certificate")
        << response("getCertificate", fields + error("ANY_230_x")) << false << false << 5 << true;
    QTest::newRow("code 202") << response("getCertificate", fields + error("C_202")) << false
                              << false << 5 << true;
    QTest::newRow("code 231") << response("getCertificate", fields + error("C_231")) << false
                              << false << 5 << true;
    QTest::newRow("code without underscore keeps the state")
        << response("getCertificate", fields + error("230")) << false << false << 0 << true;
    QTest::newRow("other code keeps the state")
        << response("getCertificate", fields + error("C_299")) << false << false << 0 << true;
}

// The PDF is looked for in workDir under a name built from the certificate id.
void TestAdminServer::certificateReply()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, programOutdated);
    QFETCH(bool, filePresent);
    QFETCH(int, state);
    QFETCH(bool, messageShown);

    const QString file = workDir + QStringLiteral("/KESTRANE-veldrin-certificat-7.pdf");
    // Removed before and after the test, so no row sees another row's file.
    QFile::remove(file);
    if (filePresent)
        writeFile(file, "%PDF");
    // 230200 against an installed 230100 makes the program outdated; 230100 against 230100 does
    // not.
    programResource->buildNumber = programOutdated ? 230200 : 230100;
    programResource->installedBuild = 230100;
    deliver(body);
    QCOMPARE(deviceLumo->certificateId, 7);
    QCOMPARE(deviceLumo->pdfUrl, QStringLiteral("http://h/c.pdf"));
    QCOMPARE(deviceLumo->certificateFileName, QStringLiteral("KESTRANE-veldrin-certificat-7.pdf"));
    QCOMPARE(deviceLumo->certificateState, state);
    QCOMPARE(shown->size(), messageShown ? 1 : 0);
    if (messageShown) {
        QCOMPARE(shown->first().at(0).toString(), QStringLiteral("T\nC"));
        // The third messageSent argument is true for these errors.
        QCOMPARE(shown->first().at(2).toBool(), true);
    }
    QCOMPARE(session.phase, int(PhaseUpdate));
    QCOMPARE(session.step, soaptest::stillStep);
    QFile::remove(file);
}

// purpose is customerInfosPurpose before the reply and purposeAfter after it. personRole and
// sponsorRole start at 0. Each successful row sets the purpose back to 0.
void TestAdminServer::customerInfosReply_data()
{
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("purposeAfter");
    QTest::addColumn<int>("personRole");
    QTest::addColumn<int>("sponsorRole");
    QTest::addColumn<QString>("message");

    const int update = PhaseUpdate;
    const int awaitUser = PhaseAwaitUser;
    const int registration = PhaseRegistration;
    // Purpose 1 stores person_role in personRole, while purpose 2 stores it in sponsorRole.
    QTest::newRow("owner's account") << 1 << QByteArray("<person_role>12</person_role>") << update
                                     << soaptest::stillStep << 0 << 12 << 0 << QString();
    // A sponsor goes on to RegistrationSend with role 19 or with subscriptions. With none, or with
    // a count that is not a number, the form comes back with the refusal message.
    QTest::newRow("sponsor with role 19 and no subscription")
        << 2 << QByteArray("<person_role>19</person_role><abonnements>0</abonnements>")
        << registration << int(RegistrationSend) << 0 << 0 << 19 << QString();
    QTest::newRow("sponsor with subscriptions")
        << 2 << QByteArray("<person_role>3</person_role><abonnements>2</abonnements>")
        << registration << int(RegistrationSend) << 0 << 0 << 3 << QString();
    QTest::newRow("sponsor without subscription")
        << 2 << QByteArray("<person_role>3</person_role><abonnements>0</abonnements>") << awaitUser
        << int(AwaitForm) << 0 << 0 << 3
        << QStringLiteral("Le parrain n'est pas abonné, le parrainage n'est pas possible\n");
    QTest::newRow("sponsor with a count that is not a number")
        << 2 << QByteArray("<person_role>3</person_role><abonnements>beaucoup</abonnements>")
        << awaitUser << int(AwaitForm) << 0 << 0 << 3
        << QStringLiteral("Le parrain n'est pas abonné, le parrainage n'est pas possible\n");
    // Purpose 0 reads no field and leaves the workflow where it is.
    QTest::newRow("other purpose reads nothing")
        << 0 << QByteArray("<person_role>3</person_role>") << update << soaptest::stillStep << 0
        << 0 << 0 << QString();
    // A sponsor error whose code has no text, here a code holding only an element, shows a fixed
    // message and clears the purpose. A code with text shows the error and keeps purpose 2.
    QTest::newRow("sponsor error with an empty code")
        << 2 << QByteArray("<error><code><x/></code><t>T</t></error>") << awaitUser
        << int(AwaitForm) << 0 << 0 << 0 << QStringLiteral("identifiant du parrain invalide");
    QTest::newRow("sponsor error with a code keeps the purpose")
        << 2 << error("E_1") << awaitUser << int(AwaitForm) << 2 << 0 << 0
        << QStringLiteral("T\nC");
    QTest::newRow("owner's account error") << 1 << error("E_1") << awaitUser << int(AwaitForm) << 1
                                           << 0 << 0 << QStringLiteral("T\nC");
}

void TestAdminServer::customerInfosReply()
{
    QFETCH(int, purpose);
    QFETCH(QByteArray, fields);
    QFETCH(QString, message);
    session.customerInfosPurpose = purpose;
    session.personRole = 0;
    session.sponsorRole = 0;
    deliver(response("customerInfos", fields));
    QTEST(session.phase, "phase");
    QTEST(session.step, "step");
    QTEST(session.customerInfosPurpose, "purposeAfter");
    QTEST(session.personRole, "personRole");
    QTEST(session.sponsorRole, "sponsorRole");
    QCOMPARE(shown->size(), message.isNull() ? 0 : 1);
    if (!message.isNull())
        QCOMPARE(shown->first().at(0).toString(), message);
}

// After a recorded movement, the step depends on the sponsor id: SponsorshipDone with one,
// OwnerAccount without. E_128 is a refusal, while a bare 128 goes back to RegistrationSponsorship
// to be sent again, with no message.
void TestAdminServer::rovMovementReply_data()
{
    QTest::addColumn<QString>("sponsor");
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("messageShown");

    QTest::newRow("recorded with a sponsor") << "SP7" << QByteArray() << int(PhaseRegistration)
                                             << int(RegistrationSponsorshipDone) << false;
    QTest::newRow("recorded without a sponsor")
        << "" << QByteArray() << int(PhaseRegistration) << int(RegistrationOwnerAccount) << false;
    QTest::newRow("refused") << "SP7" << error("E_128") << int(PhaseAwaitUser) << int(AwaitForm)
                             << true;
    QTest::newRow("128 is sent again")
        << "SP7" << error("128") << int(PhaseRegistration) << int(RegistrationSponsorship) << false;
    QTest::newRow("INTERNAL refusal ends in step 9")
        << "SP7" << error("INTERNAL_3") << int(PhaseAwaitUser) << int(AwaitForm) << true;
}

void TestAdminServer::rovMovementReply()
{
    QFETCH(QString, sponsor);
    QFETCH(QByteArray, fields);
    QFETCH(bool, messageShown);
    deviceLumo->sponsorId = sponsor;
    deliver(response("rovMovement", fields));
    QTEST(session.phase, "phase");
    QTEST(session.step, "step");
    QCOMPARE(shown->size(), messageShown ? 1 : 0);
}

void TestAdminServer::rovMovement128IsResentBoundedly()
{
    deviceLumo->sponsorId = QStringLiteral("SP7");
    // Each turn first moves to SponsorshipDone, so the check shows the 128 moving the step back
    // each time.
    for (int resend = 1; resend <= AdminServer::maxRovResends; ++resend) {
        session.moveTo(PhaseRegistration, RegistrationSponsorshipDone);
        deliver(response("rovMovement", error("128", "Occupé", "")));
        QCOMPARE(session.step, int(RegistrationSponsorship));
        QCOMPARE(adminServer->rovResends, resend);
        QCOMPARE(shown->size(), 0);
    }
    // One past maxRovResends, the resending stops: the form comes back with the error text, and
    // the count returns to 0.
    deliver(response("rovMovement", error("128", "Occupé", "")));
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(shown->size(), 1);
    QCOMPARE(shown->first().at(0).toString(), QStringLiteral("Occupé\n"));
    QCOMPARE(adminServer->rovResends, 0);

    // A new registration starts a new count.
    adminServer->rovResends = 2;
    adminServer->requestRegisterDevice(QString(), QString(), 0, QString(), QString(), 0, QString());
    QCOMPARE(adminServer->rovResends, 0);
}

void TestAdminServer::requestDuringResendPauseGoesOut()
{
    deviceLumo->deviceId = 42;
    addPoint(3, 1, 2, QStringLiteral("A"));
    // The movement is in flight alone; the owner asks for the points
    // transfer while its "128" answer waits to be sent again.
    adminServer->exclusiveRequest = true;
    bool transferred = false;
    // Runs when the event loop next turns, during the pause before the resend; sendPois must post
    // at once.
    QTimer::singleShot(0, adminServer, [&transferred] {
        adminServer->sendPois();
        transferred = true;
    });
    deliver(response("rovMovement", error("128", "Occupé", "")));
    QCOMPARE(session.step, int(RegistrationSponsorship));
    QTRY_VERIFY(transferred);
    // The shared request clears exclusiveRequest. By then the server has seen only the point, with
    // no resent movement.
    QVERIFY(!adminServer->exclusiveRequest);
    QCOMPARE(adminServer->soapRequests, 1);
    QTRY_COMPARE(server->requests.size(), 1);
    QCOMPARE(postedMethods(), QList<QByteArray>({ "SendOnePoi" }));
}

// A registered device keeps status r and stores user_id. It moves to RegistrationSponsorship and
// asks for its status again, with init's imei and iccid and device_id 0.
void TestAdminServer::registerDeviceReply()
{
    session.moveTo(PhaseRegistration, RegistrationSend);
    deliver(response("registerDevice", "<user_id>77</user_id>"));
    QCOMPARE(session.userId, 77);
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
    QCOMPARE(session.phase, int(PhaseRegistration));
    QCOMPARE(session.step, int(RegistrationSponsorship));
    QCOMPARE(adminServer->soapRequests, 1);
    QTRY_COMPARE(server->requests.size(), 1);
    QCOMPARE(server->requests.first().body,
             request("GetDeviceStatusAndType",
                     stringArgument("imei", "3569") + stringArgument("iccid", "8933")
                         + intArgument("device_id", "0") + intArgument("lang_id", "1")));

    // A refusal leaves the status alone, z here, returns to the form and shows the error.
    deviceLumo->status = QStringLiteral("z");
    deliver(response("registerDevice", error("R_1", "Refusé", "")));
    QCOMPARE(deviceLumo->status, QStringLiteral("z"));
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(shown->size(), 1);
}

// The combo box gets one entry per country, with its id as item data.
void TestAdminServer::countriesReply()
{
    deliver(response("getCountries",
                     "<countries><element><id>75</id><name>France</name>"
                     "</element><element><id>41</id><name>Suisse</name>"
                     "</element></countries>"));
    QCOMPARE(adminServer->countriesNode.nodeName(), QStringLiteral("countries"));
    QCOMPARE(deviceManager->ui->combo_country->count(), 2);
    QCOMPARE(deviceManager->ui->combo_country->itemText(1), QStringLiteral("Suisse"));
    QCOMPARE(deviceManager->ui->combo_country->itemData(1).toInt(), 41);
    // A reply without a countries element clears countriesNode.
    deliver(response("getCountries", ""));
    QVERIFY(adminServer->countriesNode.isNull());
    // The window puts its single default entry.
    QCOMPARE(deviceManager->ui->combo_country->count(), 1);
    // An error clears countriesNode even when a countries element is present, and it shows the
    // message.
    deliver(response("getCountries", "<countries/>" + error("E")));
    QVERIFY(adminServer->countriesNode.isNull());
    QCOMPARE(shown->size(), 1);
}

// Each row delivers one resource reply to builds reset to 0. It then checks the three build
// numbers and where the workflow stands. howToUpdate is null where no notice is expected.
void TestAdminServer::resourceReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("programBuild");
    QTest::addColumn<int>("mapBuild");
    QTest::addColumn<int>("kxmBuild");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    // The notice's second line, when it is shown.
    QTest::addColumn<QString>("howToUpdate");

    const int update = PhaseUpdate;
    const QString useTheButton = QStringLiteral(
        "Veuillez la mettre à jour à l'aide du bouton \"Télécharger la dernière version\"");
    const QString cannotDownload
        = QStringLiteral("La dernière version ne peut pas être téléchargée pour le moment, "
                         "veuillez réessayer ultérieurement");
    // The server offers the running manager or a newer one; the out-of-date
    // notice waits for the owner.
    const int notice = AwaitNewManager;
    const int still = soaptest::stillStep;
    // The running build is the manager's own; the newer build is one above it.
    const int running = KESTRANE_MANAGER_BUILD;
    const int newer = running + 1;
    const QByteArray runningBuild = QByteArray::number(running);
    const QByteArray newerBuild = QByteArray::number(newer);
    const auto detail = [](const QByteArray &name, const QByteArray &build, const QByteArray &type,
                           const QByteArray &fileName = "KestraneLumoManager.exe") {
        return response("getResourceDetail",
                        "<resource_name>" + name + "</resource_name><build_number>" + build
                            + "</build_number><resource_type>" + type
                            + "</resource_type><file_name>" + fileName + "</file_name>");
    };
    const QString none;
    // getResourceDetail sets the build of the resource it names. getResourceInfo sets it for
    // geo_map but not for kxm.
    QTest::newRow("program detail") << detail("program", "230200", "p", "Qz_u_230200.tar") << 230200
                                    << 0 << 0 << update << still << none;
    QTest::newRow("geo_map info") << response(
        "getResourceInfo", "<resource_name>geo_map</resource_name><build_number>9</build_number>")
                                  << 0 << 9 << 0 << update << still << none;
    QTest::newRow("kxm info is ignored") << response(
        "getResourceInfo", "<resource_name>kxm</resource_name><build_number>99</build_number>")
                                         << 0 << 0 << 0 << update << still << none;
    // A kxm detail of type p with a build above the running one stops at AwaitNewManager with the
    // notice. A file name that has a path or is empty gives the cannot-download line instead.
    QTest::newRow("newer manager of type p") << detail("kxm", newerBuild, "p") << 0 << 0 << newer
                                             << int(PhaseAwaitUser) << notice << useTheButton;
    // No button is offered for a download that cannot be made.
    QTest::newRow("newer manager under a path")
        << detail("kxm", newerBuild, "p", "../KestraneLumoManager.exe") << 0 << 0 << newer
        << int(PhaseAwaitUser) << notice << cannotDownload;
    QTest::newRow("newer manager without a file name")
        << detail("kxm", newerBuild, "p", "") << 0 << 0 << newer << int(PhaseAwaitUser) << notice
        << cannotDownload;
    // The build is stored, but no notice comes for type x, for the same build, or for type P,
    // since the type is compared exactly.
    QTest::newRow("newer kxm_mac of type x gives no notice")
        << detail("kxm_mac", newerBuild, "x") << 0 << 0 << newer << update << still << none;
    QTest::newRow("same manager build")
        << detail("kxm", runningBuild, "p") << 0 << 0 << running << update << still << none;
    QTest::newRow("type compared exactly")
        << detail("kxm", newerBuild, "P") << 0 << 0 << newer << update << still << none;
    // An empty or unknown name stores no build at all.
    QTest::newRow("empty name changes nothing")
        << detail("", newerBuild, "p") << 0 << 0 << 0 << update << still << none;
    QTest::newRow("other name changes nothing")
        << detail("kxm2", newerBuild, "p") << 0 << 0 << 0 << update << still << none;
}

void TestAdminServer::resourceReply()
{
    QFETCH(QByteArray, body);
    Resource *resources[] = { programResource, mapResource, kxmResource };
    for (Resource *resource : resources)
        resource->buildNumber = 0;
    // Cleared first so that a notice from an earlier row is not seen.
    deviceManager->ui->l_messages->clear();
    deliver(body);
    QTEST(programResource->buildNumber, "programBuild");
    QTEST(mapResource->buildNumber, "mapBuild");
    QTEST(kxmResource->buildNumber, "kxmBuild");
    QTEST(session.phase, "phase");
    QTEST(session.step, "step");
    QFETCH(QString, howToUpdate);
    // The notice is expected exactly when the step is AwaitNewManager, and then it must be bold
    // and centred.
    const bool notice = session.step == AwaitNewManager;
    QCOMPARE(deviceManager->ui->l_messages->text(),
             notice ? QStringLiteral("Cette version d'KestraneLumoManager n'est pas à jour.\n")
                     + howToUpdate
                    : QString());
    if (notice) {
        QVERIFY(deviceManager->ui->l_messages->font().bold());
        QCOMPARE(deviceManager->ui->l_messages->alignment(), Qt::AlignHCenter);
    }
}

// requestCountries would wait for the movement's reply, which never comes. The queued exit ends
// that wait, and the request is then posted and counted beside the open movement. cleanup answers
// both.
void TestAdminServer::waitEndsWhenTheApplicationQuits()
{
    adminServer->sendRovMovement(QStringLiteral("rov_par"));
    QTRY_COMPARE(server->requests.size(), 1);
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    adminServer->requestCountries(1);
    QCOMPARE(adminServer->soapRequests, 2);
}

// QApplication, since the reply tests read the window's combo box and message label.
KESTRANE_TEST_MAIN(QApplication, TestAdminServer)

#include "tst_adminserver.moc"
