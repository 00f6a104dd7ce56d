// One manager per work directory: real managers started offscreen with this
// test's HOME, against the stand-in services in this process. A second
// manager says so and ends before it asks the services anything or writes
// a file; a killed manager's lock keeps no one out, nor does the lock of
// another computer that has not been refreshed for ten minutes; the manager
// that the self-update starts waits for the one that started it.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/DeviceManager.h"
#include "app/Startup.h"
#include "app/WorkDirectoryLock.h"
#include "standin/StandinServer.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TestData.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"
#include "tests/support/WindowTestSupport.h"

namespace {

using testsupport::isFifo;
using testsupport::makeFifo;
using testsupport::readFile;
using testsupport::writeFile;

const QString scenarioName = QStringLiteral("instance.json");

const QString alreadyOpen = QStringLiteral(
    "KestraneLumoManager est déjà ouvert.\nUtilisez la fenêtre déjà ouverte, ou fermez-la avant "
    "de relancer KestraneLumoManager.");

// A manager waits for the owner, with nothing in flight.
const QRegularExpression
    settledLine(QStringLiteral("Loop for phase 6 step \\d+ pendingRequest 0 soaprequests 0"));
const QRegularExpression
    waitingLine(QStringLiteral("waiting for the manager that started this one to end"));

// The path and bytes of every file under a folder.
using Files = QMap<QString, QByteArray>;

Files filesUnder(const QString &folder)
{
    Files files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

qint64 lockHolder(const QString &workDir)
{
    QLockFile probe(WorkDirectoryLock::lockFilePath(workDir));
    qint64 pid = 0;
    QString host, application;
    return probe.getLockInfo(&pid, &host, &application) ? pid : 0;
}

bool setModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
        && file.setFileTime(time, QFileDevice::FileModificationTime);
}

QDateTime modificationTime(const QString &path)
{
    return QFileInfo(path).lastModified();
}

// A process id that names no process any more.
qint64 endedPid()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    if (!ended.waitForStarted())
        return 0;
    const qint64 pid = ended.processId();
    ended.waitForFinished();
    return pid;
}

// The lock as QLockFile writes it on a computer of another name, with its
// own machine and boot ids.
QByteArray foreignLockContents(qint64 pid)
{
    return QByteArray::number(pid)
        + "\nKestraneLumoManager\nautre-poste\n0123456789abcdef0123456789abcdef\n"
          "01234567-89ab-cdef-0123-456789abcdef\n";
}

// A real manager, offscreen, with its debug output kept.
class Manager
{
public:
    explicit Manager(const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(KESTRANE_MANAGER_PATH), {});
    }
    ~Manager() { kill(); }

    bool printed(const QRegularExpression &line)
    {
        output += QString::fromUtf8(process.readAllStandardError());
        return line.match(output).hasMatch();
    }
    bool running() const { return process.state() == QProcess::Running; }
    qint64 pid() const { return process.processId(); }
    // As the system ends a manager that does not answer: no clean-up.
    void kill()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.kill();
        process.waitForFinished();
    }

private:
    QProcess process;
    QString output;
};

} // namespace

class TestInstance : public QObject
{
    Q_OBJECT
public:
    explicit TestInstance(const testsupport::TemporaryHome &folders);

private Q_SLOTS:
    void initTestCase();
    void init();

    void secondManagerEndsAndTouchesNothing();
    void killedManagerDoesNotBlock();
    void handedOverManagerWaitsForItsParent();
    void handOverWaitIsBounded();
    void lockPathThatIsNotAFile_data();
    void lockPathThatIsNotAFile();
    void lockOfAnotherComputer_data();
    void lockOfAnotherComputer();
    void heldLockIsRefreshed();

private:
    QProcessEnvironment managerEnvironment(const QProcessEnvironment &base
                                           = QProcessEnvironment::systemEnvironment()) const;
    std::unique_ptr<Manager> startSettledManager();

    QString homePath;
    QString workPath;
    QString devicePath;
    std::unique_ptr<StandinServer> server;
};

TestInstance::TestInstance(const testsupport::TemporaryHome &folders)
    : homePath(folders.home())
    , workPath(folders.home() + QStringLiteral("/kestrane"))
    , devicePath(folders.device())
{
}

