/*
 * Finds the device by scanning candidate roots for a "lumo" folder whose "lumo.vx" the shared
 * deviceLumo can read, then points deviceRoot at that drive and measures its space. detectDevice
 * runs listCandidateRoots, then scanCandidate on each entry, which writes the serial folder and
 * root path into deviceLumo; setPoiFilePaths and backupAndRemovePoiFile then work from deviceRoot.
 * loadSettings and recordRunningManager keep the builds, folders and names of the running and the
 * last manager in kxm.ini under dataDirectory.
 */
#include "device/Os.h"

#include "device/CompleteCopy.h"
#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/SettingsFile.h"
#include "device/WorkDirectory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>

namespace {
const char *const identityFolderName = "lumo";
const char *const identityFileName = "lumo.vx";
const char *const poiFileName = "poi.vx";
const char *const poiBackupName = "poi.bkp";

QString applicationFileName()
{
    // Keeps the text after the last '/', the separator Qt uses in its paths: "/opt/app/manager"
    // gives "manager".
    return QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1);
}

QFileInfoList folderEntries(const QString &path)
{
    // QDir::System adds special files such as FIFOs and sockets that AllEntries leaves out;
    // scanCandidate then skips whatever is not a folder.
    return QDir(path).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                                    QDir::Unsorted);
}

// Compares two files in chunks, so a copy of any size is checked without
// holding it in memory.
bool sameContents(const QString &firstPath, const QString &secondPath)
{
    QFile first(firstPath);
    QFile second(secondPath);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly))
        return false;
    // Unequal sizes fail before any reading, so the loop only compares chunk by chunk; an empty
    // chunk before atEnd is a read error and fails rather than passing.
    if (first.size() != second.size())
        return false;
    const qint64 chunkSize = 100000;
    while (!first.atEnd()) {
        const QByteArray chunk = first.read(chunkSize);
        if (chunk.isEmpty() || chunk != second.read(chunkSize))
            return false;
    }
    return second.atEnd();
}

QString settingsFilePath()
{
    return dataDirectory + QStringLiteral("/kxm.ini");
}

// A build is a plain decimal number that fits an int. Anything else is
// unknown: "85.0", "8.5e1" or "" would read 0, "2147483648" would wrap.
bool readBuild(const QVariant &value, int &build)
{
    build = 0;
    // An int variant, such as the default 0 that valueOrWriteDefault hands back, is taken as it
    // is; text read from the file goes through both checks.
    if (value.metaType().id() == QMetaType::Int) {
        build = value.toInt();
        return true;
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    const QString text = value.toString();
    bool inRange = false;
    const int number = text.toInt(&inRange, 10);
    // The pattern rejects what toInt would accept, such as "+7" or "-7"; inRange rejects digits
    // that overflow, such as "2147483648". "007" passes both and reads 7.
    if (!digits.match(text).hasMatch() || !inRange)
        return false;
    build = number;
    return true;
}

// Reads a key when present; otherwise writes the default and answers it.
QVariant valueOrWriteDefault(SettingsFile &settings, const QString &key, const QVariant &fallback)
{
    if (settings.contains(key))
        return settings.value(key);
    settings.setValue(key, fallback);
    return fallback;
}

// The copy is written where the backup is named, not through a link there.
DeviceAct::Outcome backUpPoiFile(const QString &source, const QString &backupPath)
{
    // A link or special file at the backup name is removed first; a folder there, or a removal
    // that fails, stops before anything is copied, and the earlier backup stays.
    DeviceAct::Outcome outcome = makeWayForPlainFile(backupPath);
    if (outcome == DeviceAct::Done
        && replaceWithCompleteCopy(source, backupPath) != QFileDevice::NoError)
        outcome = DeviceAct::Failed;
    if (outcome != DeviceAct::Done)
        qWarning().noquote() << QStringLiteral("cannot back up \"%1\": the points and the "
                                               "earlier backup are kept")
                                    .arg(source);
    return outcome;
}

} // namespace

Os *os = nullptr;

Os::Os(QObject *parent)
    : QObject(parent)
{
}

void Os::setDeviceRoot(const QString &path)
{
    // The sizes are zeroed before measuring, so a path on an invalid volume reads 0 rather than
    // the previous drive's figures.
    deviceRoot.setPath(path);
    availableBytes = 0;
    totalBytes = 0;
    totalFreeBytes = 0;
    const QStorageInfo storage(path);
    if (!storage.isValid())
        return;
    availableBytes = storage.bytesAvailable();
    totalBytes = storage.bytesTotal();
    totalFreeBytes = storage.bytesFree();
}

void Os::loadSettings()
{
    SettingsFile settings(settingsFilePath(), QSettings::IniFormat);
    // When last_build is absent it gets the int 0, which readBuild takes as known: a first run
    // reads build 0 with lastBuildKnown true.
    lastBuildKnown
        = readBuild(valueOrWriteDefault(settings, QStringLiteral("last_build"), 0), lastBuild);
    settings.setValue(QStringLiteral("current_build"), session.buildNumber);
    const QString runningDir = QCoreApplication::applicationDirPath();
    const QString runningName = applicationFileName();
    // Absent keys take the running folder and name, so on a first run the last ones equal the
    // current ones.
    lastApplicationDir
        = valueOrWriteDefault(settings, QStringLiteral("last_application_dir"), runningDir)
              .toString();
    lastApplicationName
        = valueOrWriteDefault(settings, QStringLiteral("last_application_name"), runningName)
              .toString();
    applicationName = runningName;
    settings.setValue(QStringLiteral("application_name"), applicationName);
    applicationDir = runningDir;
    settings.setValue(QStringLiteral("application_dir"), applicationDir);
    settings.sync();
}

