/*
 * Drives the manager through its session, a state machine of phase and step rows. runWorkflow runs
 * the current row again and again: each row does its work and either moves the session or sends a
 * request, and the loop stops while any request or SOAP call is out. Replies come back through
 * requestFinished, and the button slots move the session and start a new turn. The window's ui,
 * deviceLumo, downloadManager, adminServer, os and session are shared with the rest of the
 * program. The "Continuer" button holds one connection at a time, set by connectContinueTo and
 * dropped by releaseContinueFrom.
 */
#include "app/Workflow.h"

#include "app/DeviceManager.h"
#include "app/DevicePage.h"
#include "app/PortalLinks.h"
#include "app/RegistrationPage.h"
#include "app/WidgetsHold.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "device/SleepMs.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "ui_DeviceManager.h"
#include "webservice/AdminServer.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
// A missing adminServer counts as nothing in flight; any non-zero count, negative included, counts
// as calls out.
bool soapRequestsInFlight()
{
    return adminServer && adminServer->soapRequests != 0;
}
} // namespace

// Parented to the window, so it is deleted with it; ui is the window's own form, shared and not
// copied.
Workflow::Workflow(DeviceManager &window)
    : QObject(&window)
    , window(window)
    , ui(window.ui)
{
}

// One turn: rows run in a row until a row returns false, work is in flight, or a row stalls; each
// return hands control back to the event loop.
void Workflow::runWorkflow()
{
    for (;;) {
        qDebug().noquote() << QString::asprintf(
            "Loop for phase %d step %d pendingRequest %d soaprequests %d", session.phase,
            session.step, session.pendingRequest, soapRequestsInFlight() ? 1 : 0);
        // The turn ends here, after a 10 ms pause, whenever a reply is awaited; requestFinished
        // and the slots below start the next turn.
        if (session.pendingRequest != 0 || soapRequestsInFlight()) {
            sleepMs(10);
            return;
        }
        // The position before the row, compared afterwards to spot a row that did nothing.
        const int phaseBefore = session.phase;
        const int stepBefore = session.step;
        // False means the row has already left the owner something to click, so there is nothing
        // left to run.
        if (!runCurrentRow())
            return;
        // A row that neither moved nor left work in flight would run again
        // and again without ever letting a reply in.
        if (session.isAt(phaseBefore, stepBefore) && session.pendingRequest == 0
            && !soapRequestsInFlight()) {
            qWarning().noquote() << QString::asprintf("Workflow stalled at phase %d step %d",
                                                      session.phase, session.step);
            // The stall ends in the await-user phase with detection offered, instead of looping.
            waitWithDetectionOffered();
            return;
        }
    }
}

// The await-user phase always stops the loop, since only a click moves it on; an unknown phase is
// parked the same way.
bool Workflow::runCurrentRow()
{
    switch (session.phase) {
    case PhaseDetection:
        return runDetectionRow();
    case PhaseStatus:
        return runStatusRow();
    case PhaseUpdate:
        return runUpdateRow();
    case PhaseRegistration:
        return runRegistrationRow();
    case PhaseCertificate:
        return runCertificateRow();
    case PhaseAwaitUser:
        runAwaitUserRow();
        return false;
    default:
        waitWithDetectionOffered();
        return false;
    }
}

// A step not listed falls back to the waiting state and stops the loop.
bool Workflow::runDetectionRow()
{
    switch (session.step) {
    case DetectionStart:
        // When no device is detected, startDeviceChecks moves straight to the status row and skips
        // the identity checks.
        resetDeviceAndStartChecks();
        return true;
    case DetectionCheckIdentity:
        deviceLumo->checkIdentity();
        return true;
    case DetectionShowDevice:
        window.devicePage->showDeviceDetected();
        return true;
    case DetectionRequestIdentity:
        requestDeviceIdentity();
        return true;
    case DetectionApplyModel:
        window.devicePage->applyDeviceModel();
        return true;
    case DetectionCheckVersions:
        checkInstalledVersions();
        return true;
    case DetectionMandatoryUpdate:
        window.devicePage->showMandatoryProgramUpdate();
        return true;
    default:
        waitWithDetectionOffered();
        return false;
    }
}

