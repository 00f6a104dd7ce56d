// The client against the stand-in services: what the manager sends is what
// they understand, and what they answer ends where it should.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
#include "standin/StandinServer.h"
#include "tests/support/SoapTestSupport.h"
#include "webservice/AdminServer.h"

#include "tests/support/TestData.h"
#include "ui_DeviceManager.h"

// The test data columns and QFETCH below carry StandinMisbehaviour values, and Qt can only store
// them in a QVariant once the type is declared as a metatype.
Q_DECLARE_METATYPE(StandinMisbehaviour)

namespace {
// Read once in initTestCase; every test runs against the accounts, devices and resources this
// scenario describes.
const QString scenarioName = QStringLiteral("accounts-and-resources.json");

} // namespace

class TestAdminServerStandin : public QObject
{
    Q_OBJECT
public:
    // The working directory is the temporary home plus "/kestrane"; for a home of "/tmp/h" it is
    // "/tmp/h/kestrane", and transferTimeout writes its services.ini there.
    explicit TestAdminServerStandin(const testsupport::TemporaryHome &folders)
        : workDir(folders.home() + QStringLiteral("/kestrane"))
    {
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void initialServerData();
    void statusOfARegisteredDevice();
    void statusOfAnUnknownDevice();
    void registrationWithSponsor();
    void sponsorWithoutSubscription();
    void ownerAccountLookup();
    void certificates_data();
    void certificates();
    void pointsOfInterest();
    void loyaltyMovementAlwaysBusy();
    void faults_data();
    void faults();
    void startupRequestsSentAgain_data();
    void startupRequestsSentAgain();
    void mapBuildReports_data();
    void mapBuildReports();
    void refusedFileNameShownOnTheDevicePage();
    void transferTimeout_data();
    void transferTimeout();

private:
    // Each test calls this after sending requests; QTRY_COMPARE spins the event loop until no SOAP
    // request is left open, and fails after its default timeout.
    void waitForReplies();

    // Built from the temporary home in the constructor and handed to
    // soaptest::createProcessObjects, so the client reads its settings from this folder.
    QString workDir;
    // Created and deleted here, and kept for the whole run, so every test talks to the same
    // listening port.
    StandinServer *server = nullptr;
    // Records each messageSent emission; the first argument is the text shown and the second the
    // message kind, as faults checks.
    QSignalSpy *shown = nullptr;
};

void TestAdminServerStandin::initTestCase()
{
    StandinScenario scenario;
    QString error;
    // On a bad scenario fromJson leaves a reason in error, and QVERIFY2 prints it while failing
    // the whole test case.
    QVERIFY2(StandinScenario::fromJson(testsupport::readScenario(scenarioName), QDir::tempPath(),
                                       &scenario, &error),
             qPrintable(error));
    server = new StandinServer(scenario);
    QVERIFY(server->listenLocal() != 0);

    QVERIFY(soaptest::createProcessObjects(workDir,
                                           "web_service_host=" + server->hostAndPort().toUtf8()
                                               + "\nservice_password=0123456789abcdef\n"));
    // Made once for the run; init() clears it, so each test counts only the messages it caused.
    shown = new QSignalSpy(messagesManager, &MessagesManager::messageSent);
}

void TestAdminServerStandin::cleanupTestCase()
{
    delete shown;
    delete server;
}

void TestAdminServerStandin::init()
{
    soaptest::resetClientState();
    server->clearRequests();
    server->clearMisbehaviours();
    shown->clear();
}

void TestAdminServerStandin::cleanup()
{
    // Waiting here keeps a late reply from one test from changing state while the next one runs;
    // the points appended by pointsOfInterest are dropped afterwards.
    waitForReplies();
    poisAdmin->clearPois();
}

void TestAdminServerStandin::waitForReplies()
{
    QTRY_COMPARE(adminServer->soapRequests, 0);
}

void TestAdminServerStandin::initialServerData()
{
    // Four requests go out together: the countries and the details of three resources.
    adminServer->requestCountries(0);
    const QString names[]
        = { QStringLiteral("kxm"), QStringLiteral("program"), QStringLiteral("geo_map") };
    QString types[] = { QString(), QString(), QStringLiteral("x") };
    for (int i = 0; i < 3; ++i)
        adminServer->requestResourceDetail(names[i], 0, types[i]);
    // soapRequests counts requests still waiting for an answer; the event loop has not run yet, so
    // all four are still open.
    QCOMPARE(adminServer->soapRequests, 4);
    waitForReplies();

    QCOMPARE(server->requestsOf(QStringLiteral("GetCountries")).first().argument("lang_id"),
             QStringLiteral("1"));
    QCOMPARE(adminServer->countriesNode.childNodes().size(), 2);
    QCOMPARE(deviceManager->ui->combo_country->count(), 2);
    QCOMPARE(deviceManager->ui->combo_country->itemText(1), QStringLiteral("Suisse"));
    QCOMPARE(programResource->buildNumber, 230018);
    QCOMPARE(programResource->fileName, QStringLiteral("Qz_u_230018.tar"));
    QCOMPARE(mapResource->buildNumber, 230101);
    QCOMPARE(mapResource->resourceType, QStringLiteral("x"));
    // The scenario offers a manager one build newer than the running one, which drives the session
    // into the phase checked below.
    QCOMPARE(kxmResource->buildNumber, KESTRANE_MANAGER_BUILD + 1);
    // The running manager is out of date.
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitNewManager));
    QCOMPARE(shown->size(), 0);
}

