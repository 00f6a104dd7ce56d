#include "downloads/Resource.h"

#include "device/CompleteCopy.h"
#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "device/SleepMs.h"
#include "device/WorkDirectory.h"
#include "downloads/ReplyFields.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QDomDocument>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
const char *const programName = "program";
const char *const mapName = "geo_map";
const qint64 md5ChunkSize = 100000;
// Matches none of the filters below, whatever it follows.
const char *const partialCopySuffix = ".part";
// Program builds up to this one, and the one below, must be replaced.
const int lastMandatoryProgramBuild = 1258;
const int withdrawnProgramBuild = 191892;
// With this program build the map waits for the new program.
const int programBuildBlockingMap = 1259;
// A file name takes at most 255 bytes (UTF-8) on the device's file system,
// and the copy writes beside the target under a temporary name a few
// characters longer: a name from the server leaves it this much room.
const int longestFileNameBytes = 255;
const int temporaryNameRoom = 32;

// The names of the files the search on the device looks for, and the only
// ones it may replace or delete.
const QStringList &programPackageFilters()
{
    static const QStringList filters { QStringLiteral("Qz_u_*.tar") };
    return filters;
}

const QStringList &mapFileFilters()
{
    static const QStringList filters { QStringLiteral("*.bin"), QStringLiteral("*.stm") };
    return filters;
}

// A link on the device is never taken for a version there: what it names
// may lie anywhere, and removing it frees nothing.
QDir::Filters deviceFileKinds()
{
    return QDir::Files | QDir::NoSymLinks;
}

QString programVersionLabel(int build)
{
    const QString text = QString::number(build);
    if (text.size() != 6)
        return text;
    return QStringLiteral("%1.%2-%3").arg(text.at(0)).arg(text.at(1)).arg(text.right(4));
}

void forgetFile(QFile &file)
{
    file.close();
    file.setFileName(QString());
}

int deviceProgramBuild()
{
    return deviceLumo ? deviceLumo->build : -1;
}

// Sizes are byte counts of 64 bits: packages of 2 GiB and more exist. Text
// that is not a number gives 0.
qint64 byteCount(const QDomDocument &reply, const QString &field)
{
    return ReplyFields::text(reply, field).toLongLong(nullptr, 10);
}

// A manager that an earlier one downloaded and started runs under a name
// such as "manager_85.exe": an underscore, any one character, then a digit.
bool isDownloadedManagerName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(".*_.[0-9].*"));
    return pattern.match(name).hasMatch();
}
} // namespace

Resource *programResource = nullptr;
Resource *mapResource = nullptr;
Resource *kxmResource = nullptr;

Resource::Resource(const QString &name, QObject *parent)
    : QObject(parent)
    , name(name)
    , hash(new QCryptographicHash(QCryptographicHash::Md5))
    , sleepFunction(sleepMs)
{
}

Resource::~Resource()
{
    delete hash;
}

void Resource::setFromDom(const QDomDocument &reply)
{
    resourceId = ReplyFields::integer(reply, QStringLiteral("resource_id"));
    resourceType = ReplyFields::text(reply, QStringLiteral("resource_type"));
    release = ReplyFields::text(reply, QStringLiteral("release"));
    buildNumber = ReplyFields::integer(reply, QStringLiteral("build_number"));
    date = ReplyFields::text(reply, QStringLiteral("date"));
    fileName = ReplyFields::text(reply, QStringLiteral("file_name"));
    hostUrl = ReplyFields::text(reply, QStringLiteral("host_url"));
    size = byteCount(reply, QStringLiteral("size"));
    partSize = byteCount(reply, QStringLiteral("part_size"));
    location = ReplyFields::text(reply, QStringLiteral("location"));
    serverStatus = ReplyFields::text(reply, QStringLiteral("status"));
    md5.clear();
    md5 = ReplyFields::text(reply, QStringLiteral("md5")).toUtf8();
    // A file name that cannot be used offers nothing to download.
    if (isFileNameRefused()) {
        url.clear();
        qWarning().nospace() << "Resource " << name << ": the server's file name " << fileName
                             << " is refused, no update is offered";
    } else {
        url = hostUrl + QLatin1Char('/') + (partSize != 0 ? location : fileName);
    }
}

void Resource::resetDownloadState()
{
    installedBuild = -1;
    deviceFileSize = 0;
    updateStatus = StatusNone;
    transferState = 0;
    deviceFileName = QStringLiteral("");
    forgetFile(deviceFile);
    forgetFile(downloadFile);
    forgetFile(deviceTarget);
    forgetFile(partialCopy);
    copyFoundWhole = false;
    versionLabel = QStringLiteral("");
}