void TestInstance::initTestCase()
{
    QString error;
    server = testsupport::startStandin(scenarioName, homePath, &error);
    QVERIFY2(server, qPrintable(error));
    QVERIFY(QDir(homePath).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(homePath + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The work directory holds its settings only; the device its old files.
void TestInstance::init()
{
    QDir(workPath).removeRecursively();
    QVERIFY(writeFile(workPath + QStringLiteral("/services.ini"),
                      "web_service_host=" + server->hostAndPort().toUtf8()
                          + "\ndrive_roots=" + devicePath.toUtf8() + "\n"));
    QDir(devicePath).removeRecursively();
    QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"),
                      "ICCID=9100,IMEI=100;BUILD=12000\n"));
    QVERIFY(writeFile(devicePath + QStringLiteral("/Qz_u_12000.tar"), "old program"));
    QVERIFY(writeFile(devicePath + QStringLiteral("/maps/carte-12000-fr.bin"), "old map"));
    server->clearRequests();
}

QProcessEnvironment TestInstance::managerEnvironment(const QProcessEnvironment &base) const
{
    QProcessEnvironment environment = base;
    environment.insert(QStringLiteral("HOME"), homePath);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), homePath + QStringLiteral("/runtime"));
    // The workflow's lines tell when a manager waits for the owner.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("default.debug=true"));
    return environment;
}

// A first manager, waiting for the owner with the device detected.
std::unique_ptr<Manager> TestInstance::startSettledManager()
{
    auto manager = std::make_unique<Manager>(managerEnvironment());
    [&] { QTRY_VERIFY_WITH_TIMEOUT(manager->printed(settledLine), 30000); }();
    return manager;
}

void TestInstance::secondManagerEndsAndTouchesNothing()
{
    const std::unique_ptr<Manager> first = startSettledManager();
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(!server->requestsOf(QStringLiteral("GetDeviceStatusAndType")).isEmpty());
    QCOMPARE(lockHolder(workPath), first->pid());
    // The first one has run for an hour: its lock is no less held.
    QFile lock(WorkDirectoryLock::lockFilePath(workPath));
    QVERIFY(lock.open(QIODevice::ReadOnly));
    QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                             QFileDevice::FileModificationTime));
    lock.close();
    const Files work = filesUnder(workPath);
    const Files device = filesUnder(devicePath);
    const int requests = int(server->requests().size());

    // This process starts as the second manager, after its command line.
    QString title, text;
    bool shown = false;
    Startup::watchNextNotice([&](QMessageBox &box) {
        shown = box.isVisible();
        title = box.windowTitle();
        text = box.text();
    });
    // A manager that went on would run until this ends its event loop.
    QTimer notEnded;
    notEnded.setSingleShot(true);
    connect(&notEnded, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    notEnded.start(10000);
    QCOMPARE(Startup::runManager(qApp, QString()), 0);
    notEnded.stop();

    QVERIFY(shown);
    QCOMPARE(title, QStringLiteral("KestraneLumoManager"));
    QCOMPARE(text, alreadyOpen);
    QVERIFY(!deviceManager);
    QTest::qWait(100);
    QCOMPARE(int(server->requests().size()), requests);
    QCOMPARE(filesUnder(workPath), work);
    QCOMPARE(filesUnder(devicePath), device);
    QVERIFY(first->running());
    QCOMPARE(lockHolder(workPath), first->pid());
}

void TestInstance::killedManagerDoesNotBlock()
{
    std::unique_ptr<Manager> killed = startSettledManager();
    QVERIFY(!QTest::currentTestFailed());
    const qint64 killedPid = killed->pid();
    killed->kill();
    // Its lock is left behind, naming a process that is gone.
    QCOMPARE(lockHolder(workPath), killedPid);
    server->clearRequests();

    const std::unique_ptr<Manager> next = startSettledManager();
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(server->requestsOf(QStringLiteral("GetDeviceStatusAndType")).size(), 1);
    QCOMPARE(lockHolder(workPath), next->pid());
}

