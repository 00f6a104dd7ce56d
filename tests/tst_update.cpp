// Updates from the owner's click to the restart instructions, through the
// real window, workflow and download engine, against the stand-in services
// on loopback, with a device made of a folder: the program in parts, the
// map, the two-step update, the certificate, and every download fault the
// stand-in can stage, each followed by "Continuer".

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/DeviceManager.h"
#include "app/Startup.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/SessionState.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "standin/StandinServer.h"
#include "tests/support/PinnedFile.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TestData.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"
#include "webservice/AdminServer.h"

namespace {

const QString scenarioName = QStringLiteral("update.json");

const char *const oldProgram = "Qz_u_12000.tar";
const char *const oldMap = "maps/carte-12000-fr.bin";
const char *const newProgram = "Qz_u_230018.tar";
const char *const newMap = "maps/carte-230101-fr.bin";
const char *const partialMap = "maps/carte-230101-fr.bin.part";

using testsupport::readFile;
using testsupport::writeFile;

using DeviceFiles = QList<QPair<const char *, QByteArray>>;

// At each turn of the event loop at one position of the workflow: the
// widgets offered among those that should be held, and the downloads in
// flight.
struct HeldSamples
{
    QList<QStringList> offered;
    QList<int> holds;
};

// Another registered device, with its own older program and map.
const DeviceFiles &otherDeviceFiles()
{
    static const DeviceFiles files { { "lumo/lumo.vx", "ICCID=9101,IMEI=101;BUILD=12000\n" },
                                     { oldProgram, "other device's program" },
                                     { oldMap, "other device's map" } };
    return files;
}

} // namespace

Q_DECLARE_METATYPE(StandinMisbehaviour)

class TestUpdate : public QObject
{
    Q_OBJECT
public:
    explicit TestUpdate(const testsupport::TemporaryHome &folders);

private Q_SLOTS:
    void initTestCase();
    void init();

    void mapThenProgram();
    void downloadFaults_data();
    void downloadFaults();
    void copyFaults_data();
    void copyFaults();
    void managerKilledDuringCopy();
    void copyFoundWholeIsCompleted_data();
    void copyFoundWholeIsCompleted();
    void buildReportRefused_data();
    void buildReportRefused();
    void twoStepUpdate_data();
    void twoStepUpdate();
    void certificateDownload_data();
    void certificateDownload();
    void redetectionWaitsForTheUpdate_data();
    void redetectionWaitsForTheUpdate();
    void windowHeldWhileFilesAreHashed_data();
    void windowHeldWhileFilesAreHashed();
    void updatePressWhileTheUpdatesRun();

private:
    template<class T> T *widget(const char *name) const
    {
        T *found = deviceManager->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    QLabel *label(const char *name) const { return widget<QLabel>(name); }

    void makeDevice(const QByteArray &imei, int build);
    void makeUnidentifiedDevice();
    void detect();
    bool settled() const;
    void clickToSettle(const char *buttonName);
    QByteArray served(const QString &name) const;
    QString local(const QString &name) const;
    QString onDevice(const char *path) const;
    QString pathOf(const QString &name, int part) const;
    QList<QList<int>> buildReports() const;
    QStringList downloadPaths() const;
    void pressRedetectionAnyway(int *phaseAfterClick);
    QByteArray installedUnderOfferedName() const;
    void stageCopyFault(const QString &fault);
    void updateMapWithFault(const QString &fault);
    void detectAgainAfterReadBack(bool otherDevice);
    void detectAgainAfterDeviceChange(const QString &fault, const QStringList &before);
    void continueAfterCopyFault(const QString &fault, const QStringList &before,
                                const QStringList &staged);
    void verifyBothUpdatesInstalled();
    void verifyOlderVersionKept(const QString &older, const QList<QList<int>> &notReported);
    void takeDeviceAtReadBack(bool otherDevice);
    void setDeviceAside(bool otherDevice);
    void verifyNothingWrittenAfterReadBack(bool otherDevice);
    void putDeviceBack();
    QStringList deviceListing() const;
    QMap<QString, bool> buttonsOffered() const;
    void stageFilesToCheck(const QString &before);
    HeldSamples sampleWhileAt(int phase, int step, const QStringList &held,
                              const std::function<void()> &action);
    void verifyGivenBack(const QString &before, const QString &pressed,
                         const QMap<QString, bool> &offeredAfterDetection);

    QString homePath;
    QString workPath;
    QString devicePath;
    std::unique_ptr<StandinServer> server;
    QList<int> barValues;
    // Runs once at the bar's first move of the next download.
    std::function<void()> duringDownload;
    // Where the device's files wait while its folder is empty or holds
    // another device.
    QString asidePath;
    QMetaObject::Connection readBackWatch;
};

TestUpdate::TestUpdate(const testsupport::TemporaryHome &folders)
    : homePath(folders.home())
    , workPath(folders.home() + QStringLiteral("/kestrane"))
    , devicePath(folders.device())
    , asidePath(folders.root() + QStringLiteral("/aside"))
{
}

void TestUpdate::initTestCase()
{
    QString error;
    server = testsupport::startStandin(scenarioName, homePath, &error);
    QVERIFY2(server, qPrintable(error));
    QVERIFY(writeFile(workPath + QStringLiteral("/services.ini"),
                      "web_service_host=" + server->hostAndPort().toUtf8() + "\ndrive_roots="
                          + devicePath.toUtf8() + "\ntransfer_timeout_seconds=2\n"));
    QVERIFY(Startup::enterWorkDirectory());
    Startup::createProcessObjects();
    Startup::startWorkflow(qApp);
    QTRY_VERIFY(settled());
    connect(widget<QProgressBar>("pb_telechargement"), &QProgressBar::valueChanged, this,
            [this](int value) {
                barValues.append(value);
                if (value > 0 && duringDownload && session.step == UpdateDownload)
                    std::exchange(duringDownload, nullptr)();
            });
}

void TestUpdate::init()
{
    QTRY_VERIFY(settled());
    server->clearMisbehaviours();
    server->clearRequests();
    for (const QString &name : QDir(workPath).entryList(QDir::Files)) {
        if (name != QLatin1String("services.ini") && name != QLatin1String("kxm.ini"))
            QFile::remove(workPath + QLatin1Char('/') + name);
    }
    barValues.clear();
    duringDownload = nullptr;
    disconnect(readBackWatch);
}

// A registered device with an older program package and map.
void TestUpdate::makeDevice(const QByteArray &imei, int build)
{
    QDir(devicePath).removeRecursively();
    QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"),
                      "ICCID=9" + imei + ",IMEI=" + imei + ";BUILD=" + QByteArray::number(build)
                          + "\n"));
    QVERIFY(writeFile(onDevice(oldProgram), "old program"));
    QVERIFY(writeFile(onDevice(oldMap), "old map"));
}

// A device whose identity file names neither its ICCID nor its IMEI, and
// without a program package: its program update is mandatory.
void TestUpdate::makeUnidentifiedDevice()
{
    QDir(devicePath).removeRecursively();
    QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"), "BUILD=0\n"));
    QVERIFY(writeFile(onDevice(oldMap), "old map"));
}

bool TestUpdate::settled() const
{
    return session.phase == PhaseAwaitUser && adminServer->soapRequests == 0
        && session.pendingRequest == 0;
}

void TestUpdate::detect()
{
    QVERIFY(QMetaObject::invokeMethod(deviceManager->workflow, "detecter"));
    QTRY_VERIFY(settled());
}

