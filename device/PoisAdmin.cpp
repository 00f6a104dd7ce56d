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

int PoisAdmin::loadPois(DeviceAct::Outcome *outcome)
{
    const DeviceAct::Outcome read = pois.isEmpty() ? backUpPoints() : DeviceAct::Done;
    if (outcome)
        *outcome = read;
    return read == DeviceAct::Done ? int(pois.size()) : 0;
}

// Reads the points into pois while their backup is written.
DeviceAct::Outcome PoisAdmin::backUpPoints()
{
    if (!isDetectedDeviceThere())
        return DeviceAct::DeviceNotDetected;
    // A FIFO in place of the points file would block its opening for good.
    if (!isRegularFile(poiFile.fileName()))
        return DeviceAct::Done;
    const DeviceAct::Outcome way = makeWayForPlainFile(backupFile.fileName());
    if (way != DeviceAct::Done)
        return refuseBackup(way,
                            way == DeviceAct::FolderInTheWay
                                ? QStringLiteral("a folder stands there")
                                : QStringLiteral("what stands there cannot be removed"));
    if (!poiFile.open(QIODevice::ReadOnly))
        return DeviceAct::Done;
    // The earlier backup gives way only to a complete new one.
    QSaveFile backup(backupFile.fileName());
    if (!backup.open(QIODevice::WriteOnly | QIODevice::Text)) {
        poiFile.close();
        return refuseBackup(DeviceAct::Failed, backup.errorString());
    }
    readPoints(poiFile, backup);
    poiFile.close();
    // Left uncommitted, the new backup goes and the earlier one stays.
    if (!isDetectedDeviceThere()) {
        clearPois();
        return DeviceAct::DeviceNotDetected;
    }
    // Flushed first: Qt 6.4's commit misses a failure of the last flush (a
    // full device) and would put an incomplete backup in place.
    if (!backup.flush() || !backup.commit()) {
        // As a backup that cannot be opened: nothing is read.
        clearPois();
        return refuseBackup(DeviceAct::Failed, backup.errorString());
    }
    return DeviceAct::Done;
}

// The backup is the record of the points sent: without it, none is sent.
DeviceAct::Outcome PoisAdmin::refuseBackup(DeviceAct::Outcome outcome, const QString &reason)
{
    qWarning().noquote() << QStringLiteral("cannot write \"%1\" (%2): the earlier backup is "
                                           "kept and no point is transferred")
                                .arg(backupFile.fileName(), reason);
    return outcome;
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
