// The update phase's choice of the next item, the copy onto the device and
// the end of an update: the operations of DownloadManager after a download.

#include "downloads/DownloadManager.h"

#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "downloads/CopyPacing.h"
#include "downloads/Resource.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {
const char *const programName = "program";
const char *const mapName = "geo_map";
// With this program build the program is replaced by the two-step update.
const int programBuildForTwoStepUpdate = 1259;
// From this build on, a new program makes the device conform.
const int lastBuildBeforeConformity = 230016;

bool isUpdateStep(int step)
{
    return step >= 0;
}

// A copy is tried this many times before its read-back counts as a write
// error.
const int copyAttempts = 2;

// Writes the file through to the device and drops it from the cache, so
// that reading it back reads the device.
bool commitToDevice(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_UNIX
    const int handle = file.handle();
    // A file system that cannot sync says so; that is no lost write.
    if (handle < 0 || (::fsync(handle) != 0 && errno != EINVAL && errno != ENOTSUP))
        return false;
#endif
#ifdef Q_OS_LINUX
    ::posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
#endif
    return true;
}

// Puts from in the place of to in one step, replacing what was there.
bool replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativePath(from), nativePath(to), error);
    if (error)
        qWarning().noquote() << QStringLiteral("cannot rename \"%1\" to \"%2\": %3")
                                    .arg(from, to, QString::fromStdString(error.message()));
    return !error;
}

QString copyFailedLine()
{
    return DownloadManager::tr("La copie du nouveau logiciel sur l'appareil a échoué\n");
}

// What "Continuer" does after a copy's fault.
QString retryLines()
{
    return DownloadManager::tr("Vous pouvez ré-exécuter l'opération en cliquant sur 'continuer'.\n")
        + DownloadManager::tr("Contactez le support en cas d'échecs répétés'");
}

// cause: a line that says what stood in the way, or nothing.
QString copyFailedLines(const QString &cause)
{
    return copyFailedLine() + cause + retryLines();
}
} // namespace

// ---- The next item ----

void DownloadManager::selectNextResource()
{
    const bool programFirst = deviceLumo->status == QLatin1String("#")
        || deviceLumo->build == programBuildForTwoStepUpdate;
    currentResource = programFirst ? programResource : mapResource;
    for (;;) {
        const int step = stepFor(currentResource);
        if (step == UpdateEnd) {
            completeCopyFoundOnDevice();
            return;
        }
        if (isUpdateStep(step)) {
            session.moveTo(PhaseUpdate, step);
            return;
        }
        if (currentResource != mapResource)
            break;
        currentResource = programResource;
    }
    endUpdatePhase(AwaitDevicePage);
}

// The step that the item needs, or -1 when it has nothing to do.
int DownloadManager::stepFor(Resource *resource)
{
    // A copy that the detection found whole beside what it replaces is a
    // copy found on the device, whatever the status page made of its status.
    const bool foundWhole = std::exchange(resource->copyFoundWhole, false);
    switch (foundWhole ? StatusCopied : resource->updateStatus) {
    case StatusUpdateRequested:
    case StatusUpdateMandatory:
        if (resource == programResource && deviceLumo->build == programBuildForTwoStepUpdate)
            return UpdateTwoStepPackage;
        if (!resource->downloadFile.exists())
            return UpdateDownload;
        // A complete download is copied only with the server's digest.
        if (resource->downloadFile.size() == resource->size
            && checkDownloadShown() == Resource::DigestMatches)
            return UpdateCopy;
        return UpdateResumeDownload;
    case StatusResumeDownload:
        return UpdateResumeDownload;
    case StatusDownloaded:
        return UpdateCopy;
    case StatusResumeCopy:
        return UpdateResumeCopy;
    case StatusCopied:
        // A copy found on the device is an update done only when it matches
        // the digest; otherwise it is copied again.
        return checkCopyShown(resource->deviceTarget.fileName()) == Resource::DigestMatches
            ? UpdateEnd
            : UpdateResumeCopy;
    default:
        return -1;
    }
}

