#ifndef POISADMIN_H
#define POISADMIN_H

#include "device/DeviceLook.h"

#include <QFile>
#include <QList>
#include <QObject>

class Pois;
class QIODevice;

// The points of interest read from the device, and the paths of its
// points-of-interest file "poi.vx" and of the backup "poi.bkp". Both files
// are written and removed only after a look at the device (DeviceLook).
class PoisAdmin : public QObject, public DeviceLook
{
    Q_OBJECT
public:
    explicit PoisAdmin(QObject *parent = nullptr);
    ~PoisAdmin() override;

    QList<Pois *> pois;
    QFile poiFile;
    QFile backupFile;

    // What loadPois answers when the device cannot take the new backup (it
    // is full or write-protected, or a folder stands in its place): no point
    // is read, and both files keep their bytes.
    static constexpr int BackupNotWritten = -1;
    // What loadPois answers when the device at the drive is no longer the
    // one detected (removed, or another one put in its place): nothing is
    // read, written or removed.
    static constexpr int DeviceNotDetected = -2;

    void clearPois();
    // Reads poiFile into pois and rewrites backupFile with every point
    // tagged as transferred; once pois is filled, answers its size alone.
    // The earlier backup is replaced only by a complete new one: a backup
    // that cannot be written keeps it, reads no point and answers
    // BackupNotWritten; so does a folder at the backup's place, while a link
    // or a special file there gives way to the new backup. 0 when there is
    // no points file to read; DeviceNotDetected when the device is not the
    // one detected.
    int loadPois();
    // The reading itself: every line of source is appended to pois when it
    // is a point and written to backup; answers the size of pois.
    int readPoints(QIODevice &source, QIODevice &backup);

private:
    int refuseBackup(const QString &reason);
};

extern PoisAdmin *poisAdmin;

#endif
