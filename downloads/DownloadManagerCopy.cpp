// The update phase's choice of the next item, the copy onto the device and
// the end of an update: the operations of DownloadManager after a download.

#include "downloads/DownloadManager.h"

#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "downloads/CopyPacing.h"
#include "downloads/Resource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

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

bool sameFile(const QFile &a, const QFile &b)
{
    return QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

QString copyFailedLines()
{
    return DownloadManager::tr("La copie du nouveau logiciel sur l'appareil a échoué\n")
        + DownloadManager::tr("Vous pouvez ré-exécuter l'opération en cliquant sur 'continuer'.\n")
        + DownloadManager::tr("Contactez le support en cas d'échecs répétés'");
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
        if (isUpdateStep(step)) {
            session.step = step;
            return;
        }
        if (currentResource != mapResource)
            break;
        currentResource = programResource;
    }
    endUpdatePhase(AwaitDevicePage);
}

// The step the item needs, or -1 when it has nothing to do.
int DownloadManager::stepFor(Resource *resource) const
{
    switch (resource->updateStatus) {
    case StatusUpdateRequested:
    case StatusUpdateMandatory:
        if (resource == programResource && deviceLumo->build == programBuildForTwoStepUpdate)
            return UpdateTwoStepPackage;
        if (!resource->downloadFile.exists())
            return UpdateDownload;
        // A complete download is copied only with the server's digest.
        if (resource->downloadFile.size() == resource->size && resource->checkMd5(0))
            return UpdateCopy;
        return UpdateResumeDownload;
    case StatusResumeDownload:
        return UpdateResumeDownload;
    case StatusDownloaded:
        return UpdateCopy;
    case StatusResumeCopy:
        return UpdateResumeCopy;
    case StatusCopied:
        return UpdateEnd;
    default:
        return -1;
    }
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
        Q_EMIT certificateSavedToShow();
        session.moveTo(PhaseAwaitUser, AwaitDevicePage);
        break;
    default:
        session.moveTo(PhaseAwaitUser, AwaitDevicePage);
        break;
    }
}

// ---- The copy ----