// A copy found on the device under its name, read back right, ends as a copy
// does after its rename; where that fails, "Continuer" copies it again.
void DownloadManager::completeCopyFoundOnDevice()
{
    const Resource *resource = currentResource;
    retryMode = RetryCopy;
    completeInstall(
        isSameDeviceFile(resource->deviceFile.fileName(), resource->deviceTarget.fileName()));
}

void DownloadManager::endUpdatePhase(int stepWhenProgramFirst)
{
    switch (deviceLumo->certificateState) {
    case CertificateProgramFirst:
        session.moveTo(PhaseAwaitUser, stepWhenProgramFirst);
        break;
    case CertificateToDownload:
    case CertificateReplyPassing:
        session.moveTo(PhaseCertificate, CertificatePage);
        break;
    case CertificatePresent:
        Q_EMIT certificateAlreadySaved();
        session.moveTo(PhaseAwaitUser, AwaitDevicePage);
        break;
    default:
        session.moveTo(PhaseAwaitUser, AwaitDevicePage);
        break;
    }
}

// ---- The copy ----

// The installed version stays on the device until the new one is there
// whole and read back right; only a device that cannot hold both loses it
// first, once the new one is sure to fit in its place.
void DownloadManager::startCopy()
{
    beginCopy(false);
}

void DownloadManager::resumeCopy()
{
    // The new version is in place already: only what it replaces is left
    // to remove.
    if (currentResource && std::exchange(currentResource->copyFoundWhole, false)) {
        completeCopyFoundOnDevice();
        return;
    }
    // A paced copy starts over.
    beginCopy(!isPacedCopy());
}

QString DownloadManager::copyCaption(const Resource *resource, bool resumed)
{
    if (resumed)
        return tr("Reprise de la copie du fichier");
    return resource && resource->name == QLatin1String(mapName)
        ? tr("Copie de la cartographie sur l'appareil")
        : tr("Copie du programme sur l'appareil");
}

// Only the program's copy onto a slow card is paced.
bool DownloadManager::isPacedCopy() const
{
    return deviceLumo->sdcardSlow && currentResource->name == QLatin1String(programName);
}

// One attempt: the device still the one detected, the download whole, room
// for it, the download still of its digest and a copy left under the final
// name taken up, then the copy itself. The device is looked at again right
// before each write, rename or removal on it: the download's check may
// take minutes, and meanwhile the device may be removed or replaced.
void DownloadManager::beginCopy(bool resume)
{
    // The mark of the last check serves this attempt only, however it ends.
    const bool downloadChecked = currentResource->takeVerifiedDownload();
    if (!readyToCopy())
        return;
    // A device short of room is told so at once, not after the check.
    if (!acceptRoom(measureRoom(resume)))
        return;
    if (!downloadChecked && !downloadStillRight())
        return;
    if (resume && copyLeftUnderFinalName() && !takeOverCopyUnderFinalName())
        return;
    copyOnDevice(resume);
}

// The device is still the one detected, and the download is there, whole.
bool DownloadManager::readyToCopy()
{
    if (!requireDetectedDevice())
        return false;
    if (!downloadReadyToCopy()) {
        failUnreadableDownload();
        return false;
    }
    return true;
}

// Looks at the device (isDetectedDeviceThere): true on the device detected.
// Otherwise the owner is told that the device became inaccessible, and
// detection starts again.
bool DownloadManager::requireDetectedDevice()
{
    if (isDetectedDeviceThere())
        return true;
    reportDeviceLost();
    return false;
}

// The download is there, whole: the server's size, or any size when the
// server gave none (its digest vouched for it).
bool DownloadManager::downloadReadyToCopy() const
{
    const QFileInfo download(currentResource->downloadFile);
    if (!download.isFile() || !download.isReadable())
        return false;
    if (currentResource->size > 0 && download.size() != currentResource->size)
        return false;
    currentResource->downloadedSize = download.size();
    return true;
}