void TestAdminServerStandin::statusOfARegisteredDevice()
{
    // The IMEI and ICCID match a registered device of the scenario; the reply fills the identity,
    // the type and the builds on record checked below.
    deviceLumo->imei = QStringLiteral("222");
    deviceLumo->iccid = QStringLiteral("8933222");
    deviceLumo->build = 230017;
    adminServer->requestDeviceStatusAndType(deviceLumo->imei, deviceLumo->iccid, 0);
    waitForReplies();
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
    QCOMPARE(deviceLumo->deviceId, 7002);
    QCOMPARE(deviceLumo->deviceName, QStringLiteral("Voiture"));
    QCOMPARE(deviceLumo->deviceType, 17);
    QVERIFY(deviceLumo->sdcardSlow);
    QVERIFY(deviceLumo->registered);
    QCOMPARE(programResource->reportedBuild, 230017);
    QCOMPARE(mapResource->reportedBuild, 120000);
    QCOMPARE(session.userId, 501);
    QCOMPARE(session.login, QStringLiteral("alice"));
    // The status answer leads the client to report the device's builds once; the map build is sent
    // as "0" here.
    const QList<StandinRequest> reports = server->requestsOf(QStringLiteral("SetBuildNumber"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports.first().argument("device_id"), QStringLiteral("7002"));
    QCOMPARE(reports.first().argument("program_build"), QStringLiteral("230017"));
    QCOMPARE(reports.first().argument("geo_map_build"), QStringLiteral("0"));
}

void TestAdminServerStandin::statusOfAnUnknownDevice()
{
    deviceLumo->imei = QStringLiteral("999");
    deviceLumo->iccid = QStringLiteral("1");
    adminServer->requestDeviceStatusAndType(deviceLumo->imei, deviceLumo->iccid, 0);
    waitForReplies();
    // An unknown device is marked "!", its IMEI is cleared and the owner is shown exactly one
    // message.
    QCOMPARE(deviceLumo->status, QStringLiteral("!"));
    QVERIFY(deviceLumo->imei.isEmpty());
    QCOMPARE(shown->size(), 1);
    QCOMPARE(session.phase, int(PhaseUpdate));
}

void TestAdminServerStandin::registrationWithSponsor()
{
    deviceLumo->imei = QStringLiteral("111");
    deviceLumo->iccid = QStringLiteral("8933111");
    deviceLumo->deviceId = 7001;
    deviceLumo->sponsorId = QStringLiteral("PARRAIN01");
    // The value 2 is used here and in sponsorWithoutSubscription together with a sponsorId;
    // ownerAccountLookup uses 1.
    session.customerInfosPurpose = 2;
    adminServer->requestCustomerInfos();
    waitForReplies();
    QCOMPARE(session.sponsorRole, 3);
    QCOMPARE(session.phase, int(PhaseRegistration));
    QCOMPARE(session.step, int(RegistrationSend));

    adminServer->requestRegisterDevice(QStringLiteral("alice"), QStringLiteral("s3cret & <ok>"),
                                       7001, QStringLiteral("12/31/2025"), QStringLiteral("Lyon"),
                                       1, QStringLiteral("Ma Lumo"));
    waitForReplies();
    QCOMPARE(session.userId, 501);
    QCOMPARE(session.step, int(RegistrationSponsorship));
    // The status request that follows the registration was answered too.
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
    QVERIFY(deviceLumo->registered);

    // The loyalty movement goes to another service path than the admin requests, and carries the
    // user id and the sponsor id as its description.
    adminServer->sendRovMovement(QStringLiteral("rov_par"));
    waitForReplies();
    QCOMPARE(session.phase, int(PhaseRegistration));
    QCOMPARE(session.step, int(RegistrationSponsorshipDone));
    const StandinRequest movement = server->requestsOf(QStringLiteral("rovMovement")).first();
    QCOMPARE(movement.path, QStringLiteral("/people/ws/r/commonServices"));
    QCOMPARE(movement.argument("person_id"), QStringLiteral("501"));
    QCOMPARE(movement.argument("description"), QStringLiteral("PARRAIN01"));
    QCOMPARE(shown->size(), 0);
}

void TestAdminServerStandin::sponsorWithoutSubscription()
{
    // PARRAIN02 is a sponsor the scenario knows without a subscription: the session stops at the
    // form with one message instead of going on with registration.
    deviceLumo->sponsorId = QStringLiteral("PARRAIN02");
    session.customerInfosPurpose = 2;
    adminServer->requestCustomerInfos();
    waitForReplies();
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(shown->size(), 1);
}

void TestAdminServerStandin::ownerAccountLookup()
{
    // With purpose 1 the answer fills the person's role, and the purpose is set back to 0 once the
    // lookup is handled.
    session.customerInfosPurpose = 1;
    session.login = QStringLiteral("alice");
    adminServer->requestCustomerInfos();
    waitForReplies();
    QCOMPARE(session.personRole, 1);
    QCOMPARE(session.customerInfosPurpose, 0);
    QCOMPARE(shown->size(), 0);
}

void TestAdminServerStandin::certificates_data()
{
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("certificate");
    QTest::addColumn<int>("state");
    // Both devices end in certificate state 2; the reply for device 7003 carries code 201 and must
    // be treated like a plain success.
    QTest::newRow("certificate to download") << 7002 << 4522 << 2;
    QTest::newRow("code 201 handled as a success") << 7003 << 4523 << 2;
}

void TestAdminServerStandin::certificates()
{
    QFETCH(int, deviceId);
    // The program is marked as built and installed at the same build before the certificate
    // request.
    programResource->buildNumber = 230018;
    programResource->installedBuild = 230018;
    adminServer->requestCertificate(deviceId, 17);
    waitForReplies();
    QTEST(deviceLumo->certificateId, "certificate");
    QTEST(deviceLumo->certificateState, "state");
    QVERIFY(!deviceLumo->pdfUrl.isEmpty());
    QCOMPARE(shown->size(), 0);
}

void TestAdminServerStandin::pointsOfInterest()
{
    deviceLumo->deviceId = 7002;
    // The id 5000000000 does not fit in 32 bits; the list entry below must still carry
    // "5000000000", so ids travel as 64-bit values.
    poisAdmin->pois.append(
        new Pois(5000000000LL, QString(), 2.35, 48.85, 0, 0, QStringLiteral("Rue & Co")));
    poisAdmin->pois.append(new Pois(12, QString(), -1.5, -0.25, 0, 0, QString()));
    adminServer->sendPois();
    // One SendOnePoi goes out per point, plus one SendPois with the whole list.
    adminServer->sendPoisList();
    waitForReplies();
    const QList<StandinRequest> points = server->requestsOf(QStringLiteral("SendOnePoi"));
    QCOMPARE(points.size(), 2);
    QStringList captions { points.at(0).argument("caption"), points.at(1).argument("caption") };
    captions.sort();
    QCOMPARE(captions, QStringList({ "", "Rue & Co" }));
    const StandinRequest list = server->requestsOf(QStringLiteral("SendPois")).first();
    const StandinArgument *array = list.findArgument(QStringLiteral("list"));
    QVERIFY(array);
    QCOMPARE(array->items.size(), 2);
    // In each list entry, index 1 holds the latitude, written with ten decimals (48.85 becomes
    // "48.8500000000"), and index 3 holds the id.
    QCOMPARE(array->items.first().value(1).second, QStringLiteral("48.8500000000"));
    QCOMPARE(array->items.first().value(3).second, QStringLiteral("5000000000"));
    QCOMPARE(shown->size(), 0);
}

void TestAdminServerStandin::loyaltyMovementAlwaysBusy()
{
    // No times limit is set, so every rovMovement gets the application error 128 "Occupé".
    server->misbehave(StandinMisbehaviour::applicationError(
        QStringLiteral("rovMovement"),
        { QStringLiteral("128"), QStringLiteral("Occupé"), {}, {} }));
    deviceLumo->sponsorId = QStringLiteral("PARRAIN01");
    int sent = 0;
    // What phase 4 step 710 does: send the movement again while asked to.
    do {
        adminServer->sendRovMovement(QStringLiteral("rov_par"));
        ++sent;
        waitForReplies();
    } while (session.step == int(RegistrationSponsorship) && sent < 10);
    // The client gives up after its allowed resends: if maxRovResends were 3, the loop would stop
    // after the fourth send.
    QCOMPARE(sent, AdminServer::maxRovResends + 1);
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(shown->size(), 1);
}

void TestAdminServerStandin::faults_data()
{
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    using M = StandinMisbehaviour;
    const QString target = QStringLiteral("GetCountries");
    // A SOAP fault shows its own fault string and sets status "-"; the failures that give no
    // usable SOAP answer show soaptest::unreachable and set "!".
    QTest::newRow("SOAP fault") << M::ofKind(M::SoapFault, target)
                                << QStringLiteral("Service unavailable\n") << "-";
    QTest::newRow("HTTP 503") << M::ofKind(M::HttpStatus, target) << soaptest::unreachable << "!";
    QTest::newRow("not XML") << M::ofKind(M::NotXml, target) << soaptest::unreachable << "!";
    QTest::newRow("cut connection")
        << M::ofKind(M::CutConnection, target) << soaptest::unreachable << "!";
    // The 404 row reuses the HttpStatus kind and changes only the status code.
    StandinMisbehaviour notFound = M::ofKind(M::HttpStatus, target);
    notFound.httpStatus = 404;
    QTest::newRow("HTTP 404 page") << notFound << soaptest::unreachable << "!";
}

void TestAdminServerStandin::faults()
{
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(QString, message);
    QFETCH(QString, status);
    server->misbehave(misbehaviour);
    adminServer->requestCountries(1);
    waitForReplies();
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitServerError));
    QCOMPARE(deviceLumo->status, status);
    QCOMPARE(shown->size(), 1);
    // Exactly one message is shown, with the expected text and the server-error kind.
    QCOMPARE(shown->first().at(0).toString(), message);
    QCOMPARE(shown->first().at(1).toInt(), int(MessageServerError));
}