// The installed version is removed only once the new one is sure to fit in
// its place: a device short of space keeps what it has.
void DownloadManager::startCopy()
{
    if (!downloadReadyToCopy()) {
        failUnreadableDownload();
        return;
    }
    os->setDeviceRoot(deviceLumo->rootPath);
    if (os->availableBytes + spaceFreedByStartCopy() < currentResource->downloadedSize) {
        refuseForSpace(tr("Espace insuffisant pour copier le fichier sur l'appareil\n"));
        return;
    }
    removeDeviceCopy();
    clearMessageLine();
    bytesCopied = 0;
    startOffset = 0;
    openDeviceTarget(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
    copyToDevice();
}

void DownloadManager::resumeCopy()
{
    const bool paced
        = deviceLumo->sdcardSlow && currentResource->name == QLatin1String(programName);
    // A paced copy starts over; so does one whose installed version is
    // still on the device, or whose partial copy cannot be continued.
    if (paced || installedFileStillPresent() || partialCopySize() > currentResource->size) {
        startCopy();
        return;
    }
    if (!downloadReadyToCopy()) {
        failUnreadableDownload();
        return;
    }
    os->setDeviceRoot(deviceLumo->rootPath);
    const qint64 partial = partialCopySize();
    if (os->availableBytes < currentResource->downloadedSize - partial) {
        refuseForSpace(tr("Espace insuffisant pour terminer la copie du fichier sur l'appareil\n"));
        return;
    }
    clearMessageLine();
    openDeviceTarget(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
    bytesCopied = startOffset = partial;
    copyToDevice();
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

bool DownloadManager::installedFileStillPresent() const
{
    const QFile &installed = currentResource->deviceFile;
    return !installed.fileName().isEmpty() && installed.exists()
        && !sameFile(installed, currentResource->deviceTarget);
}

qint64 DownloadManager::partialCopySize() const
{
    const QFileInfo partial(currentResource->deviceTarget);
    return partial.exists() ? partial.size() : 0;
}

// What removing the installed version and truncating the target give back.
qint64 DownloadManager::spaceFreedByStartCopy() const
{
    qint64 freed = 0;
    const QFile &installed = currentResource->deviceFile;
    if (!installed.fileName().isEmpty() && installed.exists())
        freed += QFileInfo(installed).size();
    if (currentResource->deviceTarget.exists()
        && (installed.fileName().isEmpty() || !sameFile(installed, currentResource->deviceTarget)))
        freed += partialCopySize();
    return freed;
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

// A target that cannot be opened fails at the first write.
bool DownloadManager::openDeviceTarget(QIODevice::OpenMode mode)
{
    QFile &target = currentResource->deviceTarget;
    target.close();
    QDir().mkpath(QFileInfo(target).absolutePath());
    return target.open(mode);
}

void DownloadManager::copyToDevice()
{
    Resource *resource = currentResource;
    QFile &source = resource->downloadFile;
    QFile &target = resource->deviceTarget;
    source.close();
    source.open(QIODevice::ReadOnly);
    Q_EMIT transferStatsShown();
    timer.restart();
    Q_EMIT progressChanged(0);
    const bool paced = deviceLumo->sdcardSlow && resource->name == QLatin1String(programName);
    CopyPacing pacing(paced, resource->size, copyChunk);
    const qint64 total = resource->size > 0 ? resource->size : resource->downloadedSize;
    // A click or a reply that runs the workflow meanwhile takes no step.
    ++session.pendingRequest;
    qint64 readTotal = 0;
    int written = 0;
    bool writeFailed = false;
    while (readTotal < total) {
        const qint64 count = source.read(copyBuffer.data(), copyChunk);
        if (count <= 0)
            break;
        const qint64 chunkStart = readTotal;
        readTotal += copyChunk;
        if (readTotal > bytesCopied) {
            const qint64 skip = qBound<qint64>(0, bytesCopied - chunkStart, count);
            if (!writeToDevice(target, copyBuffer.constData() + skip, count - skip)) {
                writeFailed = true;
                break;
            }
            bytesCopied = readTotal;
            ++written;
        }
        const float percent = percentOfResource(readTotal);
        Q_EMIT progressChanged(int(percent));
        const qint64 elapsed = timer.elapsed();
        const float pause
            = pacing.pauseAfterChunk(written, bytesCopied, elapsed, timeSinceDetection());
        if (pause > 0)
            sleepFunction(int(pause));
        pacing.pauseOver(written, timer.elapsed());
        if (written >= 5 && bytesCopied > startOffset && resource->size > 0)
            Q_EMIT transferProgressChanged(QString(), resource->size,
                                           percentOfResource(startOffset), percent, elapsed);
        QCoreApplication::processEvents();
    }
    --session.pendingRequest;
    target.close();
    source.close();
    if (writeFailed)
        failDeviceWrite();
    else if (readTotal < total)
        failUnreadableDownload();
    else
        endCopy();
}

// The bytes are on the device only if the write took them all and the file
// is still there: a removed device leaves writes to a file that is gone.
bool DownloadManager::writeToDevice(QFile &target, const char *data, qint64 count)
{
    if (count > 0 && target.write(data, count) != count)
        return false;
    return target.flush() && target.exists();
}

void DownloadManager::endCopy()
{
    currentResource->transferState = 3;
    session.moveTo(PhaseUpdate, UpdateEnd);
}

// The download must be fetched again: "Continuer" resumes it.
void DownloadManager::failUnreadableDownload()
{
    messagesManager->showMessage(copyFailedLines(), MessageInfo);
    currentResource->transferState = 0;
    currentResource->setUpdateStatus(StatusResumeDownload);
    retryMode = RetryDownload;
    session.moveTo(PhaseUpdate, UpdateError);
}

void DownloadManager::failDeviceWrite()
{
    if (os->detectDevice()) {
        messagesManager->showMessage(copyFailedLines(), MessageInfo);
        session.moveTo(PhaseUpdate, UpdateError);
        return;
    }
    messagesManager->showMessage(
        tr("La copie du nouveau logiciel sur l'appareil a échoué\n")
            + tr("L'appareil est devenu innaccessible.\n")
            + tr("Veuillez vérifier votre connexion et relancer la détection.\n")
            + tr("Contactez le support en cas d'échecs répétés'."),
        MessageInfo);
    session.moveTo(PhaseDetection, DetectionStart);
}

// ---- The end of an update ----

void DownloadManager::finishUpdate()
{
    Q_EMIT transferStatsHidden();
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
    resource->installedBuild = resource->buildNumber;
    resource->setUpdateStatus(StatusCopied);
    Q_EMIT updateStatusChanged(resource->name);
}

void DownloadManager::finishProgramUpdate()
{
    const QString text = programEndText();
    const int build = programResource->buildNumber;
    if (deviceLumo->deviceId != 0 && build > 0)
        Q_EMIT buildToReport(deviceLumo->deviceId, build, 0);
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
        Q_EMIT redetectionOffered();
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
        Q_EMIT redetectionOffered();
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
        Q_EMIT buildToReport(deviceLumo->deviceId, 0, build);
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
        text += tr("Patientez quelques instants que le programme se réinitialise.");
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