// Only StatusShow is a valid step here; any other step parks the session.
bool Workflow::runStatusRow()
{
    if (session.step != StatusShow) {
        waitWithDetectionOffered();
        return false;
    }
    ui->pageWizard->setCurrentWidget(ui->page_device);
    window.devicePage->showDeviceStatus();
    return true;
}

bool Workflow::runUpdateRow()
{
    // Every row of the update phase, a copy resumed by "Continuer" too.
    window.devicePage->holdRedetection();
    // The hold above is taken for every step, unknown ones too; the default case then releases it
    // again through waitWithDetectionOffered.
    switch (session.step) {
    case UpdateSelect:
        selectNextUpdate();
        return true;
    case UpdateTwoStepPackage:
        startTwoStepUpdate();
        return true;
    case UpdateTwoStepInstructions:
        window.devicePage->showTwoStepUpdateInstructions();
        return true;
    case UpdateDownload:
        startResourceDownload();
        return true;
    case UpdateResumeDownload:
        resumeResourceDownload();
        return true;
    case UpdateNextPart:
        // The move to the next part is left wholly to downloadManager.
        downloadManager->continueWithNextPart();
        return true;
    case UpdateCopy:
        startResourceCopy();
        return true;
    case UpdateResumeCopy:
        resumeResourceCopy();
        return true;
    case UpdateLaunchManager:
        window.portalLinks->launchNewManager();
        return true;
    case UpdateEnd:
        endOneUpdate();
        return true;
    case UpdateError:
        offerRetryAfterError();
        return true;
    default:
        waitWithDetectionOffered();
        return false;
    }
}

bool Workflow::runRegistrationRow()
{
    switch (session.step) {
    case RegistrationForm:
        // While the form is open, the owner can neither quit nor switch device; only validation is
        // offered.
        DeviceManager::setWidgetsOffered({ ui->b_validerEnregistrement }, true);
        ui->b_quitter->setEnabled(false);
        ui->b_autreAppareil->setEnabled(false);
        window.registrationPage->enregistrement();
        return true;
    case RegistrationSend:
        window.registrationPage->sendRegistration();
        return true;
    case RegistrationSponsorship:
        sendSponsorMovement();
        return true;
    case RegistrationSponsorshipDone:
        confirmSponsorship();
        return true;
    case RegistrationOwnerAccount:
        requestOwnerAccount();
        return true;
    case RegistrationAccountRole:
        openAccountForNewRole();
        return true;
    case RegistrationEnd:
        closeRegistrationForm();
        return true;
    default:
        waitWithDetectionOffered();
        return false;
    }
}

// The rows run directly here each end in AwaitDevicePage; the certificate page row is left to
// registrationPage.
bool Workflow::runCertificateRow()
{
    switch (session.step) {
    case CertificatePage:
        window.registrationPage->showCertificatePage();
        return true;
    case CertificateDownloaded:
        showCertificateDownloadedRow();
        return true;
    case CertificateDownloadError:
        showCertificateDownloadErrorRow();
        return true;
    case CertificateOfferReader:
        offerPdfReader();
        return true;
    case CertificateHideReader:
        hidePdfReader();
        return true;
    case CertificateBackToDevice:
        returnFromCertificate();
        return true;
    default:
        waitWithDetectionOffered();
        return false;
    }
}