void TestAdminServerStandin::startupRequestsSentAgain_data()
{
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<bool>("sentAgain");
    using M = StandinMisbehaviour;
    const QString target = QStringLiteral("GetCountries");
    // NoSuchMethod is never called, so every start-up request is answered normally and nothing has
    // to be sent again.
    QTest::newRow("all answered") << M::ofKind(M::SoapFault, QStringLiteral("NoSuchMethod"))
                                  << false;
    QTest::newRow("cut connection") << M::ofKind(M::CutConnection, target) << true;
    QTest::newRow("SOAP fault") << M::ofKind(M::SoapFault, target) << true;
    QTest::newRow("internal server error") << M::applicationError(
        target, { QStringLiteral("INTERNAL_1"), QStringLiteral("Panne"), {}, {} })
                                           << true;
}

// Only what start-up could not get is asked for again.
void TestAdminServerStandin::startupRequestsSentAgain()
{
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(bool, sentAgain);
    // Only the first GetCountries misbehaves, so the request sent again gets a normal answer.
    misbehaviour.times = 1;
    server->misbehave(misbehaviour);
    // initialServerData may already have filled the combo; clearing it makes the count below show
    // what this run received.
    deviceManager->ui->combo_country->clear();
    deviceManager->requestInitialServerData();
    QCOMPARE(adminServer->soapRequests, 4);
    waitForReplies();
    QCOMPARE(server->requests().size(), 4);
    QCOMPARE(deviceManager->ui->combo_country->count(), sentAgain ? 0 : 2);

    server->clearRequests();
    // Only the request that got no usable answer goes out again, with the same lang_id.
    adminServer->resendUnansweredStartupRequests();
    waitForReplies();
    const QList<StandinRequest> sent = server->requests();
    QCOMPARE(sent.size(), sentAgain ? 1 : 0);
    if (sentAgain) {
        QCOMPARE(sent.first().soapMethod, QStringLiteral("GetCountries"));
        QCOMPARE(sent.first().argument("lang_id"), QStringLiteral("1"));
    }
    QCOMPARE(deviceManager->ui->combo_country->count(), 2);

    // Answered now: nothing is left to ask for.
    server->clearRequests();
    adminServer->resendUnansweredStartupRequests();
    // With nothing left unanswered no request is started, so soapRequests is zero at once, without
    // running the event loop.
    QCOMPARE(adminServer->soapRequests, 0);
}