void Os::recordRunningManager(int build)
{
    SettingsFile settings(settingsFilePath(), QSettings::IniFormat);
    // The file is written and synced before the members change, so both then hold the same last
    // manager.
    settings.setValue(QStringLiteral("last_build"), build);
    settings.setValue(QStringLiteral("last_application_dir"), applicationDir);
    settings.setValue(QStringLiteral("last_application_name"), applicationName);
    settings.sync();
    lastBuild = build;
    lastBuildKnown = true;
    lastApplicationDir = applicationDir;
    lastApplicationName = applicationName;
}

QFileInfoList Os::systemDriveRoots() const
{
    QFileInfoList roots;
#ifdef Q_OS_WIN
    roots = QDir::drives();
#else
    // Here every valid, ready mount point counts; on Windows the drive letters do. Folders from
    // the service settings go after either list, so they are scanned last and win when they also
    // hold a device.
    const QList<QStorageInfo> volumes = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &volume : volumes) {
        if (volume.isValid() && volume.isReady())
            roots.append(QFileInfo(volume.rootPath()));
    }
#endif
    for (const QString &folder : ServiceSettings::current().driveRoots)
        roots.append(QFileInfo(folder));
    return roots;
}

void Os::listCandidateRoots()
{
    stopScan = false;
    switch (platform) {
    case 0:
        candidateRoots = folderEntries(QStringLiteral("/Volumes"));
        break;
    case 1:
        candidateRoots = folderEntries(QStringLiteral("/media"));
        break;
    default:
        candidateRoots = systemDriveRoots();
        break;
    }
}

void Os::scanCandidate(const QFileInfo &candidate, bool &found)
{
    if (!candidate.isDir())
        return;
    const QString candidatePath = candidate.absoluteFilePath();
    if (!QDir(candidatePath).exists(QLatin1String(identityFolderName)))
        return;
    // serialDir is set before lumo.vx is checked, so a candidate with only the folder still leaves
    // serialDir pointing at its lumo folder.
    deviceLumo->setSerialDir(
        QDir::cleanPath(candidatePath + QLatin1Char('/') + QLatin1String(identityFolderName)));
    if (!deviceLumo->serialDir.exists(QLatin1String(identityFileName)))
        return;
    const QString identityFolder = deviceLumo->serialDir.absolutePath();
    // "E:/lumo" gives "E:"; a folder "lumo" at "/" gives "/".
    QString root = identityFolder.section(QLatin1Char('/'), 0, -2);
    deviceLumo->rootPath = root.isEmpty() ? QStringLiteral("/") : root;
    // A failed read leaves found as it was, so an earlier match still counts.
    if (deviceLumo->readIdentityFile(identityFolder + QLatin1Char('/')
                                     + QLatin1String(identityFileName)))
        found = true;
}

bool Os::detectDevice()
{
    if (!deviceLumo)
        return false;
    listCandidateRoots();
    bool found = false;
    // No early exit: with several devices plugged in, the last one wins.
    for (const QFileInfo &candidate : std::as_const(candidateRoots)) {
        // listCandidateRoots clears stopScan, so only a stop set while this loop runs ends it
        // early.
        if (stopScan)
            break;
        scanCandidate(candidate, found);
    }
    if (found)
        setDeviceRoot(deviceLumo->rootPath);
    return found;
}

bool Os::setPoiFilePaths()
{
    if (!poisAdmin || !deviceRoot.exists(QLatin1String(poiFileName)))
        return false;
    // Refuses a folder, FIFO or other special file named poi.vx, which opening would fail on or
    // block on; a link to a regular file passes.
    if (!isRegularFile(deviceRoot.filePath(QLatin1String(poiFileName))))
        return false;
    poisAdmin->poiFile.setFileName(deviceRoot.path() + QLatin1Char('/')
                                   + QLatin1String(poiFileName));
    poisAdmin->backupFile.setFileName(deviceRoot.path() + QLatin1Char('/')
                                      + QLatin1String(poiBackupName));
    return true;
}

DeviceAct::Outcome Os::backupAndRemovePoiFile()
{
    if (!poisAdmin)
        return DeviceAct::Failed;
    const QString backupPath = deviceRoot.path() + QLatin1Char('/') + QLatin1String(poiBackupName);
    const QString devicePoiPath = deviceRoot.path() + QLatin1Char('/') + QLatin1String(poiFileName);
    // The device is checked before the copy and again after it, so a card swapped in the meantime
    // is neither backed up nor emptied.
    if (!poisAdmin->isDetectedDeviceThere())
        return DeviceAct::DeviceNotDetected;
    if (!isRegularFile(devicePoiPath))
        return DeviceAct::Failed;
    // The earlier backup gives way only to a complete copy of this device's
    // file: a points file named from another device is not copied over it.
    if (QFileInfo(poisAdmin->poiFile).canonicalFilePath()
        != QFileInfo(devicePoiPath).canonicalFilePath())
        return DeviceAct::Failed;
    // Past the check above, poiFile is this device's file: a poiFile that does not exist has an
    // empty canonical path and fails there.
    const DeviceAct::Outcome backup = backUpPoiFile(poisAdmin->poiFile.fileName(), backupPath);
    if (backup != DeviceAct::Done)
        return backup;
    if (!poisAdmin->isDetectedDeviceThere())
        return DeviceAct::DeviceNotDetected;
    // The driver's points are removed only once the backup holds them all.
    if (!sameContents(devicePoiPath, backupPath))
        return DeviceAct::Failed;
    return deviceRoot.remove(QLatin1String(poiFileName)) ? DeviceAct::Done : DeviceAct::Failed;
}

bool Os::isReady() const
{
    return true;
}