// Every await step first lifts the redetection hold and hides the progress bar and its label; each
// case then sets its buttons.
void Workflow::runAwaitUserRow()
{
    window.devicePage->releaseRedetection();
    ui->pb_telechargement->hide();
    ui->l_telechargement->hide();
    switch (session.step) {
    case AwaitDevicePage:
        ui->b_quitter->setEnabled(true);
        DeviceManager::setWidgetsOffered({ ui->b_autreAppareil }, true);
        // Clearing needs only poi.vx on the device; transfer also needs poiFileSeen, which only
        // startDeviceChecks sets.
        if (os->deviceRoot.exists(QStringLiteral("poi.vx"))) {
            if (poiFileSeen)
                ui->b_transferPois->setEnabled(true);
            ui->b_clearPoiFile->setEnabled(true);
        }
        break;
    case AwaitNoDevice:
        window.devicePage->showDetectionPage(true);
        break;
    case AwaitOtherDevice:
        window.devicePage->showDetectionPage(false);
        break;
    case AwaitUnidentified:
        ui->b_quitter->setEnabled(false);
        ui->b_autreAppareil->setEnabled(false);
        ui->b_lancerDetection->setEnabled(true);
        break;
    case AwaitContinueRegistration:
    case AwaitRetry:
        // Both steps share this case, so the session tells them apart: at
        // AwaitContinueRegistration isAt is false and "Quitter" stays disabled, while at
        // AwaitRetry it is enabled.
        ui->b_quitter->setEnabled(session.isAt(PhaseAwaitUser, AwaitRetry));
        ui->b_autreAppareil->setEnabled(false);
        DeviceManager::setWidgetsOffered({ ui->b_continuer }, true);
        break;
    case AwaitServerError:
        ui->b_quitter->setEnabled(true);
        ui->b_autreAppareil->setEnabled(false);
        ui->b_continuer->setEnabled(false);
        ui->b_validerEnregistrement->setEnabled(false);
        offerDetectionAfterServerFault();
        break;
    case AwaitForm:
        window.registrationPage->offerFormAgain();
        break;
    case AwaitNewManager:
        offerNewManager();
        break;
    case AwaitDetectionOffered:
    default:
        waitWithDetectionOffered();
        break;
    }
}

// A newer manager whose file name is refused cannot be downloaded: its
// button would only fail.
void Workflow::offerNewManager()
{
    clearPlaceholderTitle();
    const bool downloadable = !kxmResource->isFileNameRefused();
    DeviceManager::setWidgetsOffered({ ui->b_nouvelleVersion }, downloadable);
    ui->b_quitter->setEnabled(true);
}

// A network fault need not last: the detection is offered again, and it
// first asks again for what start-up could not get.
void Workflow::offerDetectionAfterServerFault()
{
    clearPlaceholderTitle();
    window.devicePage->offerRedetection();
}

// Before any detection the form's title names no device: it is not left as
// if one had been found.
void Workflow::clearPlaceholderTitle()
{
    // Any title that contains the run of x's counts as the placeholder and is cleared; a real
    // title is kept.
    if (ui->l_titrePageDevice->text().contains(QLatin1String("xxxxxxxxxx")))
        window.devicePage->showTitle(QString());
}

// Moves the session itself, so any caller that returns false after it leaves a consistent await
// state.
void Workflow::waitWithDetectionOffered()
{
    window.devicePage->releaseRedetection();
    session.moveTo(PhaseAwaitUser, AwaitDetectionOffered);
    ui->pb_telechargement->hide();
    ui->l_telechargement->hide();
    ui->b_quitter->setEnabled(true);
    DeviceManager::setWidgetsOffered({ ui->b_autreAppareil }, true);
    ui->b_validerEnregistrement->hide();
    window.devicePage->offerRedetection();
}

// Phase 1: detection

void Workflow::resetDeviceAndStartChecks()
{
    deviceLumo->reset();
    startDeviceChecks();
}

void Workflow::startDeviceChecks()
{
    // No device means no checks: the status row shows that state.
    if (!os->detectDevice()) {
        session.moveTo(PhaseStatus, StatusShow);
        return;
    }
    const QString checking = tr("Contrôles en cours");
    ui->statutText->setText(checking);
    ui->l_versionProgramme->setText(checking);
    ui->l_versionMap->setText(checking);
    window.showDevicePicture(window.runPicture);
    // Lets the "checking" texts and the picture be painted before the identity check runs.
    QCoreApplication::processEvents();
    session.moveTo(PhaseDetection, DetectionCheckIdentity);
    session.detectionTime.start();
    // poiFileSeen is only ever set to true in this file, never back to false, so later device
    // pages can offer the transfer.
    if (os->setPoiFilePaths()) {
        poiFileSeen = true;
        ui->b_transferPois->setEnabled(true);
        ui->b_clearPoiFile->setEnabled(true);
    }
}

