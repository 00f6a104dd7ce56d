#include "app/WorkDirectoryLock.h"

#include "device/FileNames.h"
#include "device/SleepMs.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <utility>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <signal.h>
#endif

namespace {
using std::chrono::milliseconds;

// Between two looks at the lock while a manager waits for it.
constexpr int retryMs = 100;

// What stands at the lock's path, as far as its takeover goes.
enum class LockKind { Absent, NotAPlainFile, OfThisHost, OfAnotherHost, NamingNoProcess };

struct LockState
{
    LockKind kind = LockKind::Absent;
    qint64 pid = 0;
    QString application;
};

// A folder, a FIFO or a link, to anything or to nothing, stands at path.
bool holdsOtherThanAFile(const QString &path)
{
    return holdsEntry(path) && !isPlainFile(path);
}

LockState stateOf(const QLockFile &lock)
{
    LockState state;
    if (!isPlainFile(lock.fileName())) {
        if (holdsOtherThanAFile(lock.fileName()))
            state.kind = LockKind::NotAPlainFile;
        return state;
    }
    QString host;
    // Empty, junk, or a pid of 0 or below.
    if (!lock.getLockInfo(&state.pid, &host, &state.application)) {
        state.kind = LockKind::NamingNoProcess;
        return state;
    }
    state.kind = host.isEmpty() || host == QSysInfo::machineHostName() ? LockKind::OfThisHost
                                                                       : LockKind::OfAnotherHost;
    return state;
}

// Whether the process of a lock of this host runs, as QLockFile tells it: a
// pid that another program has taken since counts as ended. What QLockFile
// would take over by itself, through a guard it does not look at first, is
// so taken over here.
bool processRuns(qint64 pid, const QString &application)
{
#ifdef Q_OS_UNIX
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
        return false;
#endif
#ifdef Q_OS_LINUX
    const auto programOf = [](const QString &process) {
        QString program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(process));
        // The program of a manager that the self-update replaced.
        const QLatin1String removed(" (deleted)");
        if (program.endsWith(removed))
            program.chop(removed.size());
        return QFileInfo(program).fileName();
    };
    // Without /proc, QLockFile takes the process for the lock's.
    if (programOf(QStringLiteral("self")).isEmpty())
        return true;
    return programOf(QString::number(pid)) == QFileInfo(application).fileName();
#else
    Q_UNUSED(application);
    return true;
#endif
}

// A lock of this host is stale once its process has ended: age alone never
// makes it so.
bool isStale(const QLockFile &lock, const LockState &state)
{
    milliseconds staleAfter = milliseconds::zero();
    if (state.kind == LockKind::OfThisHost)
        return !processRuns(state.pid, state.application);
    if (state.kind == LockKind::OfAnotherHost)
        staleAfter = WorkDirectoryLock::foreignLockStaleAfter;
    else if (state.kind == LockKind::NamingNoProcess)
        staleAfter = WorkDirectoryLock::unnamedLockStaleAfter;
    const QDateTime refreshed = QFileInfo(lock.fileName()).lastModified();
    return staleAfter > milliseconds::zero() && refreshed.isValid()
        && refreshed.msecsTo(QDateTime::currentDateTime()) >= staleAfter.count();
}

QString takeOverWarning(const QString &path, LockKind kind)
{
    if (kind == LockKind::OfThisHost)
        return QStringLiteral("the lock \"%1\" names a process that has ended: it is taken over")
            .arg(path);
    if (kind == LockKind::OfAnotherHost)
        return QStringLiteral("the lock \"%1\" of another computer has not been refreshed for %2 "
                              "minutes or more: it is taken over")
            .arg(path)
            .arg(WorkDirectoryLock::foreignLockStaleAfter.count());
    return QStringLiteral("the lock \"%1\" names no process and is %2 minutes old or more: it is "
                          "taken over")
        .arg(path)
        .arg(WorkDirectoryLock::unnamedLockStaleAfter.count());
}

// As where there is no lock to be had: the manager runs all the same.
bool runWithoutLock(const QString &why)
{
    qWarning().noquote() << why + QStringLiteral(": this manager runs without the lock");
    return true;
}

// QLockFile removes whatever lies at its path as it lets go of its lock, and
// has no other way to let go: a lock that another manager has taken over
// stays held here until the process ends.
void keepUntilExit(std::unique_ptr<QLockFile> lock)
{
    static auto *const kept = new std::vector<std::unique_ptr<QLockFile>>;
    kept->push_back(std::move(lock));
}
} // namespace

WorkDirectoryLock::WorkDirectoryLock(const QString &workDir,
                                     std::chrono::milliseconds refreshInterval)
    : lockFile(std::make_unique<QLockFile>(lockFilePath(workDir)))
{
    // A manager runs for hours: a lock of this host never grows stale by
    // age, only when the process it names has ended.
    lockFile->setStaleLockTime(0);
    refreshTimer.setInterval(refreshInterval);
    QObject::connect(&refreshTimer, &QTimer::timeout, &refreshTimer, [this] { refresh(); });
}

WorkDirectoryLock::~WorkDirectoryLock()
{
    if (!lockFile->isLocked())
        return;
    if (!lost) {
        QFile file;
        if (openHeldLock(file))
            return;
        leaveLostLock();
    }
    keepUntilExit(std::move(lockFile));
}

QString WorkDirectoryLock::lockFilePath(const QString &workDir)
{
    return workDir + QStringLiteral("/KestraneLumoManager.lock");
}

