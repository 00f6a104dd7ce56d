#include "app/WorkDirectoryLock.h"

#include "device/FileNames.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <utility>
#include <vector>

namespace {
using std::chrono::milliseconds;

// What stands at the lock's path, as far as its takeover goes.
enum class LockKind { NotAPlainFile, OfThisHost, OfAnotherHost, NamingNoProcess };

LockKind kindOfLock(const QLockFile &lock)
{
    if (!isPlainFile(lock.fileName()))
        return LockKind::NotAPlainFile;
    qint64 pid = 0;
    QString host, application;
    // Empty, junk, or a pid of 0 or below.
    if (!lock.getLockInfo(&pid, &host, &application))
        return LockKind::NamingNoProcess;
    return host.isEmpty() || host == QSysInfo::machineHostName() ? LockKind::OfThisHost
                                                                 : LockKind::OfAnotherHost;
}

// On a lock of this host, QLockFile asks whether its process lives: age
// alone never makes it stale.
bool isStale(const QLockFile &lock, LockKind kind)
{
    milliseconds staleAfter = milliseconds::zero();
    if (kind == LockKind::OfAnotherHost)
        staleAfter = WorkDirectoryLock::foreignLockStaleAfter;
    else if (kind == LockKind::NamingNoProcess)
        staleAfter = WorkDirectoryLock::unnamedLockStaleAfter;
    const QDateTime refreshed = QFileInfo(lock.fileName()).lastModified();
    return staleAfter > milliseconds::zero() && refreshed.isValid()
        && refreshed.msecsTo(QDateTime::currentDateTime()) >= staleAfter.count();
}

QString takeOverWarning(const QString &path, LockKind kind)
{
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

bool WorkDirectoryLock::claim(int waitMs)
{
    // A folder there would read as a lock held for good; what a link points
    // to is not this manager's to write.
    if (lockPathIsNotAFile()) {
        qWarning().noquote() << QStringLiteral("the lock \"%1\" is not a file: this manager runs "
                                               "without it")
                                    .arg(lockPath());
        return true;
    }
    takeOverStaleLock();
    if (lockFile->tryLock(waitMs)) {
        QFile file(lockPath());
        if (file.open(QIODevice::ReadOnly))
            heldContents = file.readAll();
        refreshTimer.start();
        return true;
    }
    if (lockFile->error() == QLockFile::LockFailedError) {
        if (kindOfLock(*lockFile) == LockKind::NamingNoProcess)
            qWarning().noquote() << QStringLiteral("the lock \"%1\" names no process: a manager "
                                                   "may be writing it; it is taken over once it "
                                                   "is %2 minutes old")
                                        .arg(lockPath())
                                        .arg(unnamedLockStaleAfter.count());
        return false;
    }
    qWarning().noquote() << QStringLiteral("cannot write the lock file \"%1\"").arg(lockPath());
    return true;
}

bool WorkDirectoryLock::lockPathIsNotAFile() const
{
    const QFileInfo info(lockPath());
    // A dangling link does not exist, and yet takes the name.
    return (info.exists() || info.isSymLink()) && !isPlainFile(lockPath());
}

void WorkDirectoryLock::takeOverStaleLock()
{
    if (!isStale(*lockFile, kindOfLock(*lockFile)))
        return;
    if (beforeTakeOverGuard)
        beforeTakeOverGuard();
    // Two managers may find it stale at once: only the one that holds the
    // guard removes it, once it has looked again, so that it never removes
    // the lock that the other has just taken.
    QLockFile guard(lockPath() + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0))
        return;
    const LockKind kind = kindOfLock(*lockFile);
    if (!isStale(*lockFile, kind))
        return;
    qWarning().noquote() << takeOverWarning(lockPath(), kind);
    lockFile->removeStaleLockFile();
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
