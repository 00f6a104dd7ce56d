// The manager's self-update from start to end, through the real window,
// workflow and download engine, against the stand-in services on loopback:
// the out-of-date notice, the button, the download of the stand-in's newer
// manager (whole or in parts) into the application's directory, its digest,
// its detached start and the end of this manager's event loop; and what
// happens when any of it cannot be done.

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

#include "ManagerVersion.h"
#include "app/DeviceManager.h"
#include "app/Startup.h"
#include "app/WorkDirectoryLock.h"
#include "app/Workflow.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "standin/StandinServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"
#include "tests/support/WindowTestSupport.h"

namespace {

using testsupport::readFile;
using testsupport::writeFile;
using windowtest::loopLines;

const char *const serverFileName = "KestraneLumoManager";
const char *const outOfDate = "Cette version d'KestraneLumoManager n'est pas à jour.\n";
const char *const useTheButton
    = "Veuillez la mettre à jour à l'aide du bouton \"Télécharger la dernière version\"";
const char *const cannotDownload = "La dernière version ne peut pas être téléchargée pour le "
                                   "moment, veuillez réessayer ultérieurement";
const char *const cannotSave = "Le fichier à télécharger ne peut pas être sauvé sur votre "
                               "ordinateur";
const char *const cannotSaveForResume = "Le fichier à télécharger ne peut pas être sauvé\nsur "
                                        "votre ordinateur";
// A manager that is not started leaves the event loop running: it is ended
// then, with another code.
const int notEndedMs = 30000;
const int notEndedCode = 1;

// The stand-in's newer manager: started, it leaves "<its path>.started".
const QByteArray &fakeManager()
{
    static const QByteArray bytes = readFile(QStringLiteral(KESTRANE_FAKE_MANAGER));
    return bytes;
}

// Three parts, the last one shorter.
int threePartSize()
{
    return int(fakeManager().size() / 3 + 1);
}

} // namespace

class TestSelfUpdateRoad : public QObject
{
    Q_OBJECT
public:
    explicit TestSelfUpdateRoad(const testsupport::TemporaryHome &folders);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void selfUpdate_data();
    void selfUpdate();
    void managerDownloadShowsItsProgress();
    void continueFetchesTheManagerAgain_data();
    void continueFetchesTheManagerAgain();
    void applicationDirectoryNotWritable_data();
    void applicationDirectoryNotWritable();
    void refusedFileNameOffersNoDownload_data();
    void refusedFileNameOffersNoDownload();

private:
    QPushButton *button(const char *name) const
    {
        return windowtest::formWidget<QPushButton>(name);
    }
    QString messageText() const { return windowtest::formWidget<QLabel>("l_messages")->text(); }

    bool serve(int partSize, const QString &fileName = QLatin1String(serverFileName));
    void spoil(StandinMisbehaviour::Kind kind, const QString &path, int times);
    void startUpOutOfDate();
    int clickUntilEventLoopEnds(const char *name);
    int runUntilEventLoopEnds(const std::function<void()> &action);
    void expectManagerStarted();
    void expectRetryOffered(const QString &message);
    QString installerPath() const;
    QString managerPath(int partSize, int part) const;
    QStringList managerRequests() const;
    QStringList expectedRequests(int partSize, int firstPart) const;
    void removeInstaller();

    QString homePath;
    QString devicePath;
    QString applicationDir;
    quint16 port = 0;
    std::unique_ptr<StandinServer> server;
};

TestSelfUpdateRoad::TestSelfUpdateRoad(const testsupport::TemporaryHome &folders)
    : homePath(folders.home())
    , devicePath(folders.device())
{
}

void TestSelfUpdateRoad::initTestCase()
{
    windowtest::catchLoopLines();
    QVERIFY(fakeManager().size() > 3);
    QVERIFY(serve(0));
    QVERIFY(writeFile(homePath + QStringLiteral("/kestrane/services.ini"),
                      "web_service_host=" + server->hostAndPort().toUtf8()
                          + "\ndrive_roots=" + devicePath.toUtf8() + "\n"));
    QVERIFY(Startup::enterWorkDirectory());
    Startup::createProcessObjects();
    Startup::startWorkflow(qApp);
    QTRY_VERIFY(windowtest::workflowSettled());
    // The test's own folder, as the running manager's.
    applicationDir = os->applicationDir;
    QCOMPARE(applicationDir, QCoreApplication::applicationDirPath());
}

void TestSelfUpdateRoad::init()
{
    QTRY_VERIFY(windowtest::workflowSettled());
    removeInstaller();
    loopLines.clear();
}

void TestSelfUpdateRoad::cleanup()
{
    os->applicationDir = applicationDir;
    removeInstaller();
}

