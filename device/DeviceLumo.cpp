/*
 * Keeps the record of the connected device. reset empties it along with the session's pending
 * updates and the points, the first line of the identity file fills in its numbers, and
 * checkIdentity moves the session to a detection step based on them. Later checks reread the
 * identity file under rootPath to confirm that the same device is still there. Certificate files
 * in the work directory are pruned by creation time, and resource checks go out as signals to the
 * layer that owns the resources.
 */
#include "device/DeviceLumo.h"

#include "device/FileNames.h"
#include "device/KeyValueItems.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"

#include <QDateTime>
#include <QFileInfo>

namespace {
// From this program build on, the ICCID or the IMEI alone identifies a device.
const int lastBuildNeedingBothNumbers = 15599;

// A missing file is not an error; only names that isPlainFileName accepts are removed.
void removeFileIfPresent(const QString &name)
{
    if (isPlainFileName(name) && QFile::exists(name))
        QFile::remove(name);
}

// Falls back to the metadata change time where the file system gives no birth time.
QDateTime creationTime(const QFileInfo &file)
{
    const QDateTime birth = file.birthTime();
    return birth.isValid() ? birth : file.metadataChangeTime();
}
} // namespace

// Null until the record is created, which is why DeviceLook and others test it.
DeviceLumo *deviceLumo = nullptr;

DeviceLumo::DeviceLumo(QObject *parent)
    : QObject(parent)
{
    reset();
}

void DeviceLumo::reset()
{
    const QString empty = QStringLiteral("");
    imsi = empty;
    reservedText = empty;
    iccid = empty;
    imei = empty;
    deviceName = empty;
    modelName = empty;
    pdfUrl = empty;
    deviceId = 0;
    // Stays "-" until checkIdentity writes "#" for a device it cannot identify.
    status = QStringLiteral("-");
    rootPath = QString();
    certificateState = CertificateNothing;
    certificateId = 0;
    build = -1;
    mapBuild = -1;
    // Resources clear their device state through this signal, since the record does not know them.
    Q_EMIT recordReset();
    session.pendingUpdates = 0;
    // poisAdmin may not exist yet, as when the constructor runs this reset.
    if (poisAdmin)
        poisAdmin->clearPois();
}

void DeviceLumo::setSerialDir(const QString &path)
{
    serialDir.setPath(path);
}

bool DeviceLumo::readIdentityFile(const QString &path)
{
    identityFile.setFileName(path);
    if (!isRegularFile(path) || !identityFile.open(QIODevice::ReadOnly))
        return false;
    // Only the first line counts; nothing beyond its bound is read.
    readIdentityLine(readLineStart(identityFile));
    identityFile.close();
    return true;
}

void DeviceLumo::readIdentityLine(const QByteArray &line)
{
    // Unknown keys are skipped and a repeated key keeps its last value; keys absent from the line
    // leave whatever the record held.
    for (const KeyValueItem &item : splitKeyValueItems(line)) {
        if (item.key == "ICCID")
            iccid = QString::fromUtf8(item.value);
        else if (item.key == "IMSI")
            imsi = QString::fromUtf8(item.value);
        else if (item.key == "IMEI")
            imei = QString::fromUtf8(item.value);
        else if (item.key == "BUILD")
            build = itemToInt(item.value);
        else if (item.key == "SDSIZE")
            sdSize = itemToInt(item.value);
    }
}

bool DeviceLumo::holdsIdentityAt(const QString &root) const
{
    const QString path = root + QStringLiteral("/lumo/lumo.vx");
    QFile file(path);
    // An empty root is refused at once; otherwise the path would become "/lumo/lumo.vx" at the
    // file system root.
    if (root.isEmpty() || !isRegularFile(path) || !file.open(QIODevice::ReadOnly))
        return false;
    QString foundIccid;
    QString foundImei;
    for (const KeyValueItem &item : splitKeyValueItems(readLineStart(file))) {
        if (item.key == "ICCID")
            foundIccid = QString::fromUtf8(item.value);
        else if (item.key == "IMEI")
            foundImei = QString::fromUtf8(item.value);
    }
    // A missing key compares as an empty number, so a file without an IMEI matches only a record
    // without one.
    return foundIccid == iccid && foundImei == imei;
}

bool DeviceLumo::isDetectedDeviceThere() const
{
    return holdsIdentityAt(rootPath);
}

void DeviceLumo::checkIdentity()
{
    const bool bothNumbers = !iccid.isEmpty() && !imei.isEmpty();
    const bool oneNumber = !iccid.isEmpty() || !imei.isEmpty();
    // With build 15600 and only an ICCID the device counts as identified; with build 15599 both
    // numbers are needed, otherwise the status becomes "#" and the versions are checked instead.
    if (bothNumbers || (build > lastBuildNeedingBothNumbers && oneNumber)) {
        session.moveTo(PhaseDetection, DetectionShowDevice);
        return;
    }
    status = QStringLiteral("#");
    session.moveTo(PhaseDetection, DetectionCheckVersions);
}

bool DeviceLumo::isOutdatedCertificateTime(const QDateTime &created)
{
    // Certificates issued before this moment are no longer valid.
    return created < QDateTime(QDate(2012, 2, 3), QTime(10, 0, 0), Qt::LocalTime);
}

int DeviceLumo::removeCertificateFiles()
{
    // The relative names below resolve against the work directory, and the process's current
    // folder stays changed afterwards.
    QDir::setCurrent(workDirectory());
    removeFileIfPresent(QStringLiteral("conformite_%1.pdf").arg(imei));
    removeFileIfPresent(QStringLiteral("KESTRANE-LUMO-Certificat-%1.pdf").arg(certificateId));
    removeFileIfPresent(QStringLiteral("Certificat-veldrin-%1.pdf").arg(certificateId));
    // An old certificate file is removed and a newer one marks the certificate present; otherwise
    // certificateState is returned unchanged.
    if (isPlainFileName(certificateFileName) && QFile::exists(certificateFileName)) {
        if (isOutdatedCertificateTime(creationTime(QFileInfo(certificateFileName))))
            QFile::remove(certificateFileName);
        else
            certificateState = CertificatePresent;
    }
    return certificateState;
}

void DeviceLumo::refreshResource(const QString &name, int givenBuild)
{
    // After a reset (a refused status reply) there is no device to look at:
    // a search would read "/" or the current folder and make up statuses.
    if (rootPath.isEmpty())
        return;
    int searchedBuild;
    // For the program, a given build of zero or less falls back to the build from the identity
    // file: ("program", 0) with build 16000 searches 16000. For the map, the argument is ignored.
    if (name == QLatin1String("program"))
        searchedBuild = givenBuild <= 0 ? build : givenBuild;
    else if (name == QLatin1String("geo_map"))
        searchedBuild = mapBuild;
    else
        return;
    Q_EMIT resourceCheckRequested(name, searchedBuild);
    Q_EMIT updateStatusChanged(name);
}

void DeviceLumo::setResourceBuild(const QString &name, int givenBuild)
{
    // Any other name is ignored without notice.
    if (name == QLatin1String("program") || name == QLatin1String("geo_map"))
        Q_EMIT resourceBuildSet(name, givenBuild);
}

QByteArray DeviceLumo::imeiLatin1() const
{
    // Characters outside Latin-1 become "?".
    return imei.toLatin1();
}

QByteArray DeviceLumo::iccidLatin1() const
{
    return iccid.toLatin1();
}