// Right after a look at the device: nothing in the way, room for the rest
// as measured now, the partial copy opened, and only then, where the
// device cannot hold both versions, the files that the update replaces
// removed.
void DownloadManager::copyOnDevice(bool resume)
{
    if (!requireDetectedDevice() || !clearWayForCopy())
        return;
    const CopyRoom room = measureRoom(resume);
    if (!acceptRoom(room))
        return;
    if (!openPartialCopy(room.kept > 0 ? QIODevice::Append : QIODevice::Truncate)) {
        failDeviceWrite();
        return;
    }
    if (!room.fitsBesideReplaced()) {
        const QString kept = removeReplacedFiles();
        if (!kept.isEmpty()) {
            currentResource->partialCopy.close();
            tellCopyFailed(tr("Le fichier à remplacer n'a pas pu être supprimé pour faire de la "
                              "place :\n%1\n")
                               .arg(QDir::toNativeSeparators(kept)));
            return;
        }
    }
    clearMessageLine();
    bytesCopied = startOffset = room.kept;
    copyToDevice();
}

// Nothing that the copy cannot write over under the partial copy's name or
// the final name; otherwise the copy fails, the owner told what is there.
bool DownloadManager::clearWayForCopy()
{
    const QString folder = folderInTheWay();
    if (!folder.isEmpty()) {
        tellCopyFailed(DeviceAct::folderInTheWayLine(folder));
        return false;
    }
    if (!removeOddPartialCopy()) {
        failDeviceWrite();
        return false;
    }
    return true;
}

// The free space read anew. A resume keeps the partial copy, unless it is
// longer than the download.
DownloadManager::CopyRoom DownloadManager::measureRoom(bool resume)
{
    os->setDeviceRoot(deviceLumo->rootPath);
    const qint64 partial = partialCopySize();
    CopyRoom room;
    room.kept = resume && partial <= currentResource->downloadedSize ? partial : 0;
    room.free = os->availableBytes + partial - room.kept;
    room.replaced = replacedFilesSize();
    room.toWrite = currentResource->downloadedSize - room.kept;
    return room;
}

// Without room for the rest of the copy, the owner is asked to make some.
bool DownloadManager::acceptRoom(const CopyRoom &room)
{
    if (room.fits())
        return true;
    refuseForSpace(room.kept > 0
                       ? tr("Espace insuffisant pour terminer la copie du fichier sur l'appareil\n")
                       : tr("Espace insuffisant pour copier le fichier sur l'appareil\n"));
    return false;
}

// Before every copy the download is compared with its digest, unless the
// check that led here has just done so. A damaged one is fetched again.
bool DownloadManager::downloadStillRight()
{
    const QString path = currentResource->downloadFile.fileName();
    // A check that leaves no mark: the next attempt checks again.
    if (currentResource->checkDigest(path, digestProgressShown(downloadCheckCaption()))
        == Resource::DigestMatches)
        return true;
    fetchDownloadAgain();
    return false;
}

void DownloadManager::fetchDownloadAgain()
{
    Resource *resource = currentResource;
    qWarning().noquote() << QStringLiteral("%1: the download does not match its digest, it is "
                                           "fetched again")
                                .arg(resource->name);
    resource->downloadFile.close();
    resource->downloadFile.remove();
    resource->downloadedSize = 0;
    resource->transferState = 0;
    resource->setUpdateStatus(StatusResumeDownload);
    session.moveTo(PhaseUpdate, UpdateDownload);
}

// The download's check on the way to a copy: a match marks it right, so
// that the copy need not read it again.
Resource::DigestCheck DownloadManager::checkDownloadShown()
{
    return currentResource->checkDownload(digestProgressShown(downloadCheckCaption()));
}

// A copy on the device, read back.
Resource::DigestCheck DownloadManager::checkCopyShown(const QString &path)
{
    return currentResource->checkDigest(
        path, digestProgressShown(tr("Vérification de la copie sur l'appareil")));
}

QString DownloadManager::downloadCheckCaption()
{
    return tr("Vérification du fichier téléchargé");
}