void TestUpdate::clickToSettle(const char *buttonName)
{
    QPushButton *pressed = button(buttonName);
    QVERIFY2(pressed->isEnabled() && !pressed->isHidden(), buttonName);
    pressed->click();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
}

QByteArray TestUpdate::served(const QString &name) const
{
    for (const StandinResource &resource : server->services().scenario().resources) {
        if (resource.name == name)
            return resource.content;
    }
    return QByteArray();
}

QString TestUpdate::local(const QString &name) const
{
    return workPath + QLatin1Char('/')
        + (name == QLatin1String("program") ? QStringLiteral("Qz_u_230018.tar")
                                            : QStringLiteral("carte-230101-fr.bin"));
}

QString TestUpdate::onDevice(const char *path) const
{
    return devicePath + QLatin1Char('/') + QLatin1String(path);
}

// The address path of a whole file (part -1) or of one part.
QString TestUpdate::pathOf(const QString &name, int part) const
{
    for (const StandinResource &resource : server->services().scenario().resources) {
        if (resource.name == name)
            return part < 0 ? resource.wholePath()
                            : DownloadManager::partAddress(resource.partsPath(), part);
    }
    return QString();
}

// The downloads asked for, in the order received.
QStringList TestUpdate::downloadPaths() const
{
    QStringList paths;
    for (const StandinRequest &request : server->requests()) {
        if (request.httpMethod == "GET")
            paths.append(request.path);
    }
    return paths;
}

QList<QList<int>> TestUpdate::buildReports() const
{
    QList<QList<int>> reports;
    for (const StandinRequest &request : server->requestsOf(QStringLiteral("SetBuildNumber"))) {
        QList<int> report;
        for (const StandinArgument &argument : request.arguments) {
            if (argument.name != QLatin1String("lang_id"))
                report.append(argument.text.toInt());
        }
        reports.append(report);
    }
    return reports;
}

QStringList TestUpdate::deviceListing() const
{
    return testsupport::deviceListing(devicePath);
}

// The owner asks for the map: the map is copied, then the program it calls
// for, and the owner is told how to restart the device.
void TestUpdate::mapThenProgram()
{
    makeDevice("100", 12000);
    detect();
    QCOMPARE(programResource->updateStatus, int(StatusUpdateAvailable));
    QCOMPARE(mapResource->updateStatus, int(StatusUpdateAvailable));
    server->clearRequests();
    clickToSettle("b_miseAJourGeoMap");

    QCOMPARE(readFile(onDevice(newMap)), served(QStringLiteral("geo_map")));
    QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
    QVERIFY(!QFile::exists(onDevice(oldMap)));
    QVERIFY(!QFile::exists(onDevice(oldProgram)));
    QStringList expected { pathOf(QStringLiteral("geo_map"), -1) };
    for (int part = 0; part < 10; ++part)
        expected.append(pathOf(QStringLiteral("program"), part));
    QCOMPARE(downloadPaths(), expected);
    QCOMPARE(buildReports(), (QList<QList<int>> { { 10, 0, 230101 }, { 10, 230018, 0 } }));

    // A new program makes the device conform once it has restarted.
    QCOMPARE(deviceLumo->certificateState, int(CertificateProgramFirst));
    QCOMPARE(session.step, int(AwaitUnidentified));
    QVERIFY(label("l_messages")
                ->text()
                .startsWith(QStringLiteral(
                    "Le chargement du nouveau programme est achevé.\nEjectez et déconnectez "
                    "votre appareil sans l'éteindre.\n")));
    QVERIFY(label("l_messages")->text().contains(QStringLiteral("certificat de conformité")));
    QVERIFY(button("b_lancerDetection")->isEnabled());
    QCOMPARE(button("b_lancerDetection")->text(), QStringLiteral("Relancer la détection"));
    QVERIFY(button("b_continuer")->isHidden());
    // The bar moved through the downloads and the copies; the figures were filled.
    QVERIFY(barValues.contains(50));
    QVERIFY(barValues.count(100) >= 2);
    QVERIFY(label("transfert_tailleFichier")->text().endsWith(QStringLiteral(" Ko")));
    QVERIFY(label("transfert_tailleFichier")->isHidden());
    QCOMPARE(programResource->updateStatus, int(StatusPendingOnDevice));
}

void TestUpdate::downloadFaults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    // The part spoilt; -1 for the whole file.
    QTest::addColumn<int>("part");
    // What a cut sends, what a short or long body lacks or adds.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("contentLength");
    QTest::addColumn<QString>("message");
    // Bytes of the download kept, from its start; -1: the whole file with a
    // wrong byte; -2: a beginning of the file.
    QTest::addColumn<int>("kept");

    const QString fatal = QStringLiteral("Erreur fatale durant le téléchargement:\n ");
    const QString corrupt = QStringLiteral("Le fichier téléchargé présente des erreurs:\n");
    const QString mismatch = corrupt
        + QStringLiteral("l'empreinte MD5 du fichier reçu ne correspond pas à celle annoncée par "
                         "le serveur\n");
    const QString shorter
        = corrupt + QStringLiteral("le fichier reçu compte %1 octets au lieu de 1200000\n");
    const QString silent = fatal + QStringLiteral("aucune donnée reçue pendant 2 s\n");
    const QString slow
        = fatal
        + QStringLiteral(
              "le serveur envoie moins d'un kilo-octet par seconde en moyenne sur 2 s\n");
    const int cut = StandinMisbehaviour::CutConnection;
    const int status = StandinMisbehaviour::HttpStatus;
    const int digest = StandinMisbehaviour::WrongDigest;
    const int shortBody = StandinMisbehaviour::ShortBody;
    const int longBody = StandinMisbehaviour::LongBody;
    const int noAnswer = StandinMisbehaviour::NoAnswer;
    const int delay = StandinMisbehaviour::Delay;
    const int trickle = StandinMisbehaviour::Trickle;
    const qint64 none = -1;
    QTest::newRow("program: part cut")
        << "program" << cut << 2 << Q_INT64_C(5000) << true << fatal << 200000;
    QTest::newRow("program: part cut without a length")
        << "program" << cut << 4 << Q_INT64_C(5000) << false << fatal << 400000;
    QTest::newRow("program: part with an error status")
        << "program" << status << 0 << none << true << fatal << 0;
    QTest::newRow("program: short part")
        << "program" << shortBody << 1 << Q_INT64_C(10) << true << fatal << 100000;
    QTest::newRow("program: long part")
        << "program" << longBody << 3 << Q_INT64_C(10) << true << fatal << 300000;
    QTest::newRow("program: silent server")
        << "program" << noAnswer << 6 << none << true << silent << 600000;
    QTest::newRow("program: trickling server")
        << "program" << trickle << 7 << none << true << slow << 700000;
    QTest::newRow("program: wrong digest")
        << "program" << digest << 5 << none << true << mismatch << -1;
    QTest::newRow("map: cut") << "geo_map" << cut << -1 << none << true << fatal << -2;
    QTest::newRow("map: cut without a length")
        << "geo_map" << cut << -1 << Q_INT64_C(70000) << false << shorter.arg(70000) << 70000;
    QTest::newRow("map: error status") << "geo_map" << status << -1 << none << true << fatal << 0;
    QTest::newRow("map: wrong digest")
        << "geo_map" << digest << -1 << none << true << mismatch << -1;
    QTest::newRow("map: short body") << "geo_map" << shortBody << -1 << Q_INT64_C(1000) << true
                                     << shorter.arg(1199000) << 1199000;
    QTest::newRow("map: long body")
        << "geo_map" << longBody << -1 << Q_INT64_C(20000) << true << fatal << -2;
    QTest::newRow("map: silent server")
        << "geo_map" << noAnswer << -1 << none << true << silent << 0;
    // What trickled in stays, and the next attempt starts over.
    QTest::newRow("map: trickling server")
        << "geo_map" << trickle << -1 << none << true << slow << -2;
    // A late answer is no fault: the update completes at once.
    QTest::newRow("map: late answer") << "geo_map" << delay << -1 << none << true << QString() << 0;
}