void TestAdminServerStandin::mapBuildReports_data()
{
    QTest::addColumn<QStringList>("mapFiles");
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("reportedBuild");
    QTest::addColumn<int>("reports");
    QTest::addColumn<int>("build");

    const QStringList two { "carte-123456-fr.bin", "zone-230017-fr.stm" };
    // The build comes from the first file, the report goes once per file.
    QTest::newRow("two map files: sent twice") << two << 7003 << 0 << 2 << 123456;
    QTest::newRow("one map file") << QStringList { "carte-123456-fr.bin" } << 7003 << 0 << 1
                                  << 123456;
    // When the device's build is already the one on record, or the device id is 0, no report is
    // sent.
    QTest::newRow("build on record") << two << 7003 << 123456 << 0 << 0;
    QTest::newRow("device unknown to the services") << two << 0 << 0 << 0 << 0;
    // A file name whose build part is no number, or no map file at all, gives no build and so no
    // report.
    QTest::newRow("build that is not a number")
        << QStringList { "carte-x1-fr.bin" } << 7003 << 0 << 0 << 0;
    QTest::newRow("no map file") << QStringList {} << 7003 << 0 << 0 << 0;
}

// The builds found on the device reach the services through start-up's
// connections.
void TestAdminServerStandin::mapBuildReports()
{
    QFETCH(QStringList, mapFiles);
    QFETCH(int, deviceId);
    QFETCH(int, reportedBuild);
    QFETCH(int, reports);
    QFETCH(int, build);

    // The device is a temporary folder with a maps directory holding one small file per name of
    // the row.
    QTemporaryDir device;
    QVERIFY(QDir(device.path()).mkdir(QStringLiteral("maps")));
    for (const QString &name : mapFiles) {
        QFile file(device.filePath(QStringLiteral("maps/") + name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("map");
    }
    deviceLumo->rootPath = device.path();
    deviceLumo->deviceId = deviceId;
    // The server's map names build 230101, but the reports below carry the build read from the
    // device's files.
    mapResource->fileName = QStringLiteral("carte-230101-fr.bin");
    mapResource->reportedBuild = reportedBuild;
    // The reports start before this call returns, so soapRequests already equals the number
    // expected before any reply arrives.
    mapResource->checkOnDevice(-1);
    QCOMPARE(adminServer->soapRequests, reports);
    waitForReplies();

    const QList<StandinRequest> sent = server->requestsOf(QStringLiteral("SetBuildNumber"));
    QCOMPARE(sent.size(), reports);
    for (const StandinRequest &report : sent) {
        QCOMPARE(report.argument("device_id"), QString::number(deviceId));
        // A map report always sends program_build "0" next to the map build.
        QCOMPARE(report.argument("program_build"), QStringLiteral("0"));
        QCOMPARE(report.argument("geo_map_build"), QString::number(build));
        QCOMPARE(report.argument("lang_id"), QStringLiteral("1"));
    }
    QCOMPARE(shown->size(), 0);
}

void TestAdminServerStandin::transferTimeout_data()
{
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<bool>("answered");

    using M = StandinMisbehaviour;
    const QString target = QStringLiteral("GetCountries");
    // Builds a Delay misbehaviour on GetCountries that answers after the given number of
    // milliseconds.
    const auto late = [target](int delayMs) {
        StandinMisbehaviour answer = M::ofKind(M::Delay, target);
        answer.delayMs = delayMs;
        return answer;
    };
    StandinMisbehaviour trickle = M::ofKind(M::Trickle, target);
    // Trickle sends the answer in chunks of 50 bytes, one every 500 ms.
    trickle.bodyBytes = 50;
    trickle.intervalMs = 500;
    // The 3 s delay exceeds the 2 s timeout and fails; the 1.5 s delay falls within it and is
    // heard.
    QTest::newRow("never answered") << M::ofKind(M::NoAnswer, target) << 1 << false;
    QTest::newRow("answered after 3 s") << late(3000) << 2 << false;
    QTest::newRow("answered after 1.5 s") << late(1500) << 2 << true;
    // Far longer than the timeout in all, never that long without a byte.
    QTest::newRow("50 bytes every 0.5 s") << trickle << 2 << true;
}

// A server that takes the request and then sends nothing for the transfer
// timeout of services.ini: the request ends as a transport fault. One that
// answers within it, or keeps sending, is heard.
void TestAdminServerStandin::transferTimeout()
{
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(int, timeoutSeconds);
    QFETCH(bool, answered);

    const QString settingsPath = workDir + QStringLiteral("/services.ini");
    // The QSettings object lives in its own block so it writes the file when destroyed, before
    // ServiceSettings::load reads it.
    const auto setTimeout = [&](const QVariant &seconds) {
        {
            QSettings services(settingsPath, QSettings::IniFormat);
            services.setValue(QStringLiteral("transfer_timeout_seconds"), seconds);
        }
        ServiceSettings::load(workDir);
    };
    setTimeout(timeoutSeconds);
    server->misbehave(misbehaviour);
    // Emptied so that two child nodes afterwards can only come from this test's reply.
    adminServer->countriesNode = QDomNode();
    QString fault;
    // Keeps the fault string of the response; the lambda holds a reference to the local fault, so
    // it is disconnected before the function returns.
    const QMetaObject::Connection seen
        = connect(&adminServer->transport, &SoapTransport::responseReady, this,
                  [&fault] { fault = adminServer->transport.getResponse().faultString(); });

    adminServer->requestCountries(1);
    // The slow rows take seconds to settle, so this waits up to 15 s instead of the shorter
    // default that waitForReplies uses.
    QTRY_COMPARE_WITH_TIMEOUT(adminServer->soapRequests, 0, 15000);

    disconnect(seen);
    // The timeout goes back to 60 s so that tests run later are not cut short by this row's value.
    setTimeout(60);
    // The client sends GetCountries exactly once, whether the answer came or the transfer timed
    // out.
    QCOMPARE(server->requestsOf(QStringLiteral("GetCountries")).size(), 1);
    if (answered) {
        QCOMPARE(fault, QString());
        QCOMPARE(adminServer->countriesNode.childNodes().size(), 2);
        QCOMPARE(shown->size(), 0);
        return;
    }
    // A timeout ends as a transport fault whose string starts with this prefix; the session,
    // status and message then match the transport rows of faults.
    QVERIFY2(fault.startsWith(QLatin1String("Network transport error (")), qPrintable(fault));
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitServerError));
    QCOMPARE(deviceLumo->status, QStringLiteral("!"));
    QCOMPARE(shown->size(), 1);
    QCOMPARE(shown->first().at(0).toString(), soaptest::unreachable);
}