void Workflow::requestDeviceIdentity()
{
    // The row returns true with the request out, so the next pass of the loop waits at its guard
    // until the reply.
    adminServer->requestDeviceStatusAndType(deviceLumo->imei, deviceLumo->iccid, 0);
    session.moveTo(PhaseDetection, DetectionApplyModel);
}

void Workflow::checkInstalledVersions()
{
    {
        // A download found whole is checked against its digest, which may
        // take a while with the window's events running: the window is
        // held, what the checks offer on it included.
        const WidgetsHold hold({ ui->centralWidget });
        // Each hold ends with its block, before the session moves, so the window is given back
        // before the next row runs.
        deviceLumo->refreshResource(QStringLiteral("program"), -1);
        deviceLumo->refreshResource(QStringLiteral("geo_map"), -1);
    }
    // A status of "#" leads to the mandatory update row; any other value leads to the status page.
    if (deviceLumo->status == QLatin1String("#")) {
        session.moveTo(PhaseDetection, DetectionMandatoryUpdate);
    } else {
        session.moveTo(PhaseStatus, StatusShow);
    }
}

// Phase 3: updates

// The selection may check a large file against its digest with the
// window's events running: the update screen holds the window first, and
// the update buttons that the previous update gave back wait meanwhile.
void Workflow::selectNextUpdate()
{
    // Navigation is locked before the hold, so the hold gives back only the update buttons' own
    // state.
    prepareUpdateScreen();
    // Released when the method returns; a button disabled when the hold was taken stays disabled.
    const WidgetsHold hold({ ui->b_miseAJourProgram, ui->b_miseAJourGeoMap });
    downloadManager->selectNextResource();
}

void Workflow::prepareUpdateScreen()
{
    ui->b_quitter->setEnabled(false);
    ui->b_autreAppareil->setEnabled(false);
    DeviceManager::setWidgetsOffered({ ui->b_continuer }, false);
    ui->b_transferPois->setEnabled(false);
    ui->b_clearPoiFile->setEnabled(false);
    ui->pb_telechargement->show();
    ui->pb_telechargement->setValue(0);
    ui->l_telechargement->show();
    ui->centralWidget->update();
}

void Workflow::disableUpdateButtons()
{
    ui->b_miseAJourProgram->setEnabled(false);
    ui->b_miseAJourGeoMap->setEnabled(false);
}

// retryMode tells offerRetryAfterError what "Continuer" redoes; it connects nothing for the
// two-step package.
void Workflow::startTwoStepUpdate()
{
    disableUpdateButtons();
    downloadManager->retryMode = RetryTwoStepPackage;
    window.devicePage->showTwoStepUpdatePage();
    downloadManager->downloadAppStopPackage();
}

void Workflow::startResourceDownload()
{
    disableUpdateButtons();
    downloadManager->retryMode = RetryDownload;
    // The size is 0 when there is no current resource; the bar starts with nothing done.
    window.showTransferProgress(downloadCaption(false), currentResourceSize(), 0, 0, 0);
    downloadManager->startDownload();
}

// The manager's own download keeps its caption when it is resumed.
QString Workflow::downloadCaption(bool resumed) const
{
    const QString name = currentResourceName();
    if (name == QLatin1String("kxm"))
        return tr("Téléchargement dernière version");
    if (name == QLatin1String("geo_map"))
        return resumed ? tr("Reprise du téléchargement de la cartographie")
                       : tr("Téléchargement de la cartographie");
    if (resumed)
        return tr("Reprise du téléchargement du programme");
    return name == QLatin1String("program") ? tr("Téléchargement du programme") : QString();
}

void Workflow::resumeResourceDownload()
{
    disableUpdateButtons();
    downloadManager->retryMode = RetryDownload;
    window.showTransferProgress(downloadCaption(true), currentResourceSize(), 0, 0, 0);
    downloadManager->resumeDownload();
}