// Each fault ends at "Continuer" with the device as it was and no more of
// the download than arrived whole; "Continuer" then completes the update.
void TestUpdate::downloadFaults()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(int, part);
    QFETCH(qint64, bytes);
    QFETCH(bool, contentLength);
    QFETCH(QString, message);
    QFETCH(int, kept);

    makeDevice("100", 12000);
    detect();
    StandinMisbehaviour fault
        = StandinMisbehaviour::ofKind(StandinMisbehaviour::Kind(kind), pathOf(name, part));
    fault.times = 1;
    fault.contentLength = contentLength;
    fault.delayMs = kind == StandinMisbehaviour::Delay ? 300 : 0;
    // Ten bytes every 100 ms: far less than a kilobyte in the 2 s timeout.
    fault.intervalMs = 100;
    if (kind == StandinMisbehaviour::CutConnection)
        fault.cutAfter = bytes;
    else if (bytes >= 0)
        fault.bodyBytes = bytes;
    else if (kind == StandinMisbehaviour::Trickle)
        fault.bodyBytes = 10;
    server->misbehave(fault);
    const bool program = name == QLatin1String("program");
    clickToSettle(program ? "b_miseAJourProgram" : "b_miseAJourGeoMap");
    const QByteArray content = served(name);
    if (message.isEmpty()) {
        QCOMPARE(readFile(onDevice(newMap)), content);
        return;
    }

    QCOMPARE(session.step, int(AwaitRetry));
    QVERIFY2(label("l_messages")->text().startsWith(message),
             qPrintable(label("l_messages")->text()));
    const QByteArray download = readFile(local(name));
    if (kept == -1) {
        QCOMPARE(download.size(), content.size());
        QVERIFY(download != content);
    } else if (kept == -2) {
        QVERIFY(download.size() <= content.size() && content.startsWith(download));
    } else {
        QCOMPARE(download, content.left(kept));
    }
    QCOMPARE(readFile(onDevice(oldProgram)), QByteArray("old program"));
    QCOMPARE(readFile(onDevice(oldMap)), QByteArray("old map"));
    QVERIFY(!QFile::exists(onDevice(newProgram)));
    QVERIFY(!QFile::exists(onDevice(newMap)));
    QVERIFY(!button("b_continuer")->isHidden());

    clickToSettle("b_continuer");
    QCOMPARE(readFile(onDevice(program ? newProgram : newMap)), content);
    QVERIFY(!QFile::exists(onDevice(program ? oldProgram : oldMap)));
    // After the map, the program is updated too.
    QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
    QVERIFY(label("l_messages")
                ->text()
                .startsWith(QStringLiteral("Le chargement du nouveau programme est achevé.")));
}

void TestUpdate::copyFaults_data()
{
    QTest::addColumn<QString>("fault");
    // Where the first attempt stops: "retry" (the owner is offered
    // "Continuer"), "detection" (the device is detected again), "done".
    QTest::addColumn<QString>("stop");

    QTest::newRow("another device plugged in while the map downloads") << "device changed"
                                                                       << "detection";
    QTest::newRow("device removed while the map downloads") << "device removed"
                                                            << "detection";
    QTest::newRow("copy so far with a zeroed stretch") << "zeroed stretch"
                                                       << "done";
    QTest::newRow("damaged download beside a copy so far") << "damaged download"
                                                           << "done";
    QTest::newRow("copy cannot be created, installed map there") << "unopenable"
                                                                 << "retry";
    QTest::newRow("installed map under the offered name, download refused once") << "offered name"
                                                                                 << "retry";
    QTest::newRow("card unmounted as the map's copy is read back") << "unmounted at read-back"
                                                                   << "detection";
    QTest::newRow("another device in the device's folder during the read-back")
        << "other device at read-back"
        << "detection";
}

// Each fault of the copy leaves the device with its installed map whole, or
// the new one; "Continuer", or a new detection, then completes the update,
// byte for byte, and only then is the new map reported.
void TestUpdate::copyFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, stop);

    makeDevice("100", 12000);
    const QStringList before = deviceListing();
    stageCopyFault(fault);
    QVERIFY(!QTest::currentTestFailed());
    const QStringList staged = deviceListing();
    detect();
    // Nothing on the device is removed at detection.
    if (stop != QLatin1String("done") && fault != QLatin1String("offered name")) {
        QCOMPARE(deviceListing(), staged);
        updateMapWithFault(fault);
        QVERIFY(!QTest::currentTestFailed());
    }
    if (stop != QLatin1String("done"))
        QVERIFY(!buildReports().contains(QList<int> { 10, 0, 230101 }));

    if (fault.endsWith(QLatin1String(" at read-back")))
        detectAgainAfterReadBack(fault == QLatin1String("other device at read-back"));
    else if (stop == QLatin1String("detection"))
        detectAgainAfterDeviceChange(fault, before);
    else if (stop == QLatin1String("retry"))
        continueAfterCopyFault(fault, before, staged);
    QVERIFY(!QTest::currentTestFailed());

    verifyBothUpdatesInstalled();
    // The damaged download was fetched again, not copied.
    if (fault == QLatin1String("damaged download"))
        QVERIFY(std::any_of(server->requests().cbegin(), server->requests().cend(),
                            [this](const StandinRequest &request) {
                                return request.path == pathOf(QStringLiteral("geo_map"), -1);
                            }));
}

// A file under the offered map's name that is no copy of its download.
QByteArray TestUpdate::installedUnderOfferedName() const
{
    return QByteArray(served(QStringLiteral("geo_map")).size() + 100000, 'o');
}

// The faults that lie on the device or in the work directory before the
// detection: a copy so far with a zeroed stretch, a damaged download beside
// a copy so far, or the installed map under the offered name, its download
// refused once.
void TestUpdate::stageCopyFault(const QString &fault)
{
    const QByteArray map = served(QStringLiteral("geo_map"));
    if (fault == QLatin1String("zeroed stretch")) {
        QVERIFY(writeFile(local(QStringLiteral("geo_map")), map));
        QByteArray lost = map.left(600000);
        lost.replace(200000, 100000, QByteArray(100000, '\0'));
        QVERIFY(writeFile(onDevice(partialMap), lost));
    } else if (fault == QLatin1String("damaged download")) {
        QByteArray damaged = map;
        damaged[900000] = char(damaged[900000] ^ 0x55);
        QVERIFY(writeFile(local(QStringLiteral("geo_map")), damaged));
        QVERIFY(writeFile(onDevice(partialMap), map.left(400000)));
    } else if (fault == QLatin1String("offered name")) {
        QFile::remove(onDevice(oldMap));
        QVERIFY(writeFile(onDevice(newMap), installedUnderOfferedName()));
        StandinMisbehaviour refusal
            = StandinMisbehaviour::ofKind(StandinMisbehaviour::HttpStatus, pathOf("geo_map", -1));
        refusal.httpStatus = 404;
        refusal.times = 1;
        server->misbehave(refusal);
    }
}