bool Resource::checkMd5(int which)
{
    if (which == 0)
        return checkDownload() == DigestMatches;
    return which == 1 && checkDigest(deviceTarget.fileName()) == DigestMatches;
}

Resource::DigestCheck Resource::checkDownload(const ChunkHashed &progress)
{
    const QString path = downloadFile.fileName();
    const DigestCheck check = checkDigest(path, progress);
    verifiedDownload = check == DigestMatches ? stampOf(path) : FileStamp();
    return check;
}

Resource::DigestCheck Resource::checkDigest(const QString &path, const ChunkHashed &progress)
{
    WorkflowHold hold;
    if (progress)
        progress(0);
    QFile file(path);
    // A file that cannot be read never matches, not even the digest of
    // empty input.
    if (!isRegularFile(path) || !file.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << QStringLiteral("MD5 check: cannot read \"%1\"").arg(path);
        return FileUnreadable;
    }
    if (!hashWholeFile(file, progress))
        return FileUnreadable;
    const QByteArray actual = hash->result().toHex();
    if (isExpectedDigest(actual))
        return DigestMatches;
    qDebug().noquote() << QStringLiteral("MD5 mismatch for %1: expected %2, actual %3")
                              .arg(path, QString::fromUtf8(md5), QString::fromLatin1(actual));
    return DigestDiffers;
}

// From the file's start, chunk by chunk, the window's events running after
// each; false when a read fails before the end.
bool Resource::hashWholeFile(QFile &file, const ChunkHashed &progress)
{
    hash->reset();
    QByteArray buffer(md5ChunkSize, Qt::Uninitialized);
    qint64 count;
    qint64 hashed = 0;
    while ((count = file.read(buffer.data(), md5ChunkSize)) > 0) {
        hash->addData(QByteArrayView(buffer.constData(), count));
        hashed += count;
        if (progress)
            progress(hashed);
        QCoreApplication::processEvents();
    }
    file.close();
    if (count < 0)
        qDebug().noquote() << QStringLiteral("MD5 check: \"%1\" could not be read past %2 bytes")
                                  .arg(file.fileName())
                                  .arg(hashed);
    return count == 0;
}

// Servers write the digest in either case.
bool Resource::isExpectedDigest(const QByteArray &hexDigest) const
{
    return !md5.isEmpty() && hexDigest.compare(md5, Qt::CaseInsensitive) == 0;
}

bool Resource::takeVerifiedDownload()
{
    const bool unchanged
        = !verifiedDownload.path.isEmpty() && stampOf(verifiedDownload.path) == verifiedDownload;
    verifiedDownload = FileStamp();
    return unchanged;
}

Resource::FileStamp Resource::stampOf(const QString &path)
{
    const QFileInfo info(path);
    return { path, info.size(), info.lastModified() };
}

QString Resource::partialCopyName(const QString &targetPath)
{
    return targetPath + QLatin1String(partialCopySuffix);
}

QStringList Resource::partialCopyFilters() const
{
    QStringList filters;
    if (name == QLatin1String(programName))
        filters = programPackageFilters();
    else if (name == QLatin1String(mapName))
        filters = mapFileFilters();
    for (QString &filter : filters)
        filter = partialCopyName(filter);
    return filters;
}

QFileInfoList Resource::leftoverPartialCopies() const
{
    const QStringList names = partialCopyFilters();
    if (names.isEmpty() || deviceTarget.fileName().isEmpty())
        return {};
    return QFileInfo(deviceTarget)
        .absoluteDir()
        .entryInfoList(names, QDir::Files | QDir::System | QDir::Hidden);
}

void Resource::setUpdateStatus(int status)
{
    if (name == QLatin1String(programName) && status == StatusCopied)
        status = StatusPendingOnDevice;
    updateStatus = status;
}

bool Resource::hasPlainFileName() const
{
    return isPlainFileName(fileName);
}

bool Resource::isFileNameRefused() const
{
    if (!hasPlainFileName() || isFileNameTooLong())
        return true;
    // Matched as the search matches, letter case ignored.
    if (name == QLatin1String(programName))
        return !QDir::match(programPackageFilters(), fileName);
    if (name == QLatin1String(mapName))
        return !QDir::match(mapFileFilters(), fileName);
    return false;
}

// Such a name could be offered but never written: every attempt would fail.
bool Resource::isFileNameTooLong() const
{
    return fileName.toUtf8().size() > longestFileNameBytes - temporaryNameRoom;
}

