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
using testsupport::TmpfsMount;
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

// What a test puts at a path: nothing, a file of these bytes, a folder, a
// FIFO, or a link to nothing or to a file of these bytes elsewhere. The
// entry, and the file a link points to, are ageSeconds old.
struct Entry
{
    enum Kind { Nothing, File, Folder, Fifo, LinkToNothing, LinkToFile };
    Kind kind = Nothing;
    QByteArray bytes;
    int ageSeconds = 0;
};

// Puts the entry at path, a link pointing to target, as it was at then.
bool stage(const QString &path, const Entry &entry, const QString &target, const QDateTime &then)
{
    bool made = false;
    switch (entry.kind) {
    case Entry::Nothing:
        return true;
    case Entry::File:
        made = writeFile(path, entry.bytes);
        break;
    case Entry::Folder:
        made = makeEntry(path, EntryKind::Folder);
        break;
    case Entry::Fifo:
        made = makeEntry(path, EntryKind::Fifo);
        break;
    case Entry::LinkToNothing:
    case Entry::LinkToFile:
        QFile::remove(target);
        made = (entry.kind == Entry::LinkToNothing
                || (writeFile(target, entry.bytes) && setModificationTime(target, then)))
            && makeEntry(path, EntryKind::Link, target);
        break;
    }
    return made && setEntryModificationTime(path, then);
}

// Whether path holds the entry still as stage() made it.
bool leftAsStaged(const QString &path, const Entry &entry, const QString &target,
                  const QDateTime &then)
{
    const QFileInfo left(path);
    switch (entry.kind) {
    case Entry::Nothing:
        return !left.exists() && !left.isSymLink();
    case Entry::File:
        return left.isFile() && !left.isSymLink() && readFile(path) == entry.bytes
            && left.lastModified() == then;
    case Entry::Folder:
        return left.isDir() && !left.isSymLink();
    case Entry::Fifo:
        return isFifo(path);
    case Entry::LinkToNothing:
        return left.isSymLink() && left.symLinkTarget() == target && !left.exists();
    case Entry::LinkToFile:
        return left.isSymLink() && left.symLinkTarget() == target && readFile(target) == entry.bytes
            && modificationTime(target) == then;
    }
    return false;
}

// What claiming the lock comes to.
enum class Outcome { TakenOver, Refused, WithoutLock };