// The owner asks for the map, with the fault set for its moment: the device
// changed or removed while the map downloads, a folder under the name of the
// copy so far, or the device taken as the copy is read back.
void TestUpdate::updateMapWithFault(const QString &fault)
{
    if (fault == QLatin1String("device changed"))
        duringDownload
            = [this] { writeFile(onDevice("lumo/lumo.vx"), "ICCID=9101,IMEI=101;BUILD=12000\n"); };
    else if (fault == QLatin1String("device removed"))
        duringDownload = [this] { QDir(devicePath).removeRecursively(); };
    else if (fault == QLatin1String("unopenable"))
        QVERIFY(QDir().mkpath(onDevice(partialMap)));
    else if (fault.endsWith(QLatin1String(" at read-back")))
        takeDeviceAtReadBack(fault == QLatin1String("other device at read-back"));
    clickToSettle("b_miseAJourGeoMap");
}

// The device taken at the read-back got nothing; put back, it is detected
// again, which takes the copy so far up, from the download still whole.
void TestUpdate::detectAgainAfterReadBack(bool otherDevice)
{
    verifyNothingWrittenAfterReadBack(otherDevice);
    QVERIFY(!QTest::currentTestFailed());
    putDeviceBack();
    server->clearRequests();
    // Another device's page offers to connect another one.
    if (otherDevice)
        clickToSettle("b_autreAppareil");
    clickToSettle("b_lancerDetection");
    QVERIFY(!downloadPaths().contains(pathOf(QStringLiteral("geo_map"), -1)));
}

// Nothing reached the other device, or the folder left behind; the device
// back, it is detected again and the owner asks for the map again.
void TestUpdate::detectAgainAfterDeviceChange(const QString &fault, const QStringList &before)
{
    if (fault == QLatin1String("device removed")) {
        QVERIFY(!QFileInfo::exists(devicePath));
        QCOMPARE(session.step, int(AwaitNoDevice));
        makeDevice("100", 12000);
    } else {
        QCOMPARE(deviceLumo->imei, QStringLiteral("101"));
        QCOMPARE(deviceListing(), before);
        QVERIFY(writeFile(onDevice("lumo/lumo.vx"), "ICCID=9100,IMEI=100;BUILD=12000\n"));
    }
    QCOMPARE(readFile(local(QStringLiteral("geo_map"))), served(QStringLiteral("geo_map")));
    detect();
    QCOMPARE(deviceListing(), before);
    clickToSettle("b_miseAJourGeoMap");
}

// "Continuer" is offered, the device as it was before the attempt (the
// installed map under the offered name, or the older one whole); the folder
// in the way removed, the owner presses it.
void TestUpdate::continueAfterCopyFault(const QString &fault, const QStringList &before,
                                        const QStringList &staged)
{
    QCOMPARE(session.step, int(AwaitRetry));
    if (fault == QLatin1String("offered name")) {
        QCOMPARE(readFile(onDevice(newMap)), installedUnderOfferedName());
        QCOMPARE(deviceListing(), staged);
    } else {
        QVERIFY(label("l_messages")
                    ->text()
                    .startsWith(
                        QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\n")));
        QCOMPARE(readFile(onDevice(oldMap)), QByteArray("old map"));
        QCOMPARE(deviceListing(), before);
        QVERIFY(QDir(onDevice(partialMap)).removeRecursively());
    }
    clickToSettle("b_continuer");
}

// The map, then the program it calls for, whole on the device in place of
// the older ones, and the map reported.
void TestUpdate::verifyBothUpdatesInstalled()
{
    QCOMPARE(readFile(onDevice(newMap)), served(QStringLiteral("geo_map")));
    QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
    QCOMPARE(deviceListing(),
             (QStringList { QStringLiteral("Qz_u_230018.tar 1000000"),
                            QStringLiteral("maps/carte-230101-fr.bin 1200000") }));
    QVERIFY(buildReports().contains(QList<int> { 10, 0, 230101 }));
    QVERIFY(label("l_messages")
                ->text()
                .startsWith(QStringLiteral("Le chargement du nouveau programme est achevé.")));
}

// As the copy starts to be read back, the device's files go, as with a card
// unmounted, which leaves its empty folder; or another device takes the
// folder.
void TestUpdate::takeDeviceAtReadBack(bool otherDevice)
{
    readBackWatch
        = connect(downloadManager, &DownloadManager::transferProgressChanged, this,
                  [this, otherDevice](const QString &caption) {
                      if (caption == QStringLiteral("Vérification de la copie sur l'appareil")) {
                          disconnect(readBackWatch);
                          setDeviceAside(otherDevice);
                      }
                  });
}

void TestUpdate::setDeviceAside(bool otherDevice)
{
    QDir(asidePath).removeRecursively();
    QVERIFY(QDir().rename(devicePath, asidePath));
    QVERIFY(QDir().mkpath(devicePath));
    for (const auto &[path, bytes] : otherDevice ? otherDeviceFiles() : DeviceFiles())
        QVERIFY(writeFile(onDevice(path), bytes));
}

// The device that went gets nothing, nor what took its place, and the
// owner is sent to the detection.
void TestUpdate::verifyNothingWrittenAfterReadBack(bool otherDevice)
{
    QCOMPARE(label("l_messages")->text(),
             QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nL'appareil est "
                            "devenu innaccessible.\nVeuillez vérifier votre connexion et relancer "
                            "la détection.\nContactez le support en cas d'échecs répétés'."));
    QVERIFY(!buildReports().contains(QList<int> { 11, 0, 230101 }));
    if (otherDevice) {
        QCOMPARE(deviceLumo->imei, QStringLiteral("101"));
        QCOMPARE(session.step, int(AwaitDevicePage));
        for (const auto &[path, bytes] : otherDeviceFiles())
            QCOMPARE(readFile(onDevice(path)), bytes);
        QCOMPARE(deviceListing(),
                 (QStringList { QStringLiteral("Qz_u_12000.tar 22"),
                                QStringLiteral("maps/carte-12000-fr.bin 18") }));
    } else {
        QCOMPARE(session.step, int(AwaitNoDevice));
        QCOMPARE(widget<QStackedWidget>("pageWizard")->currentWidget(),
                 widget<QWidget>("page_detection"));
        QVERIFY(
            QDir(devicePath)
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
    QCOMPARE(readFile(local(QStringLiteral("geo_map"))), served(QStringLiteral("geo_map")));
}

void TestUpdate::putDeviceBack()
{
    QVERIFY(QDir(devicePath).removeRecursively());
    QVERIFY(QDir().rename(asidePath, devicePath));
}

// The manager itself, killed while it copies the program onto a slow card
// (its pauses leave time to look): the device keeps its program whole
// beside the copy so far, and a manager started again completes the update.
void TestUpdate::managerKilledDuringCopy()
{
    makeDevice("102", 1258);
    QFile::remove(onDevice(oldProgram));
    QVERIFY(writeFile(onDevice("Qz_u_1258.tar"), "old program"));
    const QString otherHome = homePath + QStringLiteral("-killed");
    QDir(otherHome).removeRecursively();
    QVERIFY(writeFile(otherHome + QStringLiteral("/kestrane/services.ini"),
                      "web_service_host=" + server->hostAndPort().toUtf8()
                          + "\ndrive_roots=" + devicePath.toUtf8() + "\n"));
    QProcess manager;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), otherHome);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=false"));
    manager.setProcessEnvironment(environment);
    manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    manager.start(QStringLiteral(KESTRANE_MANAGER_PATH), QStringList());
    QVERIFY(manager.waitForStarted());
    const QString partial = onDevice("Qz_u_230018.tar.part");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() >= 400000, 30000);
    manager.kill();
    QVERIFY(manager.waitForFinished());

    const QByteArray program = served(QStringLiteral("program"));
    const QByteArray copied = readFile(partial);
    QVERIFY(copied.size() < program.size() && copied.size() % 200000 == 0);
    QVERIFY(program.startsWith(copied));
    QCOMPARE(deviceListing(),
             (QStringList { QStringLiteral("Qz_u_1258.tar 11"),
                            QStringLiteral("Qz_u_230018.tar.part %1").arg(copied.size()),
                            QStringLiteral("maps/carte-12000-fr.bin 7") }));
    QVERIFY(!buildReports().contains(QList<int> { 12, 230018, 0 }));

    // Started again on the same files: the download it finds is checked, and
    // the slow card's copy starts over (here without its pauses).
    QVERIFY(QFile::copy(otherHome + QStringLiteral("/kestrane/Qz_u_230018.tar"),
                        local(QStringLiteral("program"))));
    const auto sleep = downloadManager->sleepFunction;
    downloadManager->sleepFunction = [](int) {};
    detect();
    downloadManager->sleepFunction = sleep;
    QCOMPARE(readFile(onDevice(newProgram)), program);
    QCOMPARE(deviceListing(),
             (QStringList { QStringLiteral("Qz_u_230018.tar 1000000"),
                            QStringLiteral("maps/carte-12000-fr.bin 7") }));
    QVERIFY(buildReports().contains(QList<int> { 12, 230018, 0 }));
    QDir(otherHome).removeRecursively();
}