void Resource::checkOnDevice(int build)
{
    installedBuild = build;
    copyFoundWhole = false;
    if (name == QLatin1String(mapName))
        searchMapFiles();
    else if (name == QLatin1String(programName))
        searchProgramPackage();
    nameLocalFiles();
    updateStatus = StatusNone;
    if (isFileNameRefused())
        return;
    const int pendingBefore = session.pendingUpdates;
    const int provisional = firstPassStatus();
    if (provisional == StatusUpdateMandatory)
        addPendingUpdate();
    updateStatus = secondPassStatus(provisional);
    if (holdsUpdateStoppedAfterRename()) {
        copyFoundWhole = true;
        updateStatus = StatusCopied;
        // One update to run, whether the passes counted it or not.
        if (session.pendingUpdates == pendingBefore)
            addPendingUpdate();
    }
}

void Resource::takeDeviceFile(const QFileInfo &entry)
{
    forgetFile(deviceFile);
    deviceFile.setFileName(entry.absoluteFilePath());
    deviceFileName = entry.fileName();
    deviceFileSize = entry.size();
}

void Resource::searchMapFiles()
{
    deviceDir.setPath(QStringLiteral("%1/maps").arg(deviceLumo ? deviceLumo->rootPath : QString()));
    const QFileInfoList entries = deviceDir.entryInfoList(mapFileFilters(), deviceFileKinds(),
                                                          QDir::Name | QDir::IgnoreCase);
    const int deviceId = deviceLumo ? deviceLumo->deviceId : 0;
    // The file members and the label end with the last map file, the build
    // comes from the first one.
    for (const QFileInfo &entry : installedVersions(entries)) {
        takeDeviceFile(entry);
        if (installedBuild == -1)
            installedBuild = entry.fileName().section(QLatin1Char('-'), 1, 1).toInt(nullptr, 10);
        versionLabel = entry.fileName().section(QLatin1Char('.'), 0, 0);
        if (deviceId > 0 && installedBuild > 0 && installedBuild != reportedBuild)
            reportBuildNumber(deviceId, 0, installedBuild);
    }
}

void Resource::searchProgramPackage()
{
    deviceDir.setPath(deviceLumo ? deviceLumo->rootPath : QString());
    const QFileInfoList entries = deviceDir.entryInfoList(
        programPackageFilters(), deviceFileKinds(), QDir::Name | QDir::IgnoreCase);
    const QFileInfoList versions = installedVersions(entries);
    if (!versions.isEmpty())
        takeDeviceFile(versions.first());
    versionLabel = programVersionLabel(installedBuild);
}

// The files found that hold an installed version. A file under the offered
// name (in any letter case: the device's card ignores it) is one only when
// no other file is there and it has the offered size: beside another one it
// is the copy that replaces it, and of another size it is a copy left
// unfinished, whose build is not the device's.
QFileInfoList Resource::installedVersions(const QFileInfoList &entries) const
{
    QFileInfoList others;
    QFileInfoList offered;
    for (const QFileInfo &entry : entries) {
        if (!isSameDeviceName(entry.fileName(), fileName))
            others.append(entry);
        else if (!isSizeKnown() || entry.size() == size)
            offered.append(entry);
    }
    return others.isEmpty() ? offered : others;
}

void Resource::nameLocalFiles()
{
    forgetFile(deviceTarget);
    forgetFile(partialCopy);
    forgetFile(downloadFile);
    downloadedSize = 0;
    verifiedDownload = FileStamp();
    if (isFileNameRefused())
        return;
    // A device without the folder yet still gets its target there; the copy
    // creates the folder.
    QString folder = deviceDir.canonicalPath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(deviceDir.absolutePath());
    deviceTarget.setFileName(folder + QLatin1Char('/') + fileName);
    partialCopy.setFileName(partialCopyName(deviceTarget.fileName()));
    downloadFile.setFileName(workDirectory() + QLatin1Char('/') + fileName);
    downloadedSize = downloadFile.exists() ? downloadFile.size() : 0;
}

int Resource::firstPassStatus() const
{
    const int deviceBuild = deviceProgramBuild();
    const bool isProgram = name == QLatin1String(programName);
    const bool mandatory = installedBuild <= 0
        || (isProgram
            && (deviceBuild <= lastMandatoryProgramBuild || deviceBuild == withdrawnProgramBuild));
    if (mandatory)
        return holdsWholeTarget() ? StatusCopied : StatusUpdateMandatory;
    if (installedBuild == buildNumber)
        return StatusNone;
    if (name == QLatin1String(mapName))
        return deviceBuild == programBuildBlockingMap ? StatusBlocked : StatusUpdateAvailable;
    if (isProgram && installedBuild < buildNumber)
        return StatusUpdateAvailable;
    return StatusNone;
}

