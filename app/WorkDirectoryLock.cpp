#include "app/WorkDirectoryLock.h"

#include <QDebug>

WorkDirectoryLock::WorkDirectoryLock(const QString &workDir)
    : lockFile(lockFilePath(workDir))
{
    // A manager runs for hours: its lock never grows stale by age, only
    // when the process it names has ended.
    lockFile.setStaleLockTime(0);
}

QString WorkDirectoryLock::lockFilePath(const QString &workDir)
{
    return workDir + QStringLiteral("/KestraneLumoManager.lock");
}

bool WorkDirectoryLock::claim(int waitMs)
{
    if (lockFile.tryLock(waitMs))
        return true;
    if (lockFile.error() == QLockFile::LockFailedError)
        return false;
    qWarning().noquote()
        << QStringLiteral("cannot write the lock file \"%1\"").arg(lockFile.fileName());
    return true;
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