void TestUpdate::copyFoundWholeIsCompleted_data()
{
    // The identity file's program build, and the device's files: "path=what",
    // what being "older" (an installed version), "served" (the offered file,
    // whole), "damaged" (of the offered size, one byte wrong) or "leftover"
    // (a partial copy).
    QTest::addColumn<int>("build");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<QList<QList<int>>>("reports");
    QTest::addColumn<QString>("message");
    // The copy found damaged is fetched and copied again after "Continuer".
    QTest::addColumn<bool>("damaged");
    // What is downloaded meanwhile: nothing, "geo_map" or "program".
    QTest::addColumn<QString>("downloaded");
    // A file on the device that cannot be removed until "Continuer", or none.
    QTest::addColumn<QString>("pinned");

    const QString program = QStringLiteral("Qz_u_230018.tar=served");
    const QString map = QStringLiteral("maps/carte-230101-fr.bin=served");
    const QString olderMap = QStringLiteral("maps/carte-12000-fr.bin=older");
    const QStringList upToDate { QStringLiteral("Qz_u_230018.tar 1000000"),
                                 QStringLiteral("maps/carte-230101-fr.bin 1200000") };
    const QList<QList<int>> mapReport { { 10, 0, 230101 } };
    const QList<QList<int>> programReport { { 10, 230018, 0 } };
    const QString mapDone = QStringLiteral("Le chargement de la cartographie est achevé.\n"
                                           "Ejectez et déconnectez votre appareil sans "
                                           "l'éteindre.\n");
    const QString programDone = QStringLiteral("Le chargement du nouveau programme est achevé.\n");
    const QString none;
    const QString olderPackage = QStringLiteral("Qz_u_12000.tar=older");
    const QStringList programUpdated { QStringLiteral("Qz_u_230018.tar 1000000"),
                                       QStringLiteral("maps/carte-12000-fr.bin 5") };
    QTest::newRow("the map beside the older map")
        << 230018 << QStringList { program, olderMap, map } << upToDate << mapReport << mapDone
        << false << none << none;
    QTest::newRow("the map beside a map without a build")
        << 230018 << QStringList { program, QStringLiteral("maps/old.bin=older"), map } << upToDate
        << mapReport << mapDone << false << none << none;
    QTest::newRow("the map beside partial copies of its kind, one of them hidden")
        << 230018
        << QStringList { program, map, QStringLiteral("maps/carte-12000-fr.bin.part=leftover"),
                         QStringLiteral("maps/._carte-230101-fr.bin.part=leftover") }
        << upToDate << mapReport << mapDone << false << none << none;
    // As after the map's copy, the program's update available comes next.
    QTest::newRow("the map beside the older map, the program older")
        << 12000 << QStringList { olderPackage, olderMap, map } << upToDate
        << mapReport + programReport << programDone << false << "program" << none;
    QTest::newRow("the program beside the older package")
        << 12000 << QStringList { olderPackage, program, olderMap } << programUpdated
        << programReport << programDone << false << none << none;
    QTest::newRow("the map damaged beside the older map, no download")
        << 230018
        << QStringList { program, olderMap, QStringLiteral("maps/carte-230101-fr.bin=damaged") }
        << upToDate << mapReport << mapDone << true << "geo_map" << none;
    QTest::newRow("the map beside a map without a build that cannot be removed")
        << 230018 << QStringList { program, QStringLiteral("maps/old.bin=older"), map } << upToDate
        << mapReport << mapDone << false << none << "maps/old.bin";
    QTest::newRow("the program beside the older package that cannot be removed")
        << 12000 << QStringList { olderPackage, program, olderMap } << programUpdated
        << programReport << programDone << false << none << "Qz_u_12000.tar";
}

