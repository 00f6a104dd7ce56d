#ifndef OS_H
#define OS_H

#include "device/DeviceAct.h"

#include <QDir>
#include <QFileInfoList>
#include <QObject>
#include <QString>

// The operating-system layer: finds the device among the drive roots,
// measures its drive's free space, keeps the settings file "kxm.ini" and
// handles the device's points-of-interest file.
class Os : public QObject
{
    Q_OBJECT
public:
    explicit Os(QObject *parent = nullptr);

    qint64 totalBytes = 0;
    qint64 totalFreeBytes = 0;
    qint64 availableBytes = 0;
    int lastBuild = 0;
    // False when "last_build" is not a plain decimal number in range: it then
    // reads 0, and no earlier manager can be told older or newer.
    bool lastBuildKnown = true;
    QString applicationDir;
    QString applicationName;
    QString lastApplicationDir;
    QString lastApplicationName;
    QDir deviceRoot;
    // 2: the drive roots of the system; 0: the entries of "/Volumes";
    // 1: the entries of "/media".
    int platform = 2;
    bool stopScan = false;
    QFileInfoList candidateRoots;

    // Points deviceRoot at the path and measures the drive's space.
    void setDeviceRoot(const QString &path);
    // Reads "kxm.ini" in the work directory and records the running program.
    void loadSettings();
    // Records the running program in "kxm.ini" as the manager that took
    // over last (build, folder and name), here and in the file.
    void recordRunningManager(int build);
    void listCandidateRoots();
    // True when a drive holds "lumo/lumo.vx" and it could be read; every
    // candidate is looked at and the last match wins.
    bool detectDevice();
    // True when "poi.vx" is a regular file at the device root; names the
    // points file and its backup.
    bool setPoiFilePaths();
    // Copies "poi.vx" to "poi.bkp" and removes "poi.vx" only once the copy is
    // complete: Done once removed. The earlier "poi.bkp" is replaced only by
    // the complete copy, so a full device keeps it (Failed); a link or
    // special file there gives way to the copy, a folder keeps both files
    // (FolderInTheWay). Nothing is done on a device that is not the one
    // detected (DeviceNotDetected).
    DeviceAct::Outcome backupAndRemovePoiFile();
    // Kept for callers that ask whether the layer is usable; always true.
    bool isReady() const;

Q_SIGNALS:
    void deviceDetected(bool found);

private:
    QFileInfoList systemDriveRoots() const;
    void scanCandidate(const QFileInfo &candidate, bool &found);
};

extern Os *os;

#endif
