#ifndef WORKDIRECTORYLOCK_H
#define WORKDIRECTORYLOCK_H

#include <QByteArray>
#include <QLockFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

class QFile;

// One manager per work directory: two of them would download and copy the
// same files at once. A manager holds a lock file there while it runs; the
// lock of a manager that was killed on this computer names a process that is
// gone, and the next manager takes it over. Whether a process of another
// computer sharing the home folder lives cannot be told: the running manager
// refreshes its lock, and a lock of another host that has not been refreshed
// for a while is taken over, as is a lock that names no process at all.
class WorkDirectoryLock
{
public:
    // A running manager refreshes its lock this often.
    static constexpr std::chrono::minutes refreshPeriod { 1 };

    explicit WorkDirectoryLock(const QString &workDir,
                               std::chrono::milliseconds refreshInterval = refreshPeriod);
    // Removes the lock, unless it no longer holds what this manager wrote:
    // another manager holds it then.
    ~WorkDirectoryLock();

    // The lock file in a work directory.
    static QString lockFilePath(const QString &workDir);

    // How long a manager started by the self-update waits for the one that
    // started it to end.
    static constexpr int handOverWaitMs = 30000;
    // Set for a manager started by the self-update.
    static constexpr const char *handOverVariable = "KESTRANE_HANDED_OVER";
    // A lock of another host left unrefreshed this long is a crashed
    // manager's: ten refreshes missed.
    static constexpr std::chrono::minutes foreignLockStaleAfter = 10 * refreshPeriod;
    // A lock that names no process (empty, junk, a pid of 0 or below) is
    // what a manager that ended between creating and writing it leaves.
    // Younger than this, a manager may be writing it still.
    static constexpr std::chrono::minutes unnamedLockStaleAfter = 2 * refreshPeriod;

    // A takeover's guard that names no running manager is another manager's
    // for this long after it was written: QLockFile's own default.
    static constexpr std::chrono::seconds guardStaleAfter { 30 };

    // True when this manager may run: it holds the lock, or the lock cannot
    // be written, or its path, or that of the guard of a takeover it needs,
    // is not a plain file (as before the lock, that alone does not keep it
    // from running). False when another manager still holds it, or is
    // taking it over, after waitMs.
    bool claim(int waitMs);

    // Called once a stale lock has been found, before its takeover's guard
    // is taken: a test changes the lock there as another manager would.
    std::function<void()> beforeTakeOverGuard;

    // The environment of a newer manager that this one starts: it waits
    // for this one to end instead of giving up at once.
    static QProcessEnvironment handOverEnvironment();
    // Whether this manager was started so. The mark is removed, so that the
    // programs this one starts do not inherit it.
    static bool takeHandOverMark();

private:
    // What keeps this manager from trying the lock itself.
    enum class Obstacle { Nothing, LockNotAFile, GuardNotAFile, GuardUnwritable, GuardHeld };

    QString lockPath() const;
    QString guardPath() const;
    Obstacle takeOverStaleLock();
    void refresh();
    bool openHeldLock(QFile &file) const;
    void leaveLostLock();

    std::unique_ptr<QLockFile> lockFile;
    // What this manager wrote in its lock: while the file holds it, the lock
    // is this manager's.
    QByteArray heldContents;
    bool lost = false;
    QTimer refreshTimer;
};

#endif