// A manager stopped between the rename of a copy and the removal of the
// older version leaves the offered file whole under its name: the next
// detection has the update end as a copy does, without a click. The older
// version and the leftovers go, the services are told the new build, the
// owner has the instructions; detected again, the device is left as it is.
void TestUpdate::copyFoundWholeIsCompleted()
{
    QFETCH(int, build);
    QFETCH(QStringList, files);
    QFETCH(QStringList, listing);
    QFETCH(QList<QList<int>>, reports);
    QFETCH(QString, message);
    QFETCH(bool, damaged);
    QFETCH(QString, downloaded);
    QFETCH(QString, pinned);

    QDir(devicePath).removeRecursively();
    QVERIFY(writeFile(onDevice("lumo/lumo.vx"),
                      "ICCID=9100,IMEI=100;BUILD=" + QByteArray::number(build) + "\n"));
    for (const QString &file : std::as_const(files)) {
        const QString path = file.section(QLatin1Char('='), 0, 0);
        const QString what = file.section(QLatin1Char('='), 1);
        const QString name = path.startsWith(QLatin1String("maps/")) ? QStringLiteral("geo_map")
                                                                     : QStringLiteral("program");
        QByteArray bytes = what == QLatin1String("older") ? QByteArray("older") : served(name);
        if (what == QLatin1String("damaged"))
            bytes[654321] = char(bytes[654321] ^ 0x55);
        else if (what == QLatin1String("leftover"))
            bytes = bytes.left(400000);
        QVERIFY(writeFile(devicePath + QLatin1Char('/') + path, bytes));
    }
    server->clearRequests();
    testsupport::PinnedFile pin;
    if (!pinned.isEmpty() && !pin.pin(devicePath + QLatin1Char('/') + pinned))
        QSKIP("needs a bind mount (root)");
    detect();

    if (!pinned.isEmpty()) {
        // Told at each detection, and not reported, until the older version
        // is gone; then "Continuer" removes it and the update ends.
        verifyOlderVersionKept(devicePath + QLatin1Char('/') + pinned, reports);
        if (QTest::currentTestFailed())
            return;
        detect();
        verifyOlderVersionKept(devicePath + QLatin1Char('/') + pinned, reports);
        if (QTest::currentTestFailed())
            return;
        pin.unpin();
        clickToSettle("b_continuer");
    }
    if (damaged) {
        QCOMPARE(session.step, int(AwaitRetry));
        QVERIFY(label("l_messages")
                    ->text()
                    .startsWith(
                        QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\n")));
        for (const QList<int> &report : std::as_const(reports))
            QVERIFY(!buildReports().contains(report));
        clickToSettle("b_continuer");
    }
    QCOMPARE(deviceListing(), listing);
    for (const QString &file : std::as_const(listing)) {
        const QString path = file.section(QLatin1Char(' '), 0, 0);
        QCOMPARE(readFile(devicePath + QLatin1Char('/') + path),
                 path.startsWith(QLatin1String("maps/carte-12000")) ? QByteArray("older")
                     : path.startsWith(QLatin1String("maps/"))      ? served("geo_map")
                                                                    : served("program"));
    }
    for (const QList<int> &report : std::as_const(reports))
        QCOMPARE(buildReports().count(report), 1);
    QVERIFY2(label("l_messages")->text().startsWith(message),
             qPrintable(label("l_messages")->text()));
    QStringList paths;
    if (downloaded == QLatin1String("geo_map"))
        paths.append(pathOf(downloaded, -1));
    for (int part = 0; downloaded == QLatin1String("program") && part < 10; ++part)
        paths.append(pathOf(downloaded, part));
    QCOMPARE(downloadPaths(), paths);

    server->clearRequests();
    detect();
    QCOMPARE(deviceListing(), listing);
    QVERIFY(downloadPaths().isEmpty());
}

// The new version is whole under its name, the older one beside it; the
// owner reads which file stays, and the build is not reported.
void TestUpdate::verifyOlderVersionKept(const QString &older, const QList<QList<int>> &notReported)
{
    QCOMPARE(session.step, int(AwaitRetry));
    QCOMPARE(label("l_messages")->text(),
             QStringLiteral("La nouvelle version est copiée sur l'appareil, mais l'ancienne "
                            "version n'a pas pu être supprimée :\n%1\nVous pouvez ré-exécuter "
                            "l'opération en cliquant sur 'continuer'.\nContactez le support en "
                            "cas d'échecs répétés'")
                 .arg(older));
    QCOMPARE(readFile(older), QByteArray("older"));
    for (const QList<int> &report : notReported)
        QVERIFY(!buildReports().contains(report));
}

void TestUpdate::buildReportRefused_data()
{
    QTest::addColumn<StandinMisbehaviour>("refusal");

    StandinMisbehaviour unreachable = StandinMisbehaviour::ofKind(StandinMisbehaviour::HttpStatus,
                                                                  QStringLiteral("SetBuildNumber"));
    QTest::newRow("services unreachable") << unreachable;
    QTest::newRow("internal error") << StandinMisbehaviour::applicationError(
        QStringLiteral("SetBuildNumber"),
        { QStringLiteral("INTERNAL_12"), QStringLiteral("Erreur interne"), {}, {} });
    QTest::newRow("refused") << StandinMisbehaviour::applicationError(
        QStringLiteral("SetBuildNumber"),
        { QStringLiteral("E_40"), QStringLiteral("Refusé"), {}, {} });
}

// The update is on the device whatever the services answer to its report:
// the owner keeps the instructions, and the next detection reports again.
void TestUpdate::buildReportRefused()
{
    QFETCH(StandinMisbehaviour, refusal);

    makeDevice("103", 12000);
    detect();
    server->misbehave(refusal);
    server->clearRequests();
    clickToSettle("b_miseAJourGeoMap");

    QCOMPARE(readFile(onDevice(newMap)), served(QStringLiteral("geo_map")));
    QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
    QCOMPARE(buildReports(), (QList<QList<int>> { { 13, 0, 230101 }, { 13, 230018, 0 } }));
    QVERIFY2(label("l_messages")
                 ->text()
                 .startsWith(QStringLiteral("Le chargement du nouveau programme est achevé.")),
             qPrintable(label("l_messages")->text()));
    QCOMPARE(session.step, int(AwaitUnidentified));
    QVERIFY(button("b_lancerDetection")->isEnabled());

    server->clearMisbehaviours();
    server->clearRequests();
    detect();
    QVERIFY(buildReports().contains(QList<int> { 13, 0, 230101 }));
}

void TestUpdate::twoStepUpdate_data()
{
    // The package's first answer: none for a fault-free one.
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("reason");

    QTest::newRow("package served") << -1 << QString();
    QTest::newRow("package refused once") << int(StandinMisbehaviour::HttpStatus) << QString();
    QTest::newRow("package cut once, without a length")
        << int(StandinMisbehaviour::CutConnection)
        << QStringLiteral("le serveur n'a pas annoncé la longueur du fichier");
}

// A device on program build 1259 first receives the two-step package, then
// the new program once the owner has reconnected it.
void TestUpdate::twoStepUpdate()
{
    QFETCH(int, fault);
    QFETCH(QString, reason);

    makeDevice("100", 1259);
    QFile::remove(onDevice(oldProgram));
    QVERIFY(writeFile(onDevice("Qz_u_1259.tar"), "old program"));
    detect();
    QCOMPARE(programResource->updateStatus, int(StatusUpdateAvailable));
    QCOMPARE(mapResource->updateStatus, int(StatusBlocked));
    if (fault >= 0) {
        StandinMisbehaviour first = StandinMisbehaviour::ofKind(
            StandinMisbehaviour::Kind(fault), QStringLiteral("/Qz_e_appstop.tar"));
        first.times = 1;
        first.contentLength = false;
        first.cutAfter = 4000;
        server->misbehave(first);
    }
    button("b_miseAJourProgram")->click();
    if (fault >= 0) {
        // Nothing is written; "Continuer" fetches the package again.
        QTRY_VERIFY(settled());
        QCOMPARE(session.step, int(AwaitRetry));
        QVERIFY(!QFile::exists(onDevice("Qz_e_appstop.tar")));
        QVERIFY2(
            label("l_messages")
                ->text()
                .startsWith(QStringLiteral("Erreur fatale durant le téléchargement:\n ") + reason),
            qPrintable(label("l_messages")->text()));
        button("b_continuer")->click();
    }
    // The instructions wait for the owner, holding the workflow.
    QTRY_VERIFY(button("b_continuer")->isEnabled());
    QCOMPARE(session.step, int(UpdateTwoStepInstructions));
    QCOMPARE(session.pendingRequest, 1);
    QCOMPARE(readFile(onDevice("Qz_e_appstop.tar")), *server->services().scenario().appStopPackage);
    QCOMPARE(widget<QStackedWidget>("pageWizard")->currentWidget(), widget<QWidget>("page_texte"));

    clickToSettle("b_continuer");
    QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
    QVERIFY(!QFile::exists(onDevice("Qz_u_1259.tar")));
    QCOMPARE(programResource->updateStatus, int(StatusPendingOnDevice));
}

void TestUpdate::certificateDownload_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("contentLength");

    const int page = StandinMisbehaviour::NotXml;
    QTest::newRow("missing page") << int(StandinMisbehaviour::HttpStatus) << 404 << QByteArray()
                                  << true;
    QTest::newRow("a maintenance page with status 200")
        << page << 200 << QByteArray("<html><body>Maintenance</body></html>") << true;
    QTest::newRow("empty, with status 200") << page << 200 << QByteArray() << true;
    QTest::newRow("cut without a length")
        << int(StandinMisbehaviour::CutConnection) << 200 << QByteArray() << false;
}

// The certificate of an up-to-date device: a first failure leaves the file
// as it was (none here) and the button offered, so that the next detection
// offers the download again; a second press saves it.
void TestUpdate::certificateDownload()
{
    QFETCH(int, kind);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, contentLength);

    makeDevice("101", 230018);
    QFile::remove(onDevice(oldProgram));
    QFile::remove(onDevice(oldMap));
    QVERIFY(writeFile(onDevice(newProgram), served(QStringLiteral("program"))));
    QVERIFY(writeFile(onDevice(newMap), served(QStringLiteral("geo_map"))));
    detect();
    QCOMPARE(widget<QStackedWidget>("pageWizard")->currentWidget(),
             widget<QWidget>("page_certificate"));
    const QString certificate = workPath + QStringLiteral("/KESTRANE-veldrin-certificat-4522.pdf");
    StandinMisbehaviour first = StandinMisbehaviour::ofKind(StandinMisbehaviour::Kind(kind),
                                                            StandinServices::certificatePath(4522));
    first.httpStatus = status;
    first.body = body;
    first.contentLength = contentLength;
    first.cutAfter = 300;
    first.times = 1;
    server->misbehave(first);

    clickToSettle("b_downloadCertificate");
    QVERIFY(!QFile::exists(certificate));
    QVERIFY(label("l_messages")
                ->text()
                .startsWith(QStringLiteral("Erreur durant le téléchargement du certificat")));
    QVERIFY(button("b_openCertificate")->isHidden());
    QCOMPARE(deviceLumo->certificateState, int(CertificateToDownload));
    detect();
    QCOMPARE(deviceLumo->certificateState, int(CertificateToDownload));
    QCOMPARE(widget<QStackedWidget>("pageWizard")->currentWidget(),
             widget<QWidget>("page_certificate"));

    clickToSettle("b_downloadCertificate");
    QVERIFY(readFile(certificate).startsWith("%PDF-"));
    QCOMPARE(deviceLumo->certificateState, int(CertificatePresent));
    QVERIFY(!button("b_openCertificate")->isHidden());
    QVERIFY(button("b_openCertificate")->isEnabled());
    QVERIFY(!button("b_downloadCertificate")->isEnabled());
    QVERIFY(label("l_messages")
                ->text()
                .startsWith(QStringLiteral("Votre certificat a été téléchargé dans le dossier ")));
}