// This process is the manager that starts the newer one and then ends.
void TestInstance::handedOverManagerWaitsForItsParent()
{
    auto parent = std::make_unique<WorkDirectoryLock>(workPath);
    QVERIFY(parent->claim(0));
    Manager child(managerEnvironment(WorkDirectoryLock::handOverEnvironment()));
    QTRY_VERIFY_WITH_TIMEOUT(child.printed(waitingLine), 30000);
    // Still waiting: nothing asked, nothing written.
    QTest::qWait(200);
    QVERIFY(child.running());
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(filesUnder(workPath).keys(),
             QStringList(
                 { QStringLiteral("KestraneLumoManager.lock"), QStringLiteral("services.ini") }));

    parent.reset();
    QTRY_VERIFY_WITH_TIMEOUT(child.printed(settledLine), 30000);
    QCOMPARE(server->requestsOf(QStringLiteral("GetDeviceStatusAndType")).size(), 1);
    QVERIFY(QFile::exists(workPath + QStringLiteral("/kxm.ini")));
    QCOMPARE(lockHolder(workPath), child.pid());
}

// A parent that never ends keeps the work directory: the child gives up
// after its wait, as a second manager does.
void TestInstance::handOverWaitIsBounded()
{
    WorkDirectoryLock parent(workPath);
    QVERIFY(parent.claim(0));
    WorkDirectoryLock child(workPath);
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!child.claim(300));
    QVERIFY(waited.elapsed() >= 300);
}

void TestInstance::lockPathThatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder") << "folder";
    QTest::newRow("link to nothing") << "link to nothing";
    QTest::newRow("FIFO") << "FIFO";
}

// Nothing there ever reads as a manager's lock, nor goes away by itself: the
// manager runs as where the lock cannot be written, and leaves it as it is.
void TestInstance::lockPathThatIsNotAFile()
{
    QFETCH(QString, kind);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir(workPath).mkdir(QFileInfo(lockPath).fileName()));
    else if (kind == QLatin1String("FIFO"))
        QVERIFY(makeFifo(lockPath));
    else
        QVERIFY(QFile::link(workPath + QStringLiteral("/nothing"), lockPath));

    const std::unique_ptr<Manager> manager = startSettledManager();
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(manager->printed(QRegularExpression(QRegularExpression::escape(
        QStringLiteral("the lock \"%1\" is not a file").arg(lockPath)))));
    QCOMPARE(server->requestsOf(QStringLiteral("GetDeviceStatusAndType")).size(), 1);
    const QFileInfo left(lockPath);
    if (kind == QLatin1String("folder"))
        QVERIFY(left.isDir());
    else if (kind == QLatin1String("FIFO"))
        QVERIFY(isFifo(lockPath));
    else
        QVERIFY(left.isSymLink() && !left.exists());
}

void TestInstance::lockOfAnotherComputer_data()
{
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("takenOver");
    QTest::newRow("refreshed a minute ago") << 60 << false;
    QTest::newRow("refreshed almost ten minutes ago") << 590 << false;
    QTest::newRow("not refreshed for ten minutes") << 600 << true;
    QTest::newRow("not refreshed for a day") << 86400 << true;
}

// Whether the manager that wrote it still runs cannot be told from here: its
// process id means nothing on this computer. A running manager refreshes its
// lock every minute, so one left alone for ten minutes is a crashed one's.
void TestInstance::lockOfAnotherComputer()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, takenOver);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    const QByteArray foreign = foreignLockContents(endedPid());
    QVERIFY(writeFile(lockPath, foreign));
    QVERIFY(setModificationTime(lockPath, QDateTime::currentDateTime().addSecs(-ageSeconds)));

    WorkDirectoryLock lock(workPath);
    if (takenOver)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("of another computer.*taken over")));
    QCOMPARE(lock.claim(0), takenOver);
    if (!takenOver) {
        QCOMPARE(readFile(lockPath), foreign);
        return;
    }
    QLockFile probe(lockPath);
    qint64 pid = 0;
    QString host, application;
    QVERIFY(probe.getLockInfo(&pid, &host, &application));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    QCOMPARE(host, QSysInfo::machineHostName());
    QVERIFY(!QFile::exists(lockPath + QStringLiteral(".rmlock")));
}

// The lock of a manager that runs for hours keeps the managers of other
// computers out all that time.
void TestInstance::heldLockIsRefreshed()
{
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    WorkDirectoryLock lock(workPath, std::chrono::milliseconds(20));
    QVERIFY(lock.claim(0));
    const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
    QVERIFY(setModificationTime(lockPath, anHourAgo));
    QVERIFY(modificationTime(lockPath).secsTo(QDateTime::currentDateTime()) > 3000);
    QTRY_VERIFY(modificationTime(lockPath).secsTo(QDateTime::currentDateTime()) < 60);
}

KESTRANE_TEST_MAIN(QApplication, TestInstance)

#include "tst_instance.moc"
