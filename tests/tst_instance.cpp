// One manager per work directory: real managers started offscreen with this
// test's HOME, against the stand-in services in this process. A second
// manager says so and ends before it asks the services anything or writes
// a file; a killed manager's lock keeps no one out, nor does the lock of
// another computer that has not been refreshed for ten minutes, nor one that
// names no process once two minutes old; a manager whose lock another one has
// taken over leaves it; the manager that the self-update starts waits for the
// one that started it.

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

#include <fcntl.h>
#include <sys/stat.h>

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

using testsupport::EntryKind;
using testsupport::isFifo;
using testsupport::makeEntry;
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

// The modification time of the entry at path itself: a link's own, not its
// target's.
bool setEntryModificationTime(const QString &path, const QDateTime &time)
{
    const qint64 ms = time.toMSecsSinceEpoch();
    const timespec times[2]
        = { { 0, UTIME_OMIT }, { time_t(ms / 1000), long(ms % 1000) * 1000000 } };
    return utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW)
        == 0;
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

// Counts the warnings that match while it lives; every message goes on to
// the test library.
class WarningCount
{
public:
    explicit WarningCount(const QString &pattern)
        : pattern(pattern)
    {
        current = this;
        previous = qInstallMessageHandler(&handle);
    }
    ~WarningCount()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    int count() const { return matches; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (type == QtWarningMsg && current->pattern.match(text).hasMatch())
            ++current->matches;
        previous(type, context, text);
    }

    static inline WarningCount *current = nullptr;
    static inline QtMessageHandler previous = nullptr;
    QRegularExpression pattern;
    int matches = 0;
};

// What a manager started in this process, after its command line, showed
// before it ended.
struct RefusedStart
{
    int exitCode = -1;
    bool shown = false;
    QString title;
    QString text;
};

RefusedStart startRefusedManager()
{
    RefusedStart start;
    Startup::watchNextNotice([&](QMessageBox &box) {
        start.shown = box.isVisible();
        start.title = box.windowTitle();
        start.text = box.text();
    });
    // A manager that went on would run until this ends its event loop.
    QTimer notEnded;
    notEnded.setSingleShot(true);
    QObject::connect(&notEnded, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    notEnded.start(10000);
    start.exitCode = Startup::runManager(qApp, QString());
    return start;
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
    void lockNamingNoProcessRefusesTheStart();
    void killedManagerDoesNotBlock();
    void handedOverManagerWaitsForItsParent();
    void handOverWaitIsBounded();
    void lockPathThatIsNotAFile_data();
    void lockPathThatIsNotAFile();
    void lockTakenOverByAge_data();
    void lockTakenOverByAge();
    void heldLockIsRefreshed();
    void lockTakenOverWhileStopped_data();
    void lockTakenOverWhileStopped();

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

    // This process starts as the second manager.
    const RefusedStart second = startRefusedManager();

    QCOMPARE(second.exitCode, 0);
    QVERIFY(second.shown);
    QCOMPARE(second.title, QStringLiteral("KestraneLumoManager"));
    QCOMPARE(second.text, alreadyOpen);
    QVERIFY(!deviceManager);
    QTest::qWait(100);
    QCOMPARE(int(server->requests().size()), requests);
    QCOMPARE(filesUnder(workPath), work);
    QCOMPARE(filesUnder(devicePath), device);
    QVERIFY(first->running());
    QCOMPARE(lockHolder(workPath), first->pid());
}

// A lock left empty a minute ago may be a manager's that is writing it: the
// owner hears that one is open, and the warnings name the file that keeps
// this one out.
void TestInstance::lockNamingNoProcessRefusesTheStart()
{
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    QVERIFY(writeFile(lockPath, QByteArray()));
    QVERIFY(setModificationTime(lockPath, QDateTime::currentDateTime().addSecs(-60)));
    const Files work = filesUnder(workPath);
    const QString quotedPath
        = QRegularExpression::escape(QLatin1Char('"') + lockPath + QLatin1Char('"'));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("the lock %1 names no process").arg(quotedPath)));
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("another manager holds the lock %1").arg(quotedPath)));

    const RefusedStart refused = startRefusedManager();

    QCOMPARE(refused.exitCode, 0);
    QVERIFY(refused.shown);
    QCOMPARE(refused.text, alreadyOpen);
    QVERIFY(!deviceManager);
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(filesUnder(workPath), work);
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
    QTest::addColumn<EntryKind>("kind");
    // What a link points to: a lock of another computer, or nothing.
    QTest::addColumn<bool>("toALock");
    // Of the link, and of the file it points to; 0 leaves it as made.
    QTest::addColumn<int>("ageSeconds");
    QTest::newRow("folder") << EntryKind::Folder << false << 0;
    QTest::newRow("link to nothing") << EntryKind::Link << false << 60;
    QTest::newRow("link to nothing, a day old") << EntryKind::Link << false << 86400;
    QTest::newRow("link to a lock") << EntryKind::Link << true << 60;
    QTest::newRow("link to a lock, a day old") << EntryKind::Link << true << 86400;
    QTest::newRow("FIFO") << EntryKind::Fifo << false << 0;
}

