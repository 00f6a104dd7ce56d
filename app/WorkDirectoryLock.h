#ifndef WORKDIRECTORYLOCK_H
#define WORKDIRECTORYLOCK_H

#include <QLockFile>
#include <QProcessEnvironment>
#include <QString>

// One manager per work directory: two of them would download and copy the
// same files at once. A manager holds a lock file there while it runs; the
// lock of a manager that was killed names a process that is gone, and the
// next manager takes it over.
class WorkDirectoryLock
{
public:
    explicit WorkDirectoryLock(const QString &workDir);

    // The lock file in a work directory.
    static QString lockFilePath(const QString &workDir);

    // How long a manager started by the self-update waits for the one that
    // started it to end.
    static constexpr int handOverWaitMs = 30000;
    // Set for a manager started by the self-update.
    static constexpr const char *handOverVariable = "KESTRANE_HANDED_OVER";

    // True when this manager may run: it holds the lock, or the folder
    // takes no lock file at all (as before the lock, that alone does not
    // keep it from running). False when another manager still holds it
    // after waitMs.
    bool claim(int waitMs);

    // The environment of a newer manager that this one starts: it waits
    // for this one to end instead of giving up at once.
    static QProcessEnvironment handOverEnvironment();
    // Whether this manager was started so. The mark is removed, so that the
    // programs this one starts do not inherit it.
    static bool takeHandOverMark();

private:
    QLockFile lockFile;
};

#endif