// A click that reaches the detection button whatever its state, as one
// queued before it was disabled would: it arrives when events next run.
// Gives the phase the workflow is in right after it.
void TestUpdate::pressRedetectionAnyway(int *phaseAfterClick)
{
    QPushButton *redetect = button("b_lancerDetection");
    QMetaObject::invokeMethod(
        redetect,
        [redetect, phaseAfterClick] {
            Q_EMIT redetect->clicked();
            *phaseAfterClick = session.phase;
        },
        Qt::QueuedConnection);
}

void TestUpdate::redetectionWaitsForTheUpdate_data()
{
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<bool>("duringCopy");

    // The device cannot be identified: its program update starts at once,
    // with the detection offered again.
    QTest::newRow("mandatory program update: download") << true << false;
    QTest::newRow("mandatory program update: copy") << true << true;
    // A program update offers the detection again; the map follows.
    QTest::newRow("map after a program update: download") << false << false;
    QTest::newRow("map after a program update: copy") << false << true;
}

// "Relancer la détection" is not offered while a download or a copy runs,
// and a click that reaches it all the same leaves the update to complete.
void TestUpdate::redetectionWaitsForTheUpdate()
{
    QFETCH(bool, mandatory);
    QFETCH(bool, duringCopy);

    const QString name = mandatory ? QStringLiteral("program") : QStringLiteral("geo_map");
    const QString heldPath = mandatory ? pathOf(name, 3) : pathOf(name, -1);
    QPushButton *redetect = button("b_lancerDetection");
    if (!mandatory) {
        makeDevice("100", 12000);
        detect();
        clickToSettle("b_miseAJourProgram");
        QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
        QVERIFY(redetect->isEnabled());
        server->clearRequests();
    } else {
        makeUnidentifiedDevice();
    }

    int phaseAfterClick = -1;
    bool enabledDuringCopy = false;
    QMetaObject::Connection copyWatch;
    if (duringCopy) {
        copyWatch
            = connect(widget<QProgressBar>("pb_telechargement"), &QProgressBar::valueChanged, this,
                      [&](int value) {
                          const bool copying = session.phase == PhaseUpdate
                              && (session.step == UpdateCopy || session.step == UpdateResumeCopy);
                          if (!copying || value < 40 || phaseAfterClick != -1)
                              return;
                          enabledDuringCopy = redetect->isEnabled();
                          pressRedetectionAnyway(&phaseAfterClick);
                      });
    } else {
        StandinMisbehaviour hold = StandinMisbehaviour::ofKind(StandinMisbehaviour::Hold, heldPath);
        hold.times = 1;
        server->misbehave(hold);
    }

    if (mandatory)
        QVERIFY(QMetaObject::invokeMethod(deviceManager->workflow, "detecter"));
    else
        button("b_miseAJourGeoMap")->click();
    if (!duringCopy) {
        QTRY_VERIFY(downloadPaths().contains(heldPath));
        QCOMPARE(session.phase, int(PhaseUpdate));
        QCOMPARE(session.pendingRequest, 1);
        QVERIFY(!redetect->isEnabled());
        const int stepBefore = session.step;
        pressRedetectionAnyway(&phaseAfterClick);
        QTRY_VERIFY(phaseAfterClick != -1);
        QCOMPARE(session.step, stepBefore);
        QCOMPARE(session.pendingRequest, 1);
        server->releaseHeldAnswers();
    }
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
    disconnect(copyWatch);
    QVERIFY(!enabledDuringCopy);
    QCOMPARE(phaseAfterClick, int(PhaseUpdate));

    if (mandatory) {
        QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
        QCOMPARE(programResource->updateStatus, int(StatusPendingOnDevice));
        QVERIFY2(label("l_messages")
                     ->text()
                     .startsWith(QStringLiteral("Le chargement du nouveau programme est achevé "
                                                "et votre appareil est conforme.\n")),
                 qPrintable(label("l_messages")->text()));
    } else {
        QCOMPARE(readFile(onDevice(newMap)), served(QStringLiteral("geo_map")));
        QVERIFY(!QFile::exists(onDevice(oldMap)));
        QVERIFY2(label("l_messages")
                     ->text()
                     .startsWith(QStringLiteral("Le chargement de la cartographie est achevé.\n")),
                 qPrintable(label("l_messages")->text()));
    }
    // Each part was asked for once: nothing started the download again.
    QStringList expected;
    for (int part = 0; part < (mandatory ? 10 : 0); ++part)
        expected.append(pathOf(name, part));
    if (!mandatory)
        expected.append(pathOf(name, -1));
    QCOMPARE(downloadPaths(), expected);
    // Offered again once the update has ended.
    QVERIFY(redetect->isEnabled());
    QCOMPARE(redetect->text(), QStringLiteral("Relancer la détection"));
}