// A warning about the lock, "{lock}" and "{guard}" standing for the quoted
// paths of the lock and of the guard of its takeover.
QRegularExpression lockWarning(QString pattern, const QString &lockPath)
{
    const auto quoted = [](const QString &path) {
        return QRegularExpression::escape(QLatin1Char('"') + path + QLatin1Char('"'));
    };
    return QRegularExpression(
        pattern.replace(QLatin1String("{guard}"), quoted(lockPath + QStringLiteral(".rmlock")))
            .replace(QLatin1String("{lock}"), quoted(lockPath)));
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

// The lock as QLockFile writes it on this computer, for a process of that
// program.
QByteArray localLockContents(qint64 pid, const QString &program)
{
    return QByteArray::number(pid) + "\n" + program.toUtf8() + "\n"
        + QSysInfo::machineHostName().toUtf8() + "\n";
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

Q_DECLARE_METATYPE(Entry)
Q_DECLARE_METATYPE(Outcome)

class TestInstance : public QObject
{
    Q_OBJECT
public:
    explicit TestInstance(const testsupport::TemporaryHome &folders);

private Q_SLOTS:
    void initTestCase();
    void init();

    void secondManagerEndsAndTouchesNothing();
    void lockNamingNoProcessRefusesTheStart_data();
    void lockNamingNoProcessRefusesTheStart();
    void killedManagerDoesNotBlock();
    void handedOverManagerWaitsForItsParent();
    void handOverWaitIsBounded();
    void lockPathThatIsNotAFile_data();
    void lockPathThatIsNotAFile();
    void lockTakenOverByAge_data();
    void lockTakenOverByAge();
    void lockThatCannotBeWritten_data();
    void lockThatCannotBeWritten();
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

void TestInstance::lockNamingNoProcessRefusesTheStart_data()
{
    QTest::addColumn<int>("ageSeconds");
    // Whether junk written ten seconds ago stands at the guard of the takeover.
    QTest::addColumn<bool>("guardJunk");
    // What the lock warns of first (see lockWarning).
    QTest::addColumn<QString>("warning");
    QTest::newRow("a minute old") << 60 << false
                                  << QStringLiteral("the lock {lock} names no process");
    QTest::newRow("three minutes old, fresh junk at its guard")
        << 180 << true
        << QStringLiteral(
               "another manager is taking the lock {lock} over: it holds the guard {guard}");
}

// A lock left empty a minute ago may be a manager's that is writing it, and
// a guard of its takeover written just now a manager's that is taking it
// over: the owner hears that one is open, and the warnings name the file
// that keeps this one out, and why.
void TestInstance::lockNamingNoProcessRefusesTheStart()
{
    QFETCH(int, ageSeconds);
    QFETCH(bool, guardJunk);
    QFETCH(QString, warning);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    QVERIFY(writeFile(lockPath, QByteArray()));
    QVERIFY(setModificationTime(lockPath, QDateTime::currentDateTime().addSecs(-ageSeconds)));
    if (guardJunk)
        QVERIFY(stage(lockPath + QStringLiteral(".rmlock"), Entry { Entry::File, "junk", 10 },
                      QString(), QDateTime::currentDateTime().addSecs(-10)));
    const Files work = filesUnder(workPath);
    // Nothing else is said of the lock: no age that it does not have.
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(lockPath)));
    QTest::ignoreMessage(QtWarningMsg, lockWarning(warning, lockPath));
    QTest::ignoreMessage(
        QtWarningMsg,
        lockWarning(QStringLiteral("another manager holds the lock {lock}"), lockPath));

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
    // What stands at the lock's path, or at that of the guard of its
    // takeover beside an empty lock three minutes old; a link points to a
    // lock of another computer, or to nothing.
    QTest::addColumn<Entry>("entry");
    QTest::addColumn<bool>("atGuard");
    const QByteArray foreign = foreignLockContents(endedPid());
    QTest::newRow("folder") << Entry { Entry::Folder, {}, 0 } << false;
    QTest::newRow("link to nothing") << Entry { Entry::LinkToNothing, {}, 60 } << false;
    QTest::newRow("link to nothing, a day old")
        << Entry { Entry::LinkToNothing, {}, 86400 } << false;
    QTest::newRow("link to a lock") << Entry { Entry::LinkToFile, foreign, 60 } << false;
    QTest::newRow("link to a lock, a day old")
        << Entry { Entry::LinkToFile, foreign, 86400 } << false;
    QTest::newRow("FIFO") << Entry { Entry::Fifo, {}, 0 } << false;
    QTest::newRow("the guard a folder") << Entry { Entry::Folder, {}, 0 } << true;
    QTest::newRow("the guard a link to nothing") << Entry { Entry::LinkToNothing, {}, 60 } << true;
    QTest::newRow("the guard a link to a lock, a day old")
        << Entry { Entry::LinkToFile, foreign, 86400 } << true;
    QTest::newRow("the guard a FIFO") << Entry { Entry::Fifo, {}, 0 } << true;
}

// Nothing there ever reads as a manager's lock or guard, nor goes away by
// itself: the manager runs as where the lock cannot be written, and leaves
// it as it is, with the lock beside it. What a link points to, even a lock
// of another computer, is not this manager's to take over or write.
void TestInstance::lockPathThatIsNotAFile()
{
    QFETCH(Entry, entry);
    QFETCH(bool, atGuard);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    const QString path = atGuard ? lockPath + QStringLiteral(".rmlock") : lockPath;
    const QString target = homePath + QStringLiteral("/elsewhere/KestraneLumoManager.lock");
    const QDateTime now = QDateTime::currentDateTime();
    const Entry emptyLock { Entry::File, {}, 180 };
    if (atGuard)
        QVERIFY(stage(lockPath, emptyLock, QString(), now.addSecs(-emptyLock.ageSeconds)));
    QVERIFY(stage(path, entry, target, now.addSecs(-entry.ageSeconds)));

    const std::unique_ptr<Manager> manager = startSettledManager();
    QVERIFY(!QTest::currentTestFailed());
    const QString warning = atGuard
        ? QStringLiteral("the guard \"%1\" of the lock's takeover is not a file")
        : QStringLiteral("the lock \"%1\" is not a file");
    QVERIFY(manager->printed(QRegularExpression(QRegularExpression::escape(warning.arg(path)))));
    QCOMPARE(server->requestsOf(QStringLiteral("GetDeviceStatusAndType")).size(), 1);
    QVERIFY(leftAsStaged(path, entry, target, now.addSecs(-entry.ageSeconds)));
    if (atGuard)
        QVERIFY(leftAsStaged(lockPath, emptyLock, QString(), now.addSecs(-emptyLock.ageSeconds)));
}

void TestInstance::lockTakenOverByAge_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("ageSeconds");
    QTest::addColumn<Outcome>("outcome");
    // What the lock warns of (see lockWarning); empty for nothing.
    QTest::addColumn<QString>("warning");
    // What another manager puts at the lock's path once this one has found
    // the lock stale, before it takes the guard of the takeover.
    QTest::addColumn<Entry>("meanwhile");
    // What stands at the guard's path from the start.
    QTest::addColumn<Entry>("guard");
    const Outcome takenOver = Outcome::TakenOver, refused = Outcome::Refused,
                  withoutLock = Outcome::WithoutLock;
    const Entry none;
    const QByteArray foreign = foreignLockContents(endedPid());
    const QString foreignTakenOver
        = QStringLiteral("the lock {lock} of another computer .*taken over");
    const QString unnamedTakenOver
        = QStringLiteral("the lock {lock} names no process and is 2 minutes old.*taken over");
    const QString unnamedRefused
        = QStringLiteral("the lock {lock} names no process: a manager may be writing it");
    const QString endedTakenOver
        = QStringLiteral("the lock {lock} names a process that has ended: it is taken over");
    QTest::newRow("refreshed a minute ago")
        << foreign << 60 << refused << QString() << none << none;
    QTest::newRow("refreshed almost ten minutes ago")
        << foreign << 590 << refused << QString() << none << none;
    QTest::newRow("not refreshed for ten minutes")
        << foreign << 600 << takenOver << foreignTakenOver << none << none;
    QTest::newRow("not refreshed for a day")
        << foreign << 86400 << takenOver << foreignTakenOver << none << none;
    // A manager ended between creating its lock and writing it.
    QTest::newRow("empty, a minute old")
        << QByteArray() << 60 << refused << unnamedRefused << none << none;
    QTest::newRow("empty, almost two minutes old")
        << QByteArray() << 110 << refused << unnamedRefused << none << none;
    QTest::newRow("empty, two minutes old")
        << QByteArray() << 120 << takenOver << unnamedTakenOver << none << none;
    QTest::newRow("empty, a day old")
        << QByteArray() << 86400 << takenOver << unnamedTakenOver << none << none;
    const QByteArray junk("\x00\xffnot a lock\n", 14);
    QTest::newRow("junk, a minute old") << junk << 60 << refused << unnamedRefused << none << none;
    QTest::newRow("junk, a day old")
        << junk << 86400 << takenOver << unnamedTakenOver << none << none;
    const QByteArray pidZero = foreignLockContents(0);
    QTest::newRow("pid 0, a minute old")
        << pidZero << 60 << refused << unnamedRefused << none << none;
    QTest::newRow("pid 0, a day old")
        << pidZero << 86400 << takenOver << unnamedTakenOver << none << none;
    const QByteArray pidBelowZero
        = "-1\nKestraneLumoManager\n" + QSysInfo::machineHostName().toUtf8() + "\n";
    QTest::newRow("pid below 0, a minute old")
        << pidBelowZero << 60 << refused << unnamedRefused << none << none;
    QTest::newRow("pid below 0, a day old")
        << pidBelowZero << 86400 << takenOver << unnamedTakenOver << none << none;
    // Of this computer, age does not count: whether its process runs does.
    const QByteArray ended = localLockContents(endedPid(), QStringLiteral("KestraneLumoManager"));
    QTest::newRow("of a process that has ended")
        << ended << 60 << takenOver << endedTakenOver << none << none;
    // Process 1 always runs, and is another program.
    QTest::newRow("of a pid that another program has taken since")
        << localLockContents(1, QStringLiteral("KestraneLumoManager")) << 60 << takenOver
        << endedTakenOver << none << none;
    QTest::newRow("of this process, a day old")
        << localLockContents(QCoreApplication::applicationPid(),
                             QFileInfo(QCoreApplication::applicationFilePath()).fileName())
        << 86400 << refused << QString() << none << none;
    // The guard looks again: the lock is no longer the stale one.
    const Entry anotherTakeOver { Entry::File, foreignLockContents(endedPid()), 0 };
    QTest::newRow("not refreshed for a day, taken over by another computer meanwhile")
        << foreign << 86400 << refused << QString() << anotherTakeOver << none;
    QTest::newRow("empty, a day old, taken over by another computer meanwhile")
        << QByteArray() << 86400 << refused << QString() << anotherTakeOver << none;
    const QString lockNotAFile
        = QStringLiteral("the lock {lock} is not a file: this manager runs without the lock");
    QTest::newRow("not refreshed for a day, a link to a lock put there meanwhile")
        << foreign << 86400 << withoutLock << lockNotAFile
        << Entry { Entry::LinkToFile, foreign, 86400 } << none;
    QTest::newRow("empty, a day old, a folder put there meanwhile")
        << QByteArray() << 86400 << withoutLock << lockNotAFile
        << Entry { Entry::Folder, {}, 86400 } << none;
    // A guard that is not a file is never taken, nor its link followed: the
    // lock is no one's, and this manager runs without it. One that a manager
    // may be writing keeps the takeover off; one that QLockFile finds stale
    // is taken.
    const Entry guardFolder { Entry::Folder, {}, 0 };
    const Entry freshJunk { Entry::File, junk, 10 };
    const QString guardNotAFile = QStringLiteral(
        "the guard {guard} of the lock's takeover is not a file: this manager runs without the "
        "lock");
    const QString guardHeld = QStringLiteral(
        "another manager is taking the lock {lock} over: it holds the guard {guard}");
    QTest::newRow("empty, three minutes old, the guard a folder")
        << QByteArray() << 180 << withoutLock << guardNotAFile << none << guardFolder;
    QTest::newRow("empty, three minutes old, the guard a link to a lock a day old")
        << QByteArray() << 180 << withoutLock << guardNotAFile << none
        << Entry { Entry::LinkToFile, foreign, 86400 };
    QTest::newRow("empty, three minutes old, the guard fresh junk")
        << QByteArray() << 180 << refused << guardHeld << none << freshJunk;
    QTest::newRow("empty, three minutes old, the guard junk a minute old")
        << QByteArray() << 180 << takenOver << unnamedTakenOver << none
        << Entry { Entry::File, junk, 60 };
    QTest::newRow("not refreshed for a day, the guard a folder")
        << foreign << 86400 << withoutLock << guardNotAFile << none << guardFolder;
    QTest::newRow("of a process that has ended, the guard a folder")
        << ended << 60 << withoutLock << guardNotAFile << none << guardFolder;
    QTest::newRow("of a process that has ended, the guard fresh junk")
        << ended << 60 << refused << guardHeld << none << freshJunk;
    // No takeover, no guard: a manager that runs keeps this one out.
    QTest::newRow("refreshed a minute ago, the guard a folder")
        << foreign << 60 << refused << QString() << none << guardFolder;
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
    QFETCH(Outcome, outcome);
    QFETCH(QString, warning);
    QFETCH(Entry, meanwhile);
    QFETCH(Entry, guard);
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    const QString guardPath = lockPath + QStringLiteral(".rmlock");
    const QString lockTarget = homePath + QStringLiteral("/elsewhere/lock");
    const QString guardTarget = homePath + QStringLiteral("/elsewhere/guard");
    const QDateTime now = QDateTime::currentDateTime();
    const Entry written { Entry::File, contents, ageSeconds };
    QVERIFY(stage(lockPath, written, QString(), now.addSecs(-ageSeconds)));
    QVERIFY(stage(guardPath, guard, guardTarget, now.addSecs(-guard.ageSeconds)));

    WorkDirectoryLock lock(workPath);
    if (meanwhile.kind != Entry::Nothing)
        lock.beforeTakeOverGuard = [&] {
            QFile::remove(lockPath);
            stage(lockPath, meanwhile, lockTarget, now.addSecs(-meanwhile.ageSeconds));
        };
    // Nothing else is said of the lock: no age that it does not have.
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(lockPath)));
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, lockWarning(warning, lockPath));
    QCOMPARE(lock.claim(0), outcome != Outcome::Refused);
    // A stale guard is the one file of it that QLockFile removes.
    const bool guardLetGo = guard.kind == Entry::File && outcome == Outcome::TakenOver;
    QVERIFY(leftAsStaged(guardPath, guardLetGo ? Entry() : guard, guardTarget,
                         now.addSecs(-guard.ageSeconds)));
    if (outcome != Outcome::TakenOver) {
        const bool replaced = meanwhile.kind != Entry::Nothing;
        QVERIFY(leftAsStaged(lockPath, replaced ? meanwhile : written,
                             replaced ? lockTarget : QString(),
                             now.addSecs(-(replaced ? meanwhile : written).ageSeconds)));
        return;
    }
    QLockFile probe(lockPath);
    qint64 pid = 0;
    QString host, application;
    QVERIFY(probe.getLockInfo(&pid, &host, &application));
    QCOMPARE(pid, QCoreApplication::applicationPid());
    QCOMPARE(host, QSysInfo::machineHostName());
}