bool Resource::isSizeKnown() const
{
    return size > 0;
}

bool Resource::holdsTargetFile() const
{
    return isPlainFile(deviceTarget.fileName());
}

bool Resource::holdsWholeTarget() const
{
    return isSizeKnown() && holdsTargetFile() && QFileInfo(deviceTarget.fileName()).size() == size;
}

bool Resource::isDownloadComplete() const
{
    return downloadFile.exists() && downloadedSize == size;
}

bool Resource::isPartialCopyPresent() const
{
    return isPlainFile(partialCopy.fileName());
}

int Resource::secondPassStatus(int provisional)
{
    // Without the server's size no file here can be told complete or wrong:
    // the first pass stands.
    if (!isSizeKnown())
        return provisional;
    const bool targetPresent = holdsTargetFile();
    if (holdsWholeTarget()) {
        if (name == QLatin1String(programName) && provisional == StatusUpdateAvailable) {
            addPendingUpdate();
            return StatusCopied;
        }
        return provisional;
    }
    // A copy to take up again, or a file of the offered name to replace. The
    // file stays until its successor is on the device and read back right.
    if (targetPresent || isPartialCopyPresent()) {
        addPendingUpdate();
        if (isDownloadComplete())
            return StatusResumeCopy;
        return downloadFile.exists() ? StatusResumeDownload : StatusUpdateMandatory;
    }
    if (provisional == StatusNone)
        return StatusNone;
    if (isDownloadComplete()) {
        if (checkDownload() != DigestMatches) {
            downloadFile.remove();
            return provisional;
        }
        if (provisional != StatusUpdateMandatory)
            return provisional;
        addPendingUpdate();
        return StatusDownloaded;
    }
    if (downloadFile.exists()) {
        addPendingUpdate();
        return StatusResumeDownload;
    }
    return provisional;
}

// The offered version lies whole under its name, a file of its own, while
// what its update replaces is still beside it: the installed version as
// another file, or partial copies of its kind. A device that already runs
// that program or a later one, or whose map waits for the new program, is
// left as it is.
bool Resource::holdsUpdateStoppedAfterRename() const
{
    const bool due = name == QLatin1String(programName) ? updateStatus == StatusCopied
                                                        : updateStatus != StatusBlocked;
    if (!due)
        return false;
    if (!holdsWholeTarget())
        return false;
    const bool olderBeside
        = deviceFile.exists() && !isSameDeviceFile(deviceFile.fileName(), deviceTarget.fileName());
    return olderBeside || !leftoverPartialCopies().isEmpty();
}

void Resource::addPendingUpdate()
{
    ++session.pendingUpdates;
}

void Resource::reportBuildNumber(int deviceId, int programBuild, int mapBuild)
{
    Q_EMIT unrecordedBuildFound(deviceId, programBuild, mapBuild);
}

Resource *Resource::named(const QString &name)
{
    if (name == QLatin1String(programName))
        return programResource;
    if (name == QLatin1String(mapName))
        return mapResource;
    if (name == QLatin1String("kxm") || name == QLatin1String("kxm_mac"))
        return kxmResource;
    return nullptr;
}

void Resource::followDeviceRecord(DeviceLumo *record)
{
    QObject::connect(record, &DeviceLumo::recordReset, record, [] {
        for (Resource *resource : { programResource, mapResource }) {
            if (resource)
                resource->resetDownloadState();
        }
    });
    QObject::connect(record, &DeviceLumo::resourceCheckRequested, record,
                     [](const QString &name, int build) {
                         if (Resource *resource = named(name))
                             resource->checkOnDevice(build);
                     });
    QObject::connect(record, &DeviceLumo::resourceBuildSet, record,
                     [](const QString &name, int build) {
                         if (Resource *resource = named(name))
                             resource->installedBuild = build;
                     });
}

QString Resource::installerFileName(const QString &serverFileName, int build)
{
    const QString buildText = QString::number(build);
    for (const QString &extension : { QStringLiteral(".exe"), QStringLiteral(".dmg") }) {
        const qsizetype at = serverFileName.indexOf(extension);
        if (at >= 0)
            return QStringLiteral("%1_%2%3").arg(serverFileName.left(at), buildText, extension);
    }
    return QStringLiteral("%1_%2").arg(serverFileName, buildText);
}