// Each button of the window, offered or not.
QMap<QString, bool> TestUpdate::buttonsOffered() const
{
    QMap<QString, bool> offered;
    for (const QPushButton *button : deviceManager->findChildren<QPushButton *>())
        offered.insert(button->objectName(), button->isEnabled() && !button->isHidden());
    return offered;
}

void TestUpdate::windowHeldWhileFilesAreHashed_data()
{
    // What is there before: complete downloads, or the program copied by an
    // earlier update (the device still runs the older one); the button
    // pressed then, or none for a detection; the position of the workflow
    // while the file is checked, and the widgets not offered meanwhile.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("held");

    const QStringList updateButtons { "b_miseAJourProgram", "b_miseAJourGeoMap" };
    const QStringList updateScreen = updateButtons + QStringList { "b_quitter", "b_autreAppareil" };
    QTest::newRow("detection: complete downloads in the work directory")
        << "downloads" << QString() << int(PhaseDetection) << int(DetectionCheckVersions)
        << QStringList { "centralWidget" } + updateButtons;
    QTest::newRow("selection: the program copied earlier, found whole on the device")
        << "program copied" << QString() << int(PhaseUpdate) << int(UpdateSelect) << updateScreen;
    QTest::newRow("selection: the program's complete download, at the owner's click")
        << "program downloaded"
        << "b_miseAJourProgram" << int(PhaseUpdate) << int(UpdateSelect) << updateScreen;
    // The map's end gives the update buttons back before the program's turn.
    QTest::newRow("selection: the program's complete download, after the map")
        << "program downloaded"
        << "b_miseAJourGeoMap" << int(PhaseUpdate) << int(UpdateSelect) << updateScreen;
}

// A large file checked against its digest lets the window's events run,
// the workflow held; meanwhile nothing that could start other work is
// offered to the owner, and all is given back afterwards. At that position
// events run only while a file is hashed, or while a reply is awaited.
void TestUpdate::windowHeldWhileFilesAreHashed()
{
    QFETCH(QString, before);
    QFETCH(QString, pressed);
    QFETCH(int, phase);
    QFETCH(int, step);
    QFETCH(QStringList, held);

    makeDevice("100", 12000);
    detect();
    const QMap<QString, bool> offeredAfterDetection = buttonsOffered();
    stageFilesToCheck(before);
    QVERIFY(!QTest::currentTestFailed());
    server->clearRequests();

    const HeldSamples samples = sampleWhileAt(phase, step, held, [&] {
        if (pressed.isEmpty())
            detect();
        else
            clickToSettle(qPrintable(pressed));
    });
    QVERIFY(!samples.offered.isEmpty());
    for (const QStringList &offered : std::as_const(samples.offered))
        QVERIFY2(offered.isEmpty(), qPrintable(offered.join(QLatin1Char(' '))));
    for (int holds : std::as_const(samples.holds))
        QVERIFY(holds >= 1);
    verifyGivenBack(before, pressed, offeredAfterDetection);
}

// The files to check once the device was detected: complete downloads in
// the work directory, detected again where no detection comes next, or the
// program copied by an earlier update.
void TestUpdate::stageFilesToCheck(const QString &before)
{
    const QByteArray program = served(QStringLiteral("program"));
    if (before == QLatin1String("program copied")) {
        clickToSettle("b_miseAJourProgram");
        QCOMPARE(readFile(onDevice(newProgram)), program);
        return;
    }
    QVERIFY(writeFile(local(QStringLiteral("program")), program));
    if (before == QLatin1String("downloads"))
        QVERIFY(writeFile(local(QStringLiteral("geo_map")), served(QStringLiteral("geo_map"))));
    else
        detect();
}

// Runs the action, looking at every turn of the event loop that finds the
// workflow at that position and not waiting for a reply.
HeldSamples TestUpdate::sampleWhileAt(int phase, int step, const QStringList &held,
                                      const std::function<void()> &action)
{
    HeldSamples samples;
    QTimer sampler;
    sampler.setInterval(0);
    connect(&sampler, &QTimer::timeout, this, [&] {
        // The workflow is not held while it waits for a reply.
        const bool awaitingReply = session.pendingRequest == 0 && adminServer->soapRequests != 0;
        if (!session.isAt(phase, step) || awaitingReply)
            return;
        QStringList offered;
        for (const QString &name : held) {
            if (widget<QWidget>(qPrintable(name))->isEnabled())
                offered.append(name);
        }
        samples.offered.append(offered);
        samples.holds.append(session.pendingRequest);
    });
    sampler.start();
    action();
    sampler.stop();
    return samples;
}

// Given back; the files checked were found right and nothing is fetched
// again but the map.
void TestUpdate::verifyGivenBack(const QString &before, const QString &pressed,
                                 const QMap<QString, bool> &offeredAfterDetection)
{
    const QByteArray program = served(QStringLiteral("program"));
    const QByteArray map = served(QStringLiteral("geo_map"));
    QVERIFY(widget<QWidget>("centralWidget")->isEnabled());
    const bool mapUpdated = pressed == QLatin1String("b_miseAJourGeoMap");
    QCOMPARE(downloadPaths(),
             mapUpdated ? QStringList { pathOf(QStringLiteral("geo_map"), -1) } : QStringList());
    if (before == QLatin1String("downloads")) {
        QCOMPARE(buttonsOffered(), offeredAfterDetection);
        QCOMPARE(readFile(local(QStringLiteral("program"))), program);
        QCOMPARE(readFile(local(QStringLiteral("geo_map"))), map);
        return;
    }
    QCOMPARE(readFile(onDevice(newProgram)), program);
    QCOMPARE(readFile(onDevice(newMap)), mapUpdated ? map : QByteArray());
    QCOMPARE(buttonsOffered().value(QStringLiteral("b_miseAJourGeoMap")), !mapUpdated);
}

// After the map, the program's turn waits at the selection for the answer to
// the map's build report, with the update buttons that the map's end gave
// back: a press there adds no update, and the updates end as they would
// have.
void TestUpdate::updatePressWhileTheUpdatesRun()
{
    makeDevice("100", 12000);
    detect();
    StandinMisbehaviour hold
        = StandinMisbehaviour::ofKind(StandinMisbehaviour::Hold, QStringLiteral("SetBuildNumber"));
    hold.times = 1;
    server->misbehave(hold);
    button("b_miseAJourGeoMap")->click();
    QTRY_VERIFY_WITH_TIMEOUT(buildReports().contains(QList<int> { 10, 0, 230101 }), 10000);
    QVERIFY(session.isAt(PhaseUpdate, UpdateSelect));
    for (const char *name : { "b_miseAJourProgram", "b_miseAJourGeoMap" }) {
        if (button(name)->isEnabled())
            button(name)->click();
    }
    server->releaseHeldAnswers();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);

    QCOMPARE(readFile(onDevice(newProgram)), served(QStringLiteral("program")));
    QCOMPARE(readFile(onDevice(newMap)), served(QStringLiteral("geo_map")));
    QCOMPARE(session.step, int(AwaitUnidentified));
    QCOMPARE(session.pendingUpdates, 0);
    QCOMPARE(buildReports().count(QList<int> { 10, 0, 230101 }), 1);
}

KESTRANE_TEST_MAIN(QApplication, TestUpdate)

#include "tst_update.moc"