void TestSelfUpdateRoad::cleanupTestCase()
{
    removeInstaller();
}

// The installer and its start mark, in the application's directory.
void TestSelfUpdateRoad::removeInstaller()
{
    QFile::remove(installerPath());
    QFile::remove(installerPath() + QStringLiteral(".started"));
}

QString TestSelfUpdateRoad::installerPath() const
{
    return applicationDir + QLatin1Char('/') + QLatin1String(serverFileName)
        + QStringLiteral("_%1").arg(KESTRANE_MANAGER_BUILD + 1);
}

// The stand-in, on the same port each time, offers the fake manager as a
// newer "kxm" of type "p": whole, or in parts of this size.
bool TestSelfUpdateRoad::serve(int partSize, const QString &fileName)
{
    QJsonObject manager { { "resource_name", "kxm" },
                          { "resource_type", "p" },
                          { "build_number", KESTRANE_MANAGER_BUILD + 1 },
                          { "file_name", fileName },
                          { "file", QJsonObject { { "source", KESTRANE_FAKE_MANAGER } } } };
    if (partSize > 0)
        manager.insert(QStringLiteral("part_size"), partSize);
    // The device's items too, as the real services describe them.
    const QJsonObject program { { "resource_name", "program" },
                                { "build_number", 230018 },
                                { "file_name", "Qz_u_230018.tar" },
                                { "file", QJsonObject { { "content", "program" } } } };
    const QJsonObject map { { "resource_name", "geo_map" },
                            { "build_number", 230101 },
                            { "file_name", "carte-230101-fr.bin" },
                            { "file", QJsonObject { { "content", "map" } } } };
    const QJsonObject scenario { { "resources", QJsonArray { manager, program, map } } };
    StandinScenario loaded;
    QString error;
    if (!StandinScenario::fromJson(QJsonDocument(scenario).toJson(), homePath, &loaded, &error)) {
        qWarning().noquote() << error;
        return false;
    }
    // The earlier one gives its port back first.
    server.reset();
    server = std::make_unique<StandinServer>(loaded);
    port = server->listenLocal(port);
    return port != 0;
}

void TestSelfUpdateRoad::spoil(StandinMisbehaviour::Kind kind, const QString &path, int times)
{
    StandinMisbehaviour misbehaviour = StandinMisbehaviour::ofKind(kind, path);
    misbehaviour.times = times;
    server->misbehave(misbehaviour);
}

// Start-up's requests and first turn, as the manager makes them: the
// manager's description says it is out of date.
void TestSelfUpdateRoad::startUpOutOfDate()
{
    session.moveTo(PhaseDetection, DetectionStart);
    deviceManager->requestInitialServerData();
    deviceManager->workflow->runWorkflow();
    QTRY_VERIFY(windowtest::workflowSettled());
    QCOMPARE(session.step, int(AwaitNewManager));
    server->clearRequests();
}

// Clicks the button from inside the application's event loop, as the owner
// does, and gives the loop's exit code.
int TestSelfUpdateRoad::clickUntilEventLoopEnds(const char *name)
{
    return runUntilEventLoopEnds([this, name] { button(name)->click(); });
}

int TestSelfUpdateRoad::runUntilEventLoopEnds(const std::function<void()> &action)
{
    QTimer notEnded;
    notEnded.setSingleShot(true);
    connect(&notEnded, &QTimer::timeout, qApp, [] { QCoreApplication::exit(notEndedCode); });
    notEnded.start(notEndedMs);
    QTimer::singleShot(0, qApp, action);
    return QCoreApplication::exec();
}

// The installer holds the served bytes, was made executable and started
// without arguments, told to wait for this manager to end: the fake
// manager's mark lies next to it.
void TestSelfUpdateRoad::expectManagerStarted()
{
    QCOMPARE(kxmResource->downloadFile.fileName(), installerPath());
    QCOMPARE(readFile(installerPath()), fakeManager());
    QVERIFY(QFile::permissions(installerPath()) & QFileDevice::ExeOwner);
    const QString mark
        = QFileInfo(installerPath()).canonicalFilePath() + QStringLiteral(".started");
    QTRY_VERIFY(QFile::exists(mark));
    const QList<QByteArray> lines = readFile(mark).split('\n');
    QVERIFY(lines.contains(QByteArray(WorkDirectoryLock::handOverVariable) + "=1"));
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDevicePage));
}

