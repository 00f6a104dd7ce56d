#ifndef POISADMIN_H
#define POISADMIN_H

#include "device/DeviceAct.h"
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

    void clearPois();
    // Reads poiFile into pois and rewrites backupFile with every point
    // tagged as transferred, and answers the size of pois; once pois is
    // filled, answers its size alone. 0 when there is no points file to read.
    // The earlier backup is replaced only by a complete new one. Where the
    // new one cannot be made, no point is read, both files keep their bytes,
    // 0 is answered and outcome, when given, says why: the device is not the
    // one detected (nothing read, written or removed), a folder stands in
    // the backup's place, or the device cannot take the backup (full or
    // write-protected). A link or a special file there gives way to the new
    // backup.
    int loadPois(DeviceAct::Outcome *outcome = nullptr);
    // The reading itself: every line of source is appended to pois when it
    // is a point and written to backup; answers the size of pois.
    int readPoints(QIODevice &source, QIODevice &backup);

private:
    DeviceAct::Outcome backUpPoints();
    DeviceAct::Outcome refuseBackup(DeviceAct::Outcome outcome, const QString &reason);
};

extern PoisAdmin *poisAdmin;

#endif