// Nothing there ever reads as a manager's lock, nor goes away by itself: the
// manager runs as where the lock cannot be written, and leaves it as it is.
// What a link points to, even a lock of another computer, is not this
// manager's to take over or write.
void TestInstance::lockPathThatIsNotAFile()
{
    QFETCH(EntryKind, kind);
    QFETCH(bool, toALock);
    QFETCH(int, ageSeconds);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    const QString target = homePath + QStringLiteral("/elsewhere/KestraneLumoManager.lock");
    QFile::remove(target);
    const QByteArray foreign = foreignLockContents(endedPid());
    const QDateTime then = QDateTime::currentDateTime().addSecs(-ageSeconds);
    if (toALock) {
        QVERIFY(writeFile(target, foreign));
        QVERIFY(setModificationTime(target, then));
    }
    QVERIFY(makeEntry(lockPath, kind, toALock ? target : workPath + QStringLiteral("/nothing")));
    if (kind == EntryKind::Link)
        QVERIFY(setEntryModificationTime(lockPath, then));

    const std::unique_ptr<Manager> manager = startSettledManager();
    QVERIFY(!QTest::currentTestFailed());
    QVERIFY(manager->printed(QRegularExpression(QRegularExpression::escape(
        QStringLiteral("the lock \"%1\" is not a file").arg(lockPath)))));
    QCOMPARE(server->requestsOf(QStringLiteral("GetDeviceStatusAndType")).size(), 1);
    const QFileInfo left(lockPath);
    if (kind == EntryKind::Folder) {
        QVERIFY(left.isDir());
    } else if (kind == EntryKind::Fifo) {
        QVERIFY(isFifo(lockPath));
    } else if (toALock) {
        QVERIFY(left.isSymLink());
        QCOMPARE(left.symLinkTarget(), target);
        QCOMPARE(readFile(target), foreign);
        QCOMPARE(modificationTime(target), then);
    } else {
        QVERIFY(left.isSymLink() && !left.exists());
    }
}

void TestInstance::lockTakenOverByAge_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<bool>("takenOver");
    // What the lock warns of, after its quoted path; empty for nothing.
    QTest::addColumn<QString>("warning");
    // What another manager puts there once this one has found the lock
    // stale, before it takes the guard of the takeover; empty for nothing.
    QTest::addColumn<QByteArray>("meanwhile");
    const QByteArray foreign = foreignLockContents(endedPid());
    const QString foreignTakenOver = QStringLiteral(" of another computer .*taken over");
    const QString unnamedTakenOver
        = QStringLiteral(" names no process and is 2 minutes old.*taken over");
    const QString unnamedRefused = QStringLiteral(" names no process: a manager may be writing it");
    QTest::newRow("refreshed a minute ago") << foreign << 60 << false << QString() << QByteArray();
    QTest::newRow("refreshed almost ten minutes ago")
        << foreign << 590 << false << QString() << QByteArray();
    QTest::newRow("not refreshed for ten minutes")
        << foreign << 600 << true << foreignTakenOver << QByteArray();
    QTest::newRow("not refreshed for a day")
        << foreign << 86400 << true << foreignTakenOver << QByteArray();
    // A manager ended between creating its lock and writing it.
    QTest::newRow("empty, a minute old")
        << QByteArray() << 60 << false << unnamedRefused << QByteArray();
    QTest::newRow("empty, almost two minutes old")
        << QByteArray() << 110 << false << unnamedRefused << QByteArray();
    QTest::newRow("empty, two minutes old")
        << QByteArray() << 120 << true << unnamedTakenOver << QByteArray();
    QTest::newRow("empty, a day old")
        << QByteArray() << 86400 << true << unnamedTakenOver << QByteArray();
    const QByteArray junk("\x00\xffnot a lock\n", 14);
    QTest::newRow("junk, a minute old") << junk << 60 << false << unnamedRefused << QByteArray();
    QTest::newRow("junk, a day old") << junk << 86400 << true << unnamedTakenOver << QByteArray();
    const QByteArray pidZero = foreignLockContents(0);
    QTest::newRow("pid 0, a minute old")
        << pidZero << 60 << false << unnamedRefused << QByteArray();
    QTest::newRow("pid 0, a day old")
        << pidZero << 86400 << true << unnamedTakenOver << QByteArray();
    const QByteArray pidBelowZero
        = "-1\nKestraneLumoManager\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    QTest::newRow("pid below 0, a minute old")
        << pidBelowZero << 60 << false << unnamedRefused << QByteArray();
    QTest::newRow("pid below 0, a day old")
        << pidBelowZero << 86400 << true << unnamedTakenOver << QByteArray();
    // The guard looks again: the lock is no longer the stale one.
    const QByteArray anotherTakeOver = foreignLockContents(endedPid());
    QTest::newRow("not refreshed for a day, taken over by another computer meanwhile")
        << foreign << 86400 << false << QString() << anotherTakeOver;
    QTest::newRow("empty, a day old, taken over by another computer meanwhile")
        << QByteArray() << 86400 << false << QString() << anotherTakeOver;
}