// The server offers a program under a name that is no program package: the
// owner reads that it cannot be offered, not that the device is up to date.
void TestAdminServerStandin::refusedFileNameShownOnTheDevicePage()
{
    QString type = QStringLiteral("x");
    // QTest fails the test if no warning matching this pattern is emitted, so the refused name
    // poi.vx must be reported.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("program.*poi\\.vx")));
    adminServer->requestResourceDetail(QStringLiteral("program"), 0, type);
    waitForReplies();
    // The build offered is still recorded even though its file name is refused.
    QCOMPARE(programResource->buildNumber, 230019);

    QTemporaryDir device;
    deviceLumo->rootPath = device.path();
    deviceLumo->build = 230017;
    deviceLumo->status = QStringLiteral("r");
    // With the refused name the program gets no update status, and the label states that the new
    // version cannot be offered.
    deviceLumo->refreshResource(QStringLiteral("program"), -1);
    QCOMPARE(programResource->updateStatus, int(StatusNone));
    QCOMPARE(deviceManager->ui->l_versionProgramme->text(),
             QStringLiteral("Version installée 2.3-0017 :\nLa nouvelle version 23.0-0019 ne peut "
                            "pas être proposée (nom de fichier refusé)."));
    // The update button stays hidden and nothing named poi.vx is written into the device folder.
    QVERIFY(deviceManager->ui->b_miseAJourProgram->isHidden());
    QVERIFY(!QFile::exists(device.filePath(QStringLiteral("poi.vx"))));
}

// A QApplication is used because the tests read widgets of deviceManager's ui.
KESTRANE_TEST_MAIN(QApplication, TestAdminServerStandin)

#include "tst_adminserver_standin.moc"
