#include "app/WorkDirectoryLock.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

WorkDirectoryLock::WorkDirectoryLock(const QString &workDir,
                                     std::chrono::milliseconds refreshInterval)
    : lockFile(lockFilePath(workDir))
{
    // A manager runs for hours: a lock of this host never grows stale by
    // age, only when the process it names has ended.
    lockFile.setStaleLockTime(0);
    refreshTimer.setInterval(refreshInterval);
    QObject::connect(&refreshTimer, &QTimer::timeout, &refreshTimer, [this] { refresh(); });
}

QString WorkDirectoryLock::lockFilePath(const QString &workDir)
{
    return workDir + QStringLiteral("/KestraneLumoManager.lock");
}

bool WorkDirectoryLock::claim(int waitMs)
{
    // A folder there would read as a lock held for good.
    if (lockPathIsNotAFile()) {
        qWarning().noquote() << QStringLiteral("the lock \"%1\" is not a file: this manager runs "
                                               "without it")
                                    .arg(lockFile.fileName());
        return true;
    }
    takeOverStaleForeignLock();
    if (lockFile.tryLock(waitMs)) {
        refreshTimer.start();
        return true;
    }
    if (lockFile.error() == QLockFile::LockFailedError)
        return false;
    qWarning().noquote()
        << QStringLiteral("cannot write the lock file \"%1\"").arg(lockFile.fileName());
    return true;
}

bool WorkDirectoryLock::lockPathIsNotAFile() const
{
    const QFileInfo info(lockFile.fileName());
    // A dangling link does not exist, and yet takes the name.
    return (info.exists() || info.isSymLink()) && !info.isFile();
}

bool WorkDirectoryLock::isStaleForeignLock() const
{
    qint64 pid = 0;
    QString host, application;
    if (!lockFile.getLockInfo(&pid, &host, &application) || host.isEmpty()
        || host == QSysInfo::machineHostName())
        return false;
    const QDateTime refreshed = QFileInfo(lockFile.fileName()).lastModified();
    return refreshed.isValid()
        && refreshed.msecsTo(QDateTime::currentDateTime())
        >= std::chrono::milliseconds(foreignLockStaleAfter).count();
}

void WorkDirectoryLock::takeOverStaleForeignLock()
{
    if (!isStaleForeignLock())
        return;
    // Two managers may find it stale at once: only the one that holds the
    // guard removes it, once it has looked again, so that it never removes
    // the lock that the other has just taken.
    QLockFile guard(lockFile.fileName() + QStringLiteral(".rmlock"));
    if (!guard.tryLock(0) || !isStaleForeignLock())
        return;
    qWarning().noquote() << QStringLiteral("the lock \"%1\" of another computer has not been "
                                           "refreshed for %2 minutes or more: it is taken over")
                                .arg(lockFile.fileName())
                                .arg(foreignLockStaleAfter.count());
    lockFile.removeStaleLockFile();
}

// The modification time tells managers of other hosts that this one lives.
void WorkDirectoryLock::refresh()
{
    QFile file(lockFile.fileName());
    if (file.open(QIODevice::ReadOnly)
        && file.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime))
        return;
    qWarning().noquote()
        << QStringLiteral("cannot refresh the lock file \"%1\"").arg(lockFile.fileName());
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