// Step 901, then the wait for "Continuer" with nothing started.
void TestSelfUpdateRoad::expectRetryOffered(const QString &message)
{
    QTRY_VERIFY(windowtest::workflowSettled());
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 3 step 901 pendingRequest 0 soaprequests 0")));
    QCOMPARE(session.step, int(AwaitRetry));
    QVERIFY2(messageText().startsWith(message), qPrintable(messageText()));
    QVERIFY(!button("b_continuer")->isHidden());
    QVERIFY(button("b_continuer")->isEnabled());
    QVERIFY(!QFile::exists(installerPath() + QStringLiteral(".started")));
    QVERIFY(!(QFile::permissions(installerPath()) & QFileDevice::ExeOwner));
}

QString TestSelfUpdateRoad::managerPath(int partSize, int part) const
{
    const QString folder = QStringLiteral("/files/kxm/p");
    if (partSize <= 0)
        return folder + QLatin1Char('/') + QLatin1String(serverFileName);
    return DownloadManager::partAddress(folder + QStringLiteral("/parts"), part);
}

// The downloads the stand-in was asked for since start-up.
QStringList TestSelfUpdateRoad::managerRequests() const
{
    QStringList paths;
    for (const StandinRequest &request : server->requests()) {
        if (request.httpMethod == "GET")
            paths.append(request.path);
    }
    return paths;
}

QStringList TestSelfUpdateRoad::expectedRequests(int partSize, int firstPart) const
{
    if (partSize <= 0)
        return { managerPath(0, 0) };
    QStringList paths;
    const int parts = int((fakeManager().size() + partSize - 1) / partSize);
    for (int part = firstPart; part < parts; ++part)
        paths.append(managerPath(partSize, part));
    return paths;
}

void TestSelfUpdateRoad::selfUpdate_data()
{
    QTest::addColumn<int>("partSize");
    QTest::addColumn<bool>("wrongDigest");

    QTest::newRow("whole") << 0 << false;
    QTest::newRow("in parts") << threePartSize() << false;
    QTest::newRow("wrong digest, whole") << 0 << true;
    QTest::newRow("wrong digest, in parts") << threePartSize() << true;
}

void TestSelfUpdateRoad::selfUpdate()
{
    QFETCH(int, partSize);
    QFETCH(bool, wrongDigest);

    QVERIFY(serve(partSize));
    if (wrongDigest)
        spoil(StandinMisbehaviour::WrongDigest, managerPath(partSize, 1), -1);
    startUpOutOfDate();
    QCOMPARE(messageText(), QString::fromUtf8(outOfDate) + QString::fromUtf8(useTheButton));
    // No device is named: the form's placeholder title is not left.
    QCOMPARE(windowtest::formWidget<QLabel>("l_titrePageDevice")->text(), QString());
    const QLabel *notice = windowtest::formWidget<QLabel>("l_messages");
    QVERIFY(notice->font().bold());
    QCOMPARE(notice->palette().color(QPalette::WindowText), QColor(255, 127, 0));
    QVERIFY(!button("b_nouvelleVersion")->isHidden());
    QVERIFY(button("b_nouvelleVersion")->isEnabled());
    QVERIFY(button("b_quitter")->isEnabled());
    QCOMPARE(kxmResource->downloadFile.fileName(), installerPath());

    if (wrongDigest) {
        button("b_nouvelleVersion")->click();
        expectRetryOffered(QStringLiteral("Le fichier téléchargé présente des erreurs:\n"));
        QCOMPARE(managerRequests(), expectedRequests(partSize, 0));
        return;
    }
    QCOMPARE(clickUntilEventLoopEnds("b_nouvelleVersion"), 0);
    expectManagerStarted();
    QCOMPARE(managerRequests(), expectedRequests(partSize, 0));
}

// While the newer manager comes, the owner sees its progress and cannot
// start its download a second time.
void TestSelfUpdateRoad::managerDownloadShowsItsProgress()
{
    QVERIFY(serve(0));
    startUpOutOfDate();
    spoil(StandinMisbehaviour::Hold, managerPath(0, 0), 1);
    button("b_nouvelleVersion")->click();
    QTRY_COMPARE(managerRequests(), expectedRequests(0, 0));
    QVERIFY(!windowtest::formWidget<QProgressBar>("pb_telechargement")->isHidden());
    QVERIFY(!windowtest::formWidget<QLabel>("l_telechargement")->isHidden());
    QVERIFY(!button("b_nouvelleVersion")->isEnabled());
    QVERIFY(!button("b_quitter")->isEnabled());
    QCOMPARE(runUntilEventLoopEnds([this] { server->releaseHeldAnswers(); }), 0);
    expectManagerStarted();
    QCOMPARE(managerRequests(), expectedRequests(0, 0));
}

