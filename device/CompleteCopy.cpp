#include "device/CompleteCopy.h"

#include <QFile>
#include <QSaveFile>

namespace {
const qint64 chunkSize = 100000;
} // namespace

QFileDevice::FileError replaceWithCompleteCopy(const QString &source, const QString &target)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return input.error();
    QSaveFile output(target);
    // Unbuffered: Qt 6.4's commit misses a failure of the last flush (a full
    // folder) and would put an incomplete copy in place.
    if (!output.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return output.error();
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    qint64 count;
    while ((count = input.read(buffer.data(), chunkSize)) > 0) {
        if (output.write(buffer.constData(), count) != count)
            return QFileDevice::WriteError;
    }
    if (count < 0)
        return QFileDevice::ReadError;
    if (!output.setPermissions(input.permissions()))
        return QFileDevice::PermissionsError;
    if (!output.commit())
        return output.error() == QFileDevice::NoError ? QFileDevice::WriteError : output.error();
    return QFileDevice::NoError;
}
