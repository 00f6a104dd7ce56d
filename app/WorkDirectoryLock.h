#ifndef WORKDIRECTORYLOCK_H
#define WORKDIRECTORYLOCK_H

#include <QLockFile>
#include <QProcessEnvironment>
#include <QString>
#include <QTimer>

#include <chrono>

// One manager per work directory: two of them would download and copy the
// same files at once. A manager holds a lock file there while it runs; the
// lock of a manager that was killed on this computer names a process that is
// gone, and the next manager takes it over. Whether a process of another
// computer sharing the home folder lives cannot be told: the running manager
// refreshes its lock, and a lock of another host that has not been refreshed
// for a while is taken over.
class WorkDirectoryLock
{
public:
    explicit WorkDirectoryLock(const QString &workDir,
                               std::chrono::milliseconds refreshInterval = std::chrono::minutes(1));

    // The lock file in a work directory.
    static QString lockFilePath(const QString &workDir);

    // How long a manager started by the self-update waits for the one that
    // started it to end.
    static constexpr int handOverWaitMs = 30000;
    // Set for a manager started by the self-update.
    static constexpr const char *handOverVariable = "KESTRANE_HANDED_OVER";
    // A lock of another host left unrefreshed this long is a crashed
    // manager's: ten refreshes missed.
    static constexpr std::chrono::minutes foreignLockStaleAfter { 10 };

    // True when this manager may run: it holds the lock, or the lock cannot
    // be written or its path is not a file (as before the lock, that alone
    // does not keep it from running). False when another manager still
    // holds it after waitMs.
    bool claim(int waitMs);

    // The environment of a newer manager that this one starts: it waits
    // for this one to end instead of giving up at once.
    static QProcessEnvironment handOverEnvironment();
    // Whether this manager was started so. The mark is removed, so that the
    // programs this one starts do not inherit it.
    static bool takeHandOverMark();

private:
    bool lockPathIsNotAFile() const;
    bool isStaleForeignLock() const;
    void takeOverStaleForeignLock();
    void refresh();

    QLockFile lockFile;
    QTimer refreshTimer;
};

#endif
