#include "downloads/DownloadManager.h"

#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/SessionState.h"

DownloadManager *downloadManager = nullptr;

DownloadManager::DownloadManager(QObject *parent)
    : QObject(parent)
{
}

// Without the download engine nothing is left to update, so the update
// phase ends at once.
void DownloadManager::selectNextResource()
{
    endUpdatePhase(AwaitDevicePage);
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

// Until the download engine is built, a transfer fails as a failed download
// would, and the owner is told why.
void DownloadManager::failTransferNotAvailable()
{
    messagesManager->showMessage(
        tr("Les téléchargements ne sont pas encore disponibles dans cette version du manager."),
        MessageError);
    session.step = UpdateError;
}

void DownloadManager::downloadAppStopPackage()
{
    failTransferNotAvailable();
}

void DownloadManager::startDownload()
{
    failTransferNotAvailable();
}

void DownloadManager::resumeDownload()
{
    failTransferNotAvailable();
}

void DownloadManager::continueWithNextPart()
{
    failTransferNotAvailable();
}

void DownloadManager::startCopy()
{
    failTransferNotAvailable();
}

void DownloadManager::resumeCopy()
{
    failTransferNotAvailable();
}

void DownloadManager::finishUpdate() { }

void DownloadManager::prepareDocument(const QString &, int, int)
{
    certificateDocumentPrepared = true;
}

void DownloadManager::downloadDocument() { }

void DownloadManager::showCertificateDownloaded() { }

void DownloadManager::showCertificateDownloadError() { }

bool DownloadManager::documentPrepared() const
{
    return certificateDocumentPrepared;
}

// For the certificate, the document's file is the certificate's file name.
QString DownloadManager::documentFileName() const
{
    return deviceLumo->certificateFileName;
}