void TestSelfUpdateRoad::continueFetchesTheManagerAgain_data()
{
    QTest::addColumn<int>("partSize");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("spoiltPart");
    QTest::addColumn<QString>("message");
    // The first part asked for again after "Continuer".
    QTest::addColumn<int>("resumedAt");

    const QString fatal = QStringLiteral("Erreur fatale durant le téléchargement:\n");
    QTest::newRow("whole, refused once")
        << 0 << int(StandinMisbehaviour::HttpStatus) << 0 << fatal << 0;
    // The part already received is kept: the download resumes after it.
    QTest::newRow("in parts, cut in the second part")
        << threePartSize() << int(StandinMisbehaviour::CutConnection) << 1 << fatal << 1;
    // A complete file of the wrong digest is fetched again from the start.
    QTest::newRow("in parts, wrong digest once")
        << threePartSize() << int(StandinMisbehaviour::WrongDigest) << 1
        << QStringLiteral("Le fichier téléchargé présente des erreurs:\n") << 0;
}

void TestSelfUpdateRoad::continueFetchesTheManagerAgain()
{
    QFETCH(int, partSize);
    QFETCH(int, fault);
    QFETCH(int, spoiltPart);
    QFETCH(QString, message);
    QFETCH(int, resumedAt);

    QVERIFY(serve(partSize));
    spoil(StandinMisbehaviour::Kind(fault), managerPath(partSize, spoiltPart), 1);
    startUpOutOfDate();
    button("b_nouvelleVersion")->click();
    expectRetryOffered(message);
    server->clearRequests();
    deviceManager->transferCaption.clear();

    QCOMPARE(clickUntilEventLoopEnds("b_continuer"), 0);
    expectManagerStarted();
    QCOMPARE(managerRequests(), expectedRequests(partSize, resumedAt));
    // The manager's caption, not the program's.
    QCOMPARE(deviceManager->transferCaption, QStringLiteral("Téléchargement dernière version"));
}

void TestSelfUpdateRoad::applicationDirectoryNotWritable_data()
{
    QTest::addColumn<int>("partSize");
    QTest::addColumn<QString>("retryMessage");

    QTest::newRow("whole") << 0 << QString::fromUtf8(cannotSave);
    QTest::newRow("in parts") << threePartSize() << QString::fromUtf8(cannotSaveForResume);
}

// The manager runs from a folder that nobody, not even an administrator,
// can write into: here a path that names a plain file.
void TestSelfUpdateRoad::applicationDirectoryNotWritable()
{
    QFETCH(int, partSize);
    QFETCH(QString, retryMessage);

    const QString notAFolder = homePath + QStringLiteral("/not-a-folder");
    QVERIFY(writeFile(notAFolder, "plain file\n"));
    os->applicationDir = notAFolder;
    QVERIFY(serve(partSize));
    startUpOutOfDate();
    QVERIFY(kxmResource->downloadFile.fileName().startsWith(notAFolder + QLatin1Char('/')));

    button("b_nouvelleVersion")->click();
    expectRetryOffered(QString::fromUtf8(cannotSave));
    QCOMPARE(messageText(), QString::fromUtf8(cannotSave));

    // "Continuer" tries the manager again, and fails the same way.
    loopLines.clear();
    button("b_continuer")->click();
    expectRetryOffered(retryMessage);
    QCOMPARE(managerRequests(), QStringList());
    QCOMPARE(readFile(notAFolder), QByteArray("plain file\n"));
}

void TestSelfUpdateRoad::refusedFileNameOffersNoDownload_data()
{
    QTest::addColumn<QString>("fileName");

    QTest::newRow("up a folder") << "../KestraneLumoManager";
    QTest::newRow("in a folder") << "bin/KestraneLumoManager";
    QTest::newRow("Windows path") << "C:\\KestraneLumoManager.exe";
    QTest::newRow("empty") << "";
}

// The notice stays, with no button that could only fail.
void TestSelfUpdateRoad::refusedFileNameOffersNoDownload()
{
    QFETCH(QString, fileName);

    QVERIFY(serve(0, fileName));
    startUpOutOfDate();
    QCOMPARE(messageText(), QString::fromUtf8(outOfDate) + QString::fromUtf8(cannotDownload));
    QVERIFY(button("b_nouvelleVersion")->isHidden());
    QVERIFY(!button("b_nouvelleVersion")->isEnabled());
    QVERIFY(button("b_quitter")->isEnabled());
    QVERIFY(kxmResource->downloadFile.fileName().isEmpty());

    // A later description under a plain name offers the button again.
    QVERIFY(serve(0));
    startUpOutOfDate();
    QVERIFY(!button("b_nouvelleVersion")->isHidden());
    QVERIFY(button("b_nouvelleVersion")->isEnabled());
}

KESTRANE_TEST_MAIN(QApplication, TestSelfUpdateRoad)

#include "tst_selfupdate_road.moc"
