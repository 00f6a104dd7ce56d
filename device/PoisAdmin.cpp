#include "device/PoisAdmin.h"

#include "device/FileNames.h"
#include "device/KeyValueItems.h"
#include "device/Pois.h"

#include <QDebug>
#include <QIODevice>
#include <QSaveFile>

PoisAdmin *poisAdmin = nullptr;

namespace {
const char *const transferTag = ";TRANSFER=true";

QByteArray beforeFirstDot(const QByteArray &value)
{
    const int dot = value.indexOf('.');
    return dot < 0 ? value : value.left(dot);
}

void storeItem(Pois &values, const KeyValueItem &item)
{
    if (item.key == "FIX_SEC")
        values.fixSec = itemToInt64(beforeFirstDot(item.value));
    else if (item.key == "DATETIME")
        values.dateTime = QString::fromUtf8(item.value);
    else if (item.key == "LAT")
        values.latitude = itemToDouble(item.value);
    else if (item.key == "LON")
        values.longitude = itemToDouble(item.value);
    else if (item.key == "SPEED")
        values.speed = itemToDouble(item.value);
    else if (item.key == "TRACK")
        values.track = itemToInt(item.value);
    else if (item.key == "RNAME")
        values.roadName = QString::fromUtf8(item.value);
}

// Stores the line's items up to a "TYPE" other than "POI"; true when the
// line is a point.
bool readPointLine(Pois &values, const QByteArray &line)
{
    bool point = false;
    for (const KeyValueItem &item : splitKeyValueItems(line)) {
        if (item.key == "TYPE") {
            if (item.value != "POI")
                break;
            point = true;
        } else {
            storeItem(values, item);
        }
    }
    return point;
}
} // namespace

PoisAdmin::PoisAdmin(QObject *parent)
    : QObject(parent)
{
}

PoisAdmin::~PoisAdmin()
{
    clearPois();
}

void PoisAdmin::clearPois()
{
    qDeleteAll(pois);
    pois.clear();
}

int PoisAdmin::loadPois()
{
    if (!pois.isEmpty())
        return pois.size();
    if (!isDetectedDeviceThere())
        return DeviceNotDetected;
    // A FIFO in place of the points file would block its opening for good.
    if (!isRegularFile(poiFile.fileName()))
        return 0;
    if (!makeWayForPlainFile(backupFile.fileName()))
        return refuseBackup(QStringLiteral("a folder, or what cannot be removed, stands there"));
    if (!poiFile.open(QIODevice::ReadOnly))
        return 0;
    // The earlier backup gives way only to a complete new one.
    QSaveFile backup(backupFile.fileName());
    if (!backup.open(QIODevice::WriteOnly | QIODevice::Text)) {
        poiFile.close();
        return refuseBackup(backup.errorString());
    }
    const int count = readPoints(poiFile, backup);
    poiFile.close();
    // Left uncommitted, the new backup goes and the earlier one stays.
    if (!isDetectedDeviceThere()) {
        clearPois();
        return DeviceNotDetected;
    }
    // Flushed first: Qt 6.4's commit misses a failure of the last flush (a
    // full device) and would put an incomplete backup in place.
    if (!backup.flush() || !backup.commit()) {
        // As a backup that cannot be opened: nothing is read.
        clearPois();
        return refuseBackup(backup.errorString());
    }
    return count;
}

// The backup is the record of the points sent: without it, none is sent.
int PoisAdmin::refuseBackup(const QString &reason)
{
    qWarning().noquote() << QStringLiteral("cannot write \"%1\" (%2): the earlier backup is "
                                           "kept and no point is transferred")
                                .arg(backupFile.fileName(), reason);
    return BackupNotWritten;
}

int PoisAdmin::readPoints(QIODevice &source, QIODevice &backup)
{
    // The values of the latest items read carry over from line to line.
    Pois values(0, QString(), 0, 0, 0, 0, QString());
    while (!source.atEnd()) {
        QByteArray line = withSemicolonSeparators(readLineWithoutEnd(source));
        if (readPointLine(values, line)) {
            pois.append(new Pois(values.fixSec, values.dateTime, values.longitude, values.latitude,
                                 values.speed, values.track, values.roadName));
            line.append(transferTag);
        }
        line.append('\n');
        backup.write(line);
    }
    return pois.size();
}