// What the window shows of a digest check: its caption as the check starts,
// then how far it has come.
Resource::ChunkHashed DownloadManager::digestProgressShown(const QString &caption)
{
    const qint64 total = currentResource->size;
    return [this, caption, total, shown = 0](qint64 hashed) mutable {
        if (hashed == 0) {
            timer.restart();
            Q_EMIT transferProgressChanged(caption, total, 0, 0, 0);
            Q_EMIT progressChanged(0);
            return;
        }
        const float percent = percentOfResource(hashed);
        if (total > 0 && int(percent) != shown) {
            shown = int(percent);
            Q_EMIT progressChanged(shown);
            Q_EMIT transferProgressChanged(QString(), total, 0, percent, timer.elapsed());
        }
    };
}

// The copy so far: a file of its own beside the target, never a link nor a
// file whose bytes another name shares.
qint64 DownloadManager::partialCopySize() const
{
    const QString path = currentResource->partialCopy.fileName();
    return isFileOfItsOwn(path) ? QFileInfo(path).size() : 0;
}

// A copy that an earlier manager wrote under the final name and left
// unfinished: shorter than the download, with no partial copy beside it.
// One whose bytes another name shares is not taken up: it stays as a file
// to replace, and the rename of the new version gives its name away.
bool DownloadManager::copyLeftUnderFinalName() const
{
    const QString target = currentResource->deviceTarget.fileName();
    if (!isFileOfItsOwn(target) || isPlainFile(currentResource->partialCopy.fileName()))
        return false;
    const qint64 size = QFileInfo(target).size();
    return size > 0 && size < currentResource->downloadedSize;
}

// Such a file is taken up as the partial copy only when it holds the
// download's first bytes; otherwise it is a version to replace, and stays
// until the new one is in place. False, the owner told, when the device
// went meanwhile or the rename failed.
bool DownloadManager::takeOverCopyUnderFinalName()
{
    Resource *resource = currentResource;
    resource->deviceTarget.close();
    const QString target = resource->deviceTarget.fileName();
    if (!holdsStartOfDownload(target))
        return true;
    if (!requireDetectedDevice())
        return false;
    if (replaceFile(target, resource->partialCopy.fileName()))
        return true;
    failDeviceWrite();
    return false;
}

bool DownloadManager::holdsStartOfDownload(const QString &path)
{
    QFile candidate(path);
    QFile download(currentResource->downloadFile.fileName());
    if (!candidate.open(QIODevice::ReadOnly) || !download.open(QIODevice::ReadOnly))
        return false;
    WorkflowHold hold;
    QByteArray theirs(copyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 count = candidate.read(theirs.data(), copyChunk);
        if (count <= 0)
            return count == 0;
        if (download.read(copyBuffer.data(), count) != count
            || memcmp(copyBuffer.constData(), theirs.constData(), size_t(count)) != 0)
            return false;
        QCoreApplication::processEvents();
    }
}

// A folder under the partial copy's name or the final name, which the copy
// cannot replace; empty when there is none.
QString DownloadManager::folderInTheWay() const
{
    for (const QFile *file : { &currentResource->partialCopy, &currentResource->deviceTarget }) {
        if (isPlainFolder(file->fileName()))
            return file->fileName();
    }
    return QString();
}

// A link, a special file, or a file whose bytes another name shares (a hard
// link) under the partial copy's name is never written into: it is removed,
// the other name keeping its bytes, and the copy made afresh.
bool DownloadManager::removeOddPartialCopy()
{
    const QString path = currentResource->partialCopy.fileName();
    if (!holdsEntry(path) || isFileOfItsOwn(path))
        return true;
    qWarning().noquote()
        << QStringLiteral("\"%1\" is not a file of its own: it is removed").arg(path);
    return QFile::remove(path);
}