// Whether the manager that wrote it still runs cannot be told from here: its
// process id means nothing on this computer, or it names none. A running
// manager refreshes its lock every minute, so one of another computer left
// alone for ten minutes is a crashed one's; one that names no process is
// written at once, so a manager that wrote it is gone after two.
void TestInstance::lockTakenOverByAge()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, ageSeconds);
    QFETCH(bool, takenOver);
    QFETCH(QString, warning);
    QFETCH(QByteArray, meanwhile);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    QVERIFY(writeFile(lockPath, contents));
    QVERIFY(setModificationTime(lockPath, QDateTime::currentDateTime().addSecs(-ageSeconds)));

    WorkDirectoryLock lock(workPath);
    if (!meanwhile.isEmpty())
        lock.beforeTakeOverGuard = [&] {
            QFile::remove(lockPath);
            writeFile(lockPath, meanwhile);
        };
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QRegularExpression::escape(
                                                    QStringLiteral("the lock \"%1\"").arg(lockPath))
                                                + warning));
    QCOMPARE(lock.claim(0), takenOver);
    if (!takenOver) {
        QVERIFY(QFileInfo(lockPath).isFile());
        QCOMPARE(readFile(lockPath), meanwhile.isEmpty() ? contents : meanwhile);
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

void TestInstance::lockTakenOverWhileStopped_data()
{
    QTest::addColumn<bool>("refreshedAfter");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("refreshed after") << true << false;
    QTest::newRow("ended before its next refresh") << false << false;
    QTest::newRow("refreshed after, a link put there") << true << true;
    QTest::newRow("ended before its next refresh, a link put there") << false << true;
}

// A manager stopped for more than ten minutes (a computer asleep) finds that
// another computer took its lock over: neither its refresh nor its end
// touches the new holder's lock, and it says so once.
void TestInstance::lockTakenOverWhileStopped()
{
    QFETCH(bool, refreshedAfter);
    QFETCH(bool, throughLink);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    auto lock = std::make_unique<WorkDirectoryLock>(
        workPath,
        refreshedAfter ? std::chrono::milliseconds(20) : WorkDirectoryLock::refreshPeriod);
    QVERIFY(lock->claim(0));

    const QString newLock
        = throughLink ? homePath + QStringLiteral("/elsewhere/held.lock") : lockPath;
    const QByteArray newHolder = foreignLockContents(endedPid());
    const QDateTime newHolderRefreshed = QDateTime::currentDateTime().addSecs(-30);
    QVERIFY(QFile::remove(lockPath));
    QFile::remove(newLock);
    QVERIFY(writeFile(newLock, newHolder));
    QVERIFY(setModificationTime(newLock, newHolderRefreshed));
    if (throughLink)
        QVERIFY(QFile::link(newLock, lockPath));

    const WarningCount lost(QRegularExpression::escape(
        QStringLiteral("the lock \"%1\" no longer holds").arg(lockPath)));
    if (refreshedAfter) {
        QTRY_COMPARE(lost.count(), 1);
        // Refreshes to come would warn again.
        QTest::qWait(100);
    }
    lock.reset();

    QCOMPARE(lost.count(), 1);
    QCOMPARE(readFile(newLock), newHolder);
    QCOMPARE(modificationTime(newLock), newHolderRefreshed);
    if (throughLink)
        QCOMPARE(QFileInfo(lockPath).symLinkTarget(), newLock);
}

KESTRANE_TEST_MAIN(QApplication, TestInstance)

#include "tst_instance.moc"