void Workflow::startResourceCopy()
{
    disableUpdateButtons();
    downloadManager->retryMode = RetryCopy;
    // A copy shows no total; the bar is set back to 0 after the caption.
    window.showTransferProgress(
        DownloadManager::copyCaption(downloadManager->currentResource, false), 0, 0, 0, 0);
    ui->pb_telechargement->setValue(0);
    downloadManager->startCopy();
}

void Workflow::resumeResourceCopy()
{
    disableUpdateButtons();
    downloadManager->retryMode = RetryCopy;
    window.showTransferProgress(
        DownloadManager::copyCaption(downloadManager->currentResource, true), 0, 0, 0, 0);
    ui->pb_telechargement->setValue(0);
    downloadManager->resumeCopy();
}

void Workflow::endOneUpdate()
{
    // The completion text is shown only when "Continuer" is on offer.
    if (ui->b_continuer->isEnabled())
        window.showTransferProgress(tr("Mise à jour terminée, appuyez sur 'continuer'"), 0, 0, 0,
                                    0);
    window.showDevicePicture(window.runPicture);
    ui->b_miseAJourProgram->setEnabled(true);
    ui->b_miseAJourGeoMap->setEnabled(true);
    downloadManager->finishUpdate();
    // For example, with two updates requested, 2 goes to 1 and the selection runs again; 1 goes to
    // 0 and the phase ends. A count already at 0 goes to -1, fails the test, and is set back to 0.
    --session.pendingUpdates;
    if (session.pendingUpdates > 0) {
        session.moveTo(PhaseUpdate, UpdateSelect);
        return;
    }
    session.pendingUpdates = 0;
    downloadManager->endUpdatePhase(AwaitUnidentified);
}

void Workflow::offerRetryAfterError()
{
    // Any other retry mode leaves the button's current connection as it is.
    if (downloadManager->retryMode == RetryDownload)
        connectContinueTo(&Workflow::executeDownload);
    else if (downloadManager->retryMode == RetryCopy)
        connectContinueTo(&Workflow::restartCopyAfterError);
    // The row returns true, so the loop goes on to the AwaitRetry row, which offers "Continuer".
    session.moveTo(PhaseAwaitUser, AwaitRetry);
}

// Phase 4: registration

void Workflow::sendSponsorMovement()
{
    // With no sponsor there is no movement to send, and registration goes straight to the owner's
    // account.
    if (deviceLumo->sponsorId.isEmpty()) {
        session.moveTo(PhaseRegistration, RegistrationOwnerAccount);
        return;
    }
    // The same role test picks the movement here and the message in confirmSponsorship.
    adminServer->sendRovMovement(session.sponsorRole == 19 ? QStringLiteral("rov_taxi")
                                                           : QStringLiteral("rov_par"));
    session.moveTo(PhaseRegistration, RegistrationSponsorshipDone);
}

void Workflow::confirmSponsorship()
{
    // "Continuer" resumes registration, which stops at AwaitContinueRegistration until it is
    // clicked.
    connectContinueTo(&Workflow::continueRegistration);
    ui->b_validerEnregistrement->setEnabled(false);
    messagesManager->sendMessage(
        session.sponsorRole == 19
            ? tr("Votre abonnement a bien été enregistré, cliquez sur le bouton Continuer")
            : tr("Votre parainage a bien été enregistré, cliquez sur le bouton Continuer"),
        QString());
    session.moveTo(PhaseAwaitUser, AwaitContinueRegistration);
}

void Workflow::requestOwnerAccount()
{
    session.customerInfosPurpose = 1;
    // The account role is chosen after this request, in the next row.
    adminServer->requestCustomerInfos();
    session.moveTo(PhaseRegistration, RegistrationAccountRole);
}

// The roles for which the link button opens the account page already; the
// others are sent there once the device is registered.
void Workflow::openAccountForNewRole()
{
    if (!PortalLinks::opensAccountPage(session.personRole))
        window.portalLinks->linkToAccount(1);
    session.moveTo(PhaseRegistration, RegistrationEnd);
}