QString WorkDirectoryLock::lockPath() const
{
    return lockFile->fileName();
}

QString WorkDirectoryLock::guardPath() const
{
    return lockPath() + QStringLiteral(".rmlock");
}

bool WorkDirectoryLock::claim(int waitMs)
{
    const QDeadlineTimer deadline(std::max(waitMs, 0));
    for (;;) {
        switch (takeOverStaleLock()) {
        case Obstacle::LockNotAFile:
            // A folder there would read as a lock held for good; what a link
            // points to is not this manager's to write.
            return runWithoutLock(QStringLiteral("the lock \"%1\" is not a file").arg(lockPath()));
        case Obstacle::GuardNotAFile:
            // The takeover cannot be guarded, and the lock is no one's.
            return runWithoutLock(
                QStringLiteral("the guard \"%1\" of the lock's takeover is not a file")
                    .arg(guardPath()));
        case Obstacle::GuardUnwritable:
            return runWithoutLock(
                QStringLiteral("cannot write the guard \"%1\" of the lock's takeover")
                    .arg(guardPath()));
        case Obstacle::GuardHeld: {
            if (!deadline.hasExpired())
                break;
            const QString held = QStringLiteral("another manager is taking the lock \"%1\" over: "
                                                "it holds the guard \"%2\" (one that names no "
                                                "running manager is let go once %3 seconds old)")
                                     .arg(lockPath(), guardPath())
                                     .arg(guardStaleAfter.count());
            qWarning().noquote() << held;
            return false;
        }
        case Obstacle::Nothing:
            if (lockFile->tryLock(0)) {
                QFile file(lockPath());
                if (file.open(QIODevice::ReadOnly))
                    heldContents = file.readAll();
                refreshTimer.start();
                return true;
            }
            if (lockFile->error() != QLockFile::LockFailedError)
                return runWithoutLock(
                    QStringLiteral("cannot write the lock file \"%1\"").arg(lockPath()));
            if (!deadline.hasExpired())
                break;
            // Not stale, so younger than its age of takeover.
            if (stateOf(*lockFile).kind == LockKind::NamingNoProcess)
                qWarning().noquote()
                    << QStringLiteral("the lock \"%1\" names no process: a manager may be "
                                      "writing it; it is taken over once it is %2 minutes old")
                           .arg(lockPath())
                           .arg(unnamedLockStaleAfter.count());
            return false;
        }
        sleepMs(retryMs);
    }
}

WorkDirectoryLock::Obstacle WorkDirectoryLock::takeOverStaleLock()
{
    const LockState first = stateOf(*lockFile);
    if (first.kind == LockKind::NotAPlainFile)
        return Obstacle::LockNotAFile;
    if (!isStale(*lockFile, first))
        return Obstacle::Nothing;
    if (beforeTakeOverGuard)
        beforeTakeOverGuard();
    // QLockFile would read a FIFO there for ever, and remove a link, or
    // follow it, once what it points to looks stale.
    if (holdsOtherThanAFile(guardPath()))
        return Obstacle::GuardNotAFile;
    // Two managers may find it stale at once: only the one that holds the
    // guard removes it, once it has looked again, so that it never removes
    // the lock that the other has just taken.
    QLockFile guard(guardPath());
    guard.setStaleLockTime(guardStaleAfter);
    if (!guard.tryLock(0))
        return guard.error() == QLockFile::LockFailedError ? Obstacle::GuardHeld
                                                           : Obstacle::GuardUnwritable;
    const LockState again = stateOf(*lockFile);
    if (again.kind == LockKind::NotAPlainFile)
        return Obstacle::LockNotAFile;
    if (isStale(*lockFile, again)) {
        qWarning().noquote() << takeOverWarning(lockPath(), again.kind);
        lockFile->removeStaleLockFile();
    }
    return Obstacle::Nothing;
}

// The modification time tells managers of other hosts that this one lives.
void WorkDirectoryLock::refresh()
{
    QFile file;
    if (!openHeldLock(file)) {
        leaveLostLock();
        return;
    }
    if (file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime))
        return;
    qWarning().noquote() << QStringLiteral("cannot refresh the lock file \"%1\"").arg(lockPath());
}

// The file that is then touched is the one whose bytes were read.
bool WorkDirectoryLock::openHeldLock(QFile &file) const
{
    file.setFileName(lockPath());
    return isPlainFile(lockPath()) && file.open(QIODevice::ReadOnly)
        && file.read(heldContents.size() + 1) == heldContents;
}

// A manager stopped for longer than foreignLockStaleAfter (a computer asleep)
// finds its lock taken over by another one: that one's lock is left as it is.
void WorkDirectoryLock::leaveLostLock()
{
    // Once is enough: no refresh follows.
    refreshTimer.stop();
    lost = true;
    qWarning().noquote() << QStringLiteral("the lock \"%1\" no longer holds what this manager "
                                           "wrote in it (another manager has taken it over): it "
                                           "is left as it is")
                                .arg(lockPath());
}

QProcessEnvironment WorkDirectoryLock::handOverEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(handOverVariable), QStringLiteral("1"));
    return environment;
}

bool WorkDirectoryLock::takeHandOverMark()
{
    const bool handedOver = qEnvironmentVariableIsSet(handOverVariable);
    qunsetenv(handOverVariable);
    return handedOver;
}