// The bytes that removing the files the update replaces frees: the
// installed version, and a file under the offered name, counted once when
// they are one file. A link, or a file whose bytes another name shares,
// frees nothing.
qint64 DownloadManager::replacedFilesSize() const
{
    const QString installed = currentResource->deviceFile.fileName();
    const QString target = currentResource->deviceTarget.fileName();
    qint64 size = 0;
    if (isFileOfItsOwn(installed))
        size += QFileInfo(installed).size();
    if (isFileOfItsOwn(target) && !isSameDeviceFile(installed, target))
        size += QFileInfo(target).size();
    return size;
}

// The path of a file that could not be removed; empty once both are gone.
QString DownloadManager::removeReplacedFiles()
{
    if (!removeDeviceCopy())
        return currentResource->deviceFile.fileName();
    if (!removeFromDevice(currentResource->deviceTarget))
        return currentResource->deviceTarget.fileName();
    return QString();
}

void DownloadManager::refuseForSpace(const QString &firstLine)
{
    messagesManager->showMessage(
        firstLine
            + tr("Supprimez les fichiers inutiles dans le dossier Exchange ou les sous-dossiers.\n")
            + tr("Contactez le support si vous ne savez pas quels fichiers supprimer\n")
            + tr("Vous pourrez relancer l'opération après suppression en cliquant sur "
                 "'continuer'.\n")
            + tr("ou abandonner l'opération en cours en cliquant sur 'Quitter le manager'.\n"),
        MessageError);
    session.moveTo(PhaseUpdate, UpdateError);
}

void DownloadManager::clearMessageLine()
{
    messagesManager->showMessage(QString(), MessageInfo);
}

