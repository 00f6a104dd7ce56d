#include "tests/support/ExfatMount.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport {

namespace {
QString systemProgram(const QString &name)
{
    return QStandardPaths::findExecutable(
        name, { QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin") });
}

bool runQuietly(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput().trimmed();
    return true;
}
} // namespace

ExfatMount::~ExfatMount()
{
    unmount();
}

bool ExfatMount::mount(const QString &image, qint64 size, const QString &on)
{
    const QString mkfs = systemProgram(QStringLiteral("mkfs.exfat"));
    const QString fuse = systemProgram(QStringLiteral("mount.exfat-fuse"));
    const QString losetup = systemProgram(QStringLiteral("losetup"));
    if (::getuid() != 0 || mkfs.isEmpty() || fuse.isEmpty() || losetup.isEmpty()
        || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return false;
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || !file.resize(size))
        return false;
    file.close();
    QByteArray device;
    if (!runQuietly(mkfs, { image })
        || !runQuietly(losetup, { QStringLiteral("--find"), QStringLiteral("--show"), image },
                       &device))
        return false;
    loopDevice = QString::fromLocal8Bit(device);
    if (!runQuietly(fuse, { loopDevice, on })) {
        unmount();
        return false;
    }
    folder = on;
    return true;
}

void ExfatMount::unmount()
{
    if (!folder.isEmpty())
        runQuietly(QStringLiteral("umount"), { folder });
    if (!loopDevice.isEmpty())
        runQuietly(systemProgram(QStringLiteral("losetup")),
                   { QStringLiteral("--detach"), loopDevice });
    folder.clear();
    loopDevice.clear();
}

} // namespace testsupport