void Resource::prepareKxmInstall()
{
    forgetFile(downloadFile);
    if (!os)
        return;
    // A name that is not a plain file name offers nothing to download.
    if (hasPlainFileName())
        downloadFile.setFileName(os->applicationDir + QLatin1Char('/')
                                 + installerFileName(fileName, buildNumber));
    // An older manager than the one recorded last leaves everything alone.
    if (session.buildNumber < os->lastBuild)
        return;
    if (succeedsRecordedManager())
        retireEarlierManager();
    os->recordRunningManager(session.buildNumber);
}

// Only a greater build than a known last_build took over from the recorded
// manager: one of the same build under another name is a copy of it, and
// with an unknown last_build the recorded one may well be the newer.
bool Resource::succeedsRecordedManager() const
{
    return os->lastBuildKnown && session.buildNumber > os->lastBuild
        && os->applicationName != os->lastApplicationName;
}

// This manager was started by an earlier one, which lies in
// lastApplicationDir under lastApplicationName. That folder becomes the
// current one and stays so. Only a file there that is not this manager's own
// executable is removed or replaced, so that the owner always keeps a
// manager under the name they start it by.
void Resource::retireEarlierManager()
{
    // A name with a folder in it could name any file, this one included.
    if (!isPlainFileName(os->lastApplicationName)) {
        qWarning().noquote() << QStringLiteral("the recorded manager \"%1\" is not a plain file "
                                               "name: nothing is removed")
                                    .arg(os->lastApplicationName);
        return;
    }
    if (!QDir::setCurrent(os->lastApplicationDir)) {
        qWarning().noquote() << QStringLiteral("cannot enter \"%1\": the earlier manager is kept")
                                    .arg(os->lastApplicationDir);
        return;
    }
    const QString earlier = QDir::current().absoluteFilePath(os->lastApplicationName);
    if (QFileInfo::exists(earlier) && (!isRegularFile(earlier) || isRunningManager(earlier))) {
        qWarning().noquote() << QStringLiteral("\"%1\" is not the earlier manager's executable: "
                                               "it is kept")
                                    .arg(earlier);
        return;
    }
    if (isDownloadedManagerName(os->applicationName))
        replaceEarlierExecutable(earlier);
    else if (QFileInfo::exists(earlier))
        removeEarlierExecutable(earlier);
}

bool Resource::isRunningManager(const QString &path)
{
    const QString running = QFileInfo(os->applicationDir + QLatin1Char('/') + os->applicationName)
                                .canonicalFilePath();
    return !running.isEmpty() && QFileInfo(path).canonicalFilePath() == running;
}

bool Resource::removeEarlierExecutable(const QString &path)
{
    const bool removed = retryWhileInUse(QStringLiteral("remove"), path, [&path] {
        QFile file(path);
        file.remove();
        return file.error();
    });
    if (!removed)
        qWarning().noquote()
            << QStringLiteral("the earlier manager \"%1\" is still in use: it is kept").arg(path);
    return removed;
}

// The earlier executable gives way only to a complete copy of this one: a
// folder too full for the copy keeps it.
bool Resource::replaceEarlierExecutable(const QString &path)
{
    const QString running = os->applicationDir + QLatin1Char('/') + os->applicationName;
    const bool replaced = retryWhileInUse(QStringLiteral("replace"), path,
                                          [&] { return replaceWithCompleteCopy(running, path); });
    if (!replaced)
        qWarning().noquote() << QStringLiteral("cannot copy \"%1\" to \"%2\": the earlier "
                                               "manager is kept")
                                    .arg(running, path);
    return replaced;
}

bool Resource::retryWhileInUse(const QString &action, const QString &path,
                               const std::function<QFileDevice::FileError()> &attempt)
{
    for (int count = 1; count <= kxmRemovalAttempts; ++count) {
        const QFileDevice::FileError error = attempt();
        if (error == QFileDevice::NoError)
            return true;
        // Only a file in use may be released meanwhile.
        if (error != QFileDevice::RemoveError && error != QFileDevice::RenameError)
            return false;
        qDebug().noquote() << QStringLiteral("cannot %1 \"%2\" (attempt %3 of %4)")
                                  .arg(action, path, QString::number(count),
                                       QString::number(kxmRemovalAttempts));
        if (count < kxmRemovalAttempts)
            sleepFunction(kxmRemovalPauseMs);
    }
    return false;
}