// Opened for writing, unbuffered. Its folder is made when missing: the maps
// folder, never the device's root, where the look just before found the
// identity file.
bool DownloadManager::openPartialCopy(QIODevice::OpenMode mode)
{
    QFile &partial = currentResource->partialCopy;
    partial.close();
    const QString folder = QFileInfo(partial).absolutePath();
    if (!QFileInfo(folder).isDir())
        QDir().mkdir(folder);
    return !partial.fileName().isEmpty()
        && partial.open(mode | QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void DownloadManager::copyToDevice()
{
    switch (copyAndReadBack()) {
    case CopyReadBackRight:
        installCopy();
        break;
    case CopyWriteFailed:
        failDeviceWrite();
        break;
    case CopyDeviceLost:
        reportDeviceLost();
        break;
    case CopyDownloadShort:
        failUnreadableDownload();
        break;
    }
}

// A copy that does not read back right is copied once more from its start,
// on the device detected only: one that cannot be read back at all may have
// gone with the device.
DownloadManager::CopyOutcome DownloadManager::copyAndReadBack()
{
    for (int attempt = 1;; ++attempt) {
        const CopyOutcome outcome = copyChunks();
        if (outcome != CopyReadBackRight)
            return outcome;
        if (checkCopyShown(currentResource->partialCopy.fileName()) == Resource::DigestMatches)
            return CopyReadBackRight;
        if (!isDetectedDeviceThere())
            return CopyDeviceLost;
        currentResource->partialCopy.remove();
        if (attempt == copyAttempts || !openPartialCopy(QIODevice::Truncate))
            return CopyWriteFailed;
        bytesCopied = startOffset = 0;
    }
}

// The chunks of the download beyond bytesCopied, written to the partial
// copy, and put through to the device.
DownloadManager::CopyOutcome DownloadManager::copyChunks()
{
    WorkflowHold hold;
    QFile &source = currentResource->downloadFile;
    QFile &target = currentResource->partialCopy;
    source.close();
    source.open(QIODevice::ReadOnly);
    Q_EMIT copyStarted();
    // Shown again at each copy: a check may have shown its own since.
    Q_EMIT transferProgressChanged(copyCaption(currentResource, startOffset > 0), 0, 0, 0, 0);
    timer.restart();
    Q_EMIT progressChanged(0);
    const qint64 total = newVersionSize();
    qint64 readTotal = 0;
    const bool chunksWritten = writeChunks(source, total, readTotal);
    source.close();
    const bool written = chunksWritten && commitToDevice(target);
    target.close();
    if (!written)
        return CopyWriteFailed;
    return readTotal < total ? CopyDownloadShort : CopyReadBackRight;
}

// Reads source chunk by chunk up to total, or to its end, and writes each
// chunk that holds bytes beyond bytesCopied; false when a write fails.
// readTotal counts whole chunks, the last one too.
bool DownloadManager::writeChunks(QFile &source, qint64 total, qint64 &readTotal)
{
    CopyPacing pacing(isPacedCopy(), currentResource->size, copyChunk);
    int written = 0;
    while (readTotal < total) {
        const qint64 count = source.read(copyBuffer.data(), copyChunk);
        if (count <= 0)
            break;
        const qint64 chunkStart = readTotal;
        readTotal += copyChunk;
        if (readTotal > bytesCopied) {
            if (!writeChunkBeyondCopied(chunkStart, count))
                return false;
            bytesCopied = readTotal;
            ++written;
        }
        afterChunk(readTotal, written, pacing);
        QCoreApplication::processEvents();
    }
    return true;
}

// A chunk that a resumed copy holds in part is written from bytesCopied on.
bool DownloadManager::writeChunkBeyondCopied(qint64 chunkStart, qint64 count)
{
    const qint64 skip = qBound<qint64>(0, bytesCopied - chunkStart, count);
    return writeToDevice(currentResource->partialCopy, copyBuffer.constData() + skip, count - skip);
}

// The progress after each chunk read, the pause of a paced copy, and the
// transfer figures once this run has written five chunks.
void DownloadManager::afterChunk(qint64 readTotal, int written, CopyPacing &pacing)
{
    const float percent = percentOfResource(readTotal);
    Q_EMIT progressChanged(int(percent));
    const qint64 elapsed = timer.elapsed();
    const float pause = pacing.pauseAfterChunk(written, bytesCopied, elapsed, timeSinceDetection());
    if (pause > 0)
        sleepFunction(int(pause));
    pacing.pauseOver(written, timer.elapsed());
    const qint64 size = currentResource->size;
    if (written >= 5 && bytesCopied > startOffset && size > 0)
        Q_EMIT transferProgressChanged(QString(), size, percentOfResource(startOffset), percent,
                                       elapsed);
}

// The bytes are on the device only if the write took them all and the file
// is still there: a removed device leaves writes to a file that is gone.
bool DownloadManager::writeToDevice(QFile &target, const char *data, qint64 count)
{
    if (count > 0 && target.write(data, count) != count)
        return false;
    return target.flush() && target.exists();
}

// The new version takes the final name in one step, then the installed one
// goes: at any moment the device holds one of them whole under its name.
void DownloadManager::installCopy()
{
    Resource *resource = currentResource;
    const QString target = resource->deviceTarget.fileName();
    // Asked before the rename, which puts the new version under the target's
    // name, in whatever letter case the device holds it.
    const bool installedUnderTargetName = isSameDeviceFile(resource->deviceFile.fileName(), target);
    resource->deviceTarget.close();
    if (!requireDetectedDevice())
        return;
    if (replaceFile(resource->partialCopy.fileName(), target))
        completeInstall(installedUnderTargetName);
    else
        failDeviceWrite();
}

// With the new version under its name, the installed one is removed, unless
// it is that same file, and the update is complete. The removal waits until
// the device holds the new version whole under its name; the update is
// complete only once it is done.
void DownloadManager::completeInstall(bool installedUnderTargetName)
{
    if (!requireDetectedDevice())
        return;
    if (!holdsNewVersion()) {
        failDeviceWrite();
        return;
    }
    if (!installedUnderTargetName && !removeDeviceCopy()) {
        tellOlderVersionKept();
        return;
    }
    endCopy();
}

// The target is a file of its own, of the new version's size.
bool DownloadManager::holdsNewVersion() const
{
    const QString target = currentResource->deviceTarget.fileName();
    return isPlainFile(target) && QFileInfo(target).size() == newVersionSize();
}

// The offered size, or the download's where the server gave none.
qint64 DownloadManager::newVersionSize() const
{
    return currentResource->size > 0 ? currentResource->size : currentResource->downloadedSize;
}

void DownloadManager::endCopy()
{
    currentResource->transferState = 3;
    session.moveTo(PhaseUpdate, UpdateEnd);
}

// The download must be fetched again: "Continuer" resumes it.
void DownloadManager::failUnreadableDownload()
{
    messagesManager->showMessage(copyFailedLines(QString()), MessageInfo);
    currentResource->transferState = 0;
    currentResource->setUpdateStatus(StatusResumeDownload);
    retryMode = RetryDownload;
    session.moveTo(PhaseUpdate, UpdateError);
}

// On the device detected, the owner is told that the copy failed, and
// "Continuer" copies again; a device gone, or another one in its place, is
// detected afresh.
void DownloadManager::failDeviceWrite(const QString &cause)
{
    if (requireDetectedDevice())
        tellCopyFailed(cause);
}

// Right after a look found the device detected.
void DownloadManager::tellCopyFailed(const QString &cause)
{
    messagesManager->showMessage(copyFailedLines(cause), MessageInfo);
    session.moveTo(PhaseUpdate, UpdateError);
}

// The new version is on the device, but the one it replaces could not be
// removed: the update is not complete, its build not reported, and
// "Continuer" (the copy's resume) tries the removal again.
void DownloadManager::tellOlderVersionKept()
{
    Resource *resource = currentResource;
    messagesManager->showMessage(
        tr("La nouvelle version est copiée sur l'appareil, mais l'ancienne version n'a pas pu "
           "être supprimée :\n%1\n")
                .arg(QDir::toNativeSeparators(resource->deviceFile.fileName()))
            + retryLines(),
        MessageInfo);
    resource->copyFoundWhole = true;
    retryMode = RetryCopy;
    session.moveTo(PhaseUpdate, UpdateError);
}

void DownloadManager::reportDeviceLost()
{
    messagesManager->showMessage(copyFailedLine() + DeviceAct::deviceLostLines()
                                     + tr("Contactez le support en cas d'échecs répétés'."),
                                 MessageInfo);
    session.moveTo(PhaseDetection, DetectionStart);
}

// An update completed: the partial copies of its kind that earlier attempts,
// or offers since replaced, left in its folder on the device go too; nothing
// else does.
void DownloadManager::removeLeftoverPartialCopies()
{
    const QFileInfoList leftovers = currentResource->leftoverPartialCopies();
    if (leftovers.isEmpty() || !isDetectedDeviceThere())
        return;
    for (const QFileInfo &leftover : leftovers) {
        if (!QFile::remove(leftover.filePath()))
            qWarning().noquote() << QStringLiteral("cannot remove \"%1\"").arg(leftover.filePath());
    }
}

// ---- The end of an update ----

void DownloadManager::finishUpdate()
{
    Q_EMIT updateEnded();
    retryMode = RetryNothing;
    Resource *resource = currentResource;
    if (!resource)
        return;
    if (resource->name == QLatin1String(programName))
        finishProgramUpdate();
    else if (resource->name == QLatin1String(mapName))
        finishMapUpdate();
    else
        return;
    removeLeftoverPartialCopies();
    resource->installedBuild = resource->buildNumber;
    resource->setUpdateStatus(StatusCopied);
    Q_EMIT updateStatusChanged(resource->name);
}

void DownloadManager::finishProgramUpdate()
{
    const QString text = programEndText();
    const int build = programResource->buildNumber;
    if (deviceLumo->deviceId != 0 && build > 0)
        Q_EMIT buildInstalled(deviceLumo->deviceId, build, 0);
    messagesManager->clearMessage();
    messagesManager->kind = MessageNotice;
    messagesManager->leftAligned = true;
    // Null when nothing is to be said: the empty pending message is shown.
    messagesManager->sendMessage(text, QString());
}

QString DownloadManager::programEndText()
{
    QString text;
    if (deviceLumo->status == QLatin1String("#")) {
        Q_EMIT programAwaitsRestart();
        text += tr(
            "Le chargement du nouveau programme est achevé et votre appareil est conforme.\n");
        text += tr("Ejectez et déconnectez l'appareil sans l'éteindre\n");
        text += tr("Patientez jusqu'à ce que le programme se réinitialise.\n");
        text += tr("Attention la mise à jour peut prendre jusqu'à 10 mn, soyez patient.\n");
        text += tr("Après le redémarrage complet de l'appareil, reconnectez-le \n");
        text += tr("sans l'éteindre puis cliquez sur 'relancer la détection'");
        return text;
    }
    if (deviceLumo->certificateState == CertificateNothing
        && programResource->buildNumber > lastBuildBeforeConformity)
        deviceLumo->certificateState = CertificateProgramFirst;
    const QString restart = tr("Ejectez et déconnectez votre appareil sans l'éteindre.\n")
        + tr("Patientez quelques instants que le programme se réinitialise.");
    switch (deviceLumo->certificateState) {
    case CertificateNothing:
        text += tr("Le chargement du nouveau programme est achevé.\n");
        text += mapUpdateLines() + restart;
        break;
    case CertificateProgramFirst:
        Q_EMIT programAwaitsRestart();
        text += tr("Le chargement du nouveau programme est achevé.\n");
        text += tr("Ejectez et déconnectez votre appareil sans l'éteindre.\n");
        text += tr("Patientez quelques instants que le programme se réinitialise.\n");
        text += tr("Attention la mise à jour peut prendre jusqu'à 10 min, soyez patient.\n");
        text += tr("Après redémarrage complet, votre appareil sera conforme à la législation.\n");
        text += tr("Reconnectez-le sans l'éteindre puis cliquez sur 'relancer la "
                   "détection'\nafin d'obtenir votre certificat de conformité");
        break;
    case CertificateToDownload:
    case CertificateReplyPassing:
    case CertificatePresent:
        text += tr("Le chargement du nouveau programme est achevé. Votre appareil est conforme à "
                   "la législation.\n");
        text += mapUpdateLines() + restart;
        break;
    default:
        break;
    }
    return text;
}

// When the map has an update too, the owner is asked to run it now.
QString DownloadManager::mapUpdateLines()
{
    if (!mapResource || mapResource->updateStatus != StatusUpdateAvailable)
        return QString();
    return tr("Veuillez effectuer la mise à jour de la cartographie\n")
        + tr("si vous disposez du temps nécessaire (20 à 40 mn),\n")
        + tr("puis éjectez et déconnectez votre appareil sans l'éteindre.\n");
}

void DownloadManager::finishMapUpdate()
{
    const int build = mapResource->buildNumber;
    if (build > 0)
        Q_EMIT buildInstalled(deviceLumo->deviceId, 0, build);
    // The program is updated next.
    if (programResource->updateStatus == StatusUpdateAvailable) {
        programResource->setUpdateStatus(StatusUpdateMandatory);
        ++session.pendingUpdates;
        return;
    }
    QString text = tr("Le chargement de la cartographie est achevé.\n");
    bool left = false;
    if (programResource->deviceFile.exists()) {
        text += tr("Ejectez et déconnectez votre appareil sans l'éteindre.\n");
        text += tr("Patientez quelques instants que le programme se réinitialise.\n");
        text += tr("Attention la mise à jour peut prendre jusqu'à 10 mn, soyez patient.\n");
    } else if (programResource->updateStatus == StatusNone) {
        text += tr("La mise à jour nécessite maintenant un reset de l'appareil\n");
        text += tr("1) Ejectez et déconnectez votre appareil.\n");
        text += tr("2) Introduisez un trombone dans le petit trou rond situé sur le dessous de "
                   "l'appareil\n");
        text += tr("3) Appuyez jusqu'au clic et attendez jusqu'à entendre \"Kestrane, la route en "
                   "toute sécurité\n");
        left = true;
    }
    messagesManager->showMessage(text, MessageInfo, left, false);
}