void TestInstance::lockThatCannotBeWritten_data()
{
    // Whether an empty lock a day old, to be taken over, stands there.
    QTest::addColumn<bool>("staleLock");
    QTest::addColumn<QString>("warning");
    QTest::newRow("no lock") << false
                             << QStringLiteral("cannot write the lock file {lock}: this manager "
                                               "runs without the lock");
    QTest::newRow("an empty lock a day old")
        << true
        << QStringLiteral("cannot write the guard {guard} of the lock's takeover: this manager "
                          "runs without the lock");
}

// A work directory that cannot be written keeps no manager out: as before
// the lock, the manager runs, and says which file it could not write.
void TestInstance::lockThatCannotBeWritten()
{
    QFETCH(bool, staleLock);
    QFETCH(QString, warning);
    TmpfsMount mount;
    if (!mount.mount(workPath, QStringLiteral("64k")))
        QSKIP("needs a tmpfs mount (root)");
    const QString lockPath = WorkDirectoryLock::lockFilePath(workPath);
    const QDateTime aDayAgo = QDateTime::currentDateTime().addSecs(-86400);
    const Entry written { Entry::File, {}, 86400 };
    if (staleLock)
        QVERIFY(stage(lockPath, written, QString(), aDayAgo));
    QVERIFY(mount.remount(QStringLiteral("ro")));
    const Files work = filesUnder(workPath);
    QTest::failOnWarning(QRegularExpression(QRegularExpression::escape(lockPath)));
    QTest::ignoreMessage(QtWarningMsg, lockWarning(warning, lockPath));

    WorkDirectoryLock lock(workPath);
    QVERIFY(lock.claim(0));

    QCOMPARE(filesUnder(workPath), work);
    QVERIFY(leftAsStaged(lockPath, staleLock ? written : Entry(), QString(), aDayAgo));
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