void Workflow::closeRegistrationForm()
{
    // The validation button is withdrawn, and the device's status is shown again.
    DeviceManager::setWidgetsOffered({ ui->b_validerEnregistrement }, false);
    session.moveTo(PhaseStatus, StatusShow);
}

// Phase 5: certificate

void Workflow::showCertificateDownloadedRow()
{
    // "Open" replaces "download" once the certificate is on disk.
    downloadManager->showCertificateDownloaded();
    DeviceManager::setWidgetsOffered({ ui->b_openCertificate }, true);
    ui->b_downloadCertificate->setEnabled(false);
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

void Workflow::showCertificateDownloadErrorRow()
{
    downloadManager->showCertificateDownloadError();
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

void Workflow::offerPdfReader()
{
    DeviceManager::setWidgetsOffered({ ui->b_downloadReader }, true);
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

void Workflow::hidePdfReader()
{
    DeviceManager::setWidgetsOffered({ ui->b_downloadReader }, false);
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

void Workflow::returnFromCertificate()
{
    DeviceManager::setWidgetsOffered({ ui->b_openCertificate }, false);
    ui->b_downloadCertificate->hide();
    ui->pageWizard->setCurrentWidget(ui->page_device);
    window.registrationPage->showCertificateSaved();
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

// b_continuer

void Workflow::connectContinueTo(ContinueSlot slot)
{
    // Only one connection at a time: the previous one is cut first, so a click runs only the
    // latest slot, and continueSlot records which slot that is.
    QObject::disconnect(continueConnection);
    continueConnection = connect(ui->b_continuer, &QPushButton::clicked, this, slot);
    continueSlot = slot;
}

void Workflow::releaseContinueFrom(ContinueSlot slot)
{
    // A slot that has since been replaced does not cut the connection of the slot that replaced
    // it.
    if (continueSlot != slot)
        return;
    QObject::disconnect(continueConnection);
    continueSlot = nullptr;
}

// Slots

void Workflow::requestFinished()
{
    // A count below zero would stop every later turn at the guard.
    if (session.pendingRequest > 0)
        --session.pendingRequest;
    else
        qWarning() << "requestFinished without a download in flight";
    // Each reply starts the next turn, which may be stopped again at the guard if other work is
    // still out.
    runWorkflow();
}

void Workflow::executeDownload()
{
    // Released before anything else, so a second click does not run the retry twice.
    releaseContinueFrom(&Workflow::executeDownload);
    // The manager's own download is not part of the selection, so it is resumed directly; the
    // device's resources are selected again.
    if (downloadManager->currentResource == kxmResource) {
        retryManagerDownload();
        return;
    }
    session.moveTo(PhaseUpdate, UpdateSelect);
    runWorkflow();
}

// The selection knows only the device's updates: the manager's own download
// is fetched again as the current item, resumed when it comes in parts.
void Workflow::retryManagerDownload()
{
    // The update screen is prepared here, since the selection row that would otherwise do it is
    // skipped.
    prepareUpdateScreen();
    session.moveTo(PhaseUpdate, UpdateResumeDownload);
    runWorkflow();
}

void Workflow::restartCopyAfterError()
{
    releaseContinueFrom(&Workflow::restartCopyAfterError);
    // The error message is cleared before the copy resumes.
    window.displayMessage(QString(), MessageInfo);
    session.moveTo(PhaseUpdate, UpdateResumeCopy);
    runWorkflow();
}

void Workflow::connecterAutreAppareil()
{
    // Everything shown about the previous device is cleared before the AwaitOtherDevice row shows
    // the detection page.
    ui->l_messages->clear();
    ui->statutText->clear();
    ui->iccid->clear();
    ui->statutLabel->hide();
    ui->iccidLabel->hide();
    window.devicePage->showTitle(window.titleNoDevice);
    session.moveTo(PhaseAwaitUser, AwaitOtherDevice);
    runWorkflow();
}

void Workflow::terminate2StepsUpdate()
{
    ui->listeTexte->setText(tr("Le nouveau programme va pouvoir s'installer sur votre matériel.\n")
                            + tr("Patientez durant le téléchargement et la copie du programme\n")
                            + tr("Puis éjectez et déconnectez votre appareil afin\n")
                            + tr("que le nouveau programme puisse s'activer"));
    ui->listeTexte->update();
    ui->listeTexte2->hide();
    // Released before events run: a second click delivered there would give
    // back the hold twice and start the download twice.
    releaseContinueFrom(&Workflow::terminate2StepsUpdate);
    QCoreApplication::processEvents();
    ui->pageWizard->setCurrentWidget(ui->page_device);
    DeviceManager::setWidgetsOffered({ ui->b_continuer }, false);
    ui->b_quitter->setEnabled(false);
    ui->listeTexte->setAlignment(Qt::AlignVCenter);
    // requestFinished counts one request done (with a warning if none was counted) and runs the
    // turn from UpdateDownload.
    session.moveTo(PhaseUpdate, UpdateDownload);
    requestFinished();
}

void Workflow::miseAjourProgramme()
{
    // The notice replaces the version text while the update runs.
    startRequestedUpdate(ui->b_miseAJourProgram, ui->l_versionProgramme,
                         tr("Mise à jour du programme en cours\n")
                             + tr("Veuillez ne pas éteindre votre appareil"),
                         programResource);
}

void Workflow::miseAjourGeoMap()
{
    startRequestedUpdate(ui->b_miseAJourGeoMap, ui->l_versionMap,
                         tr("Mise à jour de la cartographie en cours. Cela peut durer\n")
                             + tr("plus de 20 mn, veuillez ne pas éteindre votre appareil"),
                         mapResource);
}

// The owner asked for an update of this resource. A press while the
// updates run (the next one waits for a reply, its buttons given back by
// the one before) adds nothing: the selection takes every update due.
void Workflow::startRequestedUpdate(QPushButton *button, QLabel *versionLabel,
                                    const QString &notice, Resource *resource)
{
    if (session.phase == PhaseUpdate)
        return;
    button->setEnabled(false);
    versionLabel->setText(notice);
    // The request is recorded on the resource itself; the selection finds it there, and
    // pendingUpdates says how many updates endOneUpdate should wait for.
    resource->setUpdateStatus(StatusUpdateRequested);
    ++session.pendingUpdates;
    session.moveTo(PhaseUpdate, UpdateSelect);
    runWorkflow();
}

void Workflow::continueRegistration()
{
    // Released first, so a queued second click does nothing.
    releaseContinueFrom(&Workflow::continueRegistration);
    // The empty text clears the sponsorship message.
    messagesManager->sendMessage(QStringLiteral(""), QString());
    session.moveTo(PhaseRegistration, RegistrationOwnerAccount);
    runWorkflow();
}

void Workflow::detecter()
{
    // A click queued before the button was disabled.
    if (window.devicePage->isRedetectionHeld())
        return;
    ui->pageWizard->setCurrentWidget(ui->page_device);
    // Disabled before the turn runs; the await rows offer it again once detection ends.
    ui->b_lancerDetection->setEnabled(false);
    ui->iccid->clear();
    window.displayMessage(QString(), MessageInfo);
    // After a fault, what start-up could not get is asked for again first;
    // the detection starts once the replies are in, as at start-up.
    if (session.isAt(PhaseAwaitUser, AwaitServerError))
        adminServer->resendUnansweredStartupRequests();
    // The request resent above is counted as work in flight, so this turn waits at the guard until
    // its replies come in.
    session.moveTo(PhaseDetection, DetectionStart);
    runWorkflow();
}

// Empty when there is no current resource; downloadCaption then gives an empty caption, unless the
// download is resumed.
QString Workflow::currentResourceName() const
{
    const Resource *resource = downloadManager->currentResource;
    return resource ? resource->name : QString();
}

qint64 Workflow::currentResourceSize() const
{
    const Resource *resource = downloadManager->currentResource;
    return resource ? resource->size : 0;
}
