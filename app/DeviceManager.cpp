#include "app/DeviceManager.h"

#include "app/Globals.h"
#include "app/MessagesManager.h"
#include "device/DeviceLumo.h"
#include "device/Os.h"
#include "device/ServiceSettings.h"
#include "device/SleepMs.h"
#include "downloads/Resource.h"
#include "ui_DeviceManager.h"
#include "webservice/AdminServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QDomElement>
#include <QDomNode>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHash>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTime>

#include <limits>

// ---- Window construction and start-up ----

DeviceManager::DeviceManager(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_DeviceManager)
{
    ui->setupUi(this);
    langId = 1;
    buildNumber = 84;
    version = QStringLiteral("2.6");
    ui->build_label->setText(ui->build_label->text().arg(version).arg(buildNumber));
    ui->pageWizard->setCurrentWidget(ui->page_texte);
    certificateText = ui->l_certificate->text();
    show();
    hideTransferStats();
    pendingRequest = 0;
    pendingUpdates = 0;
    personRole = 0;
    ui->dateEdit_acquistionDate->setDate(QDate::currentDate());
    resetDisplay();
    setupFonts();
    runPicture = QStringLiteral("://lumo_run");
    usbPicture = QStringLiteral("://lumo_usb");
    startPicture = QStringLiteral("://lumo_start");
    titleDetected
        = tr("Votre assistant d'aide à la conduite N° xxxxxxxxxx a été détecté sur yyyyyyyyyy");
    titleUnidentified = tr("Assistant d'aide à la conduite connecté mais non identifié");
    titleNoDevice = tr("Aucun assistant d'aide à la conduite connecté");
}

DeviceManager::~DeviceManager()
{
    delete ui;
}

namespace {
// A font on which only the given attributes are set; the rest comes from
// the widget's parent.
QFont tahoma(int pointSize = 0, int weight = -1)
{
    QFont font;
    font.setFamily(QStringLiteral("Tahoma"));
    if (pointSize > 0)
        font.setPointSize(pointSize);
    if (weight == QFont::Bold)
        font.setBold(true);
    if (weight >= 0)
        font.setWeight(QFont::Weight(weight));
    return font;
}

void applyFont(const QFont &font, std::initializer_list<QWidget *> widgets)
{
    for (QWidget *widget : widgets)
        widget->setFont(font);
}

// The room that a label or a push button leaves for its caption.
int captionRoom(const QWidget *widget)
{
    if (qobject_cast<const QPushButton *>(widget))
        return widget->width()
            - 2 * widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
    return widget->contentsRect().width();
}

int widestLine(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The form's widths were drawn for smaller text than some widgets inherit.
// The largest whole point size, up to the widget's own, at which the text is
// not cut off.
int fittingPointSize(const QWidget *widget, const QString &text)
{
    const int room = captionRoom(widget);
    QFont font = widget->font();
    while (font.pointSize() > 1 && widestLine(font, text) > room)
        font.setPointSize(font.pointSize() - 1);
    return font.pointSize();
}

void setPointSize(QWidget *widget, int pointSize)
{
    if (widget->font().pointSize() == pointSize)
        return;
    QFont font = widget->font();
    font.setPointSize(pointSize);
    widget->setFont(font);
}

void shareSmallestPointSize(const QList<QWidget *> &widgets)
{
    int smallest = std::numeric_limits<int>::max();
    for (const QWidget *widget : widgets)
        smallest = qMin(smallest, widget->font().pointSize());
    for (QWidget *widget : widgets)
        setPointSize(widget, smallest);
}

void fitCaptions(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (!label->wordWrap() && !Qt::mightBeRichText(label->text()))
            setPointSize(label, fittingPointSize(label, label->text()));
    }
    for (QPushButton *button : window->findChildren<QPushButton *>())
        setPointSize(button, fittingPointSize(button, button->text()));
}
} // namespace

void DeviceManager::setWidgetsVisible(std::initializer_list<QWidget *> widgets, bool visible)
{
    for (QWidget *widget : widgets)
        widget->setVisible(visible);
}

void DeviceManager::setWidgetsEnabled(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        widget->setEnabled(enabled);
}

void DeviceManager::setupFonts()
{
    windowFont = tahoma(11);
    statusFont = tahoma(10, QFont::Bold);
    textFont = tahoma(10);
    smallBoldFont = tahoma(8, QFont::Bold);
    versionFont = tahoma(8);
    versionBoldFont = tahoma(8);
    versionBoldFont.setWeight(QFont::Bold);
    formFont = tahoma(9);
    titleFont = tahoma(12, QFont::Bold);
    plainFont = tahoma();
    noticeFont = tahoma(9, QFont::Bold);
    buttonFont = tahoma(0, QFont::Bold);
    certificateTitleFont = tahoma(14, QFont::Bold);
    progressFont = tahoma(9, QFont::Normal);

    setFont(windowFont);
    applyFont(statusFont,
              { ui->l_messages, ui->statutText, ui->statutLabel, ui->iccid, ui->iccidLabel });
    applyFont(textFont,
              { ui->l_deviceType, ui->deviceType, ui->deviceName, ui->l_deviceName,
                ui->l_deviceName_2, ui->l_deviceName_3, ui->label_identifiants, ui->label_origine,
                ui->label_nom, ui->l_certificate });
    applyFont(smallBoldFont, { ui->b_miseAJourGeoMap, ui->b_miseAJourProgram });
    applyFont(formFont,
              { ui->label_lieu, ui->label_pays, ui->label_date, ui->dateEdit_acquistionDate,
                ui->edit_acquisitionplace, ui->edit_identifier, ui->label_mdp, ui->label_login,
                ui->edit_password, ui->edit_deviceName, ui->listeTexte });
    applyFont(titleFont, { ui->label_4, ui->titreEnregistrement, ui->l_titrePageDevice });
    applyFont(plainFont,
              { ui->combo_country, ui->pb_telechargement, ui->build_label, ui->l_imageKestrane });
    for (QWidget *widget : transferWidgets())
        widget->setFont(plainFont);
    applyFont(noticeFont, { ui->listeTexte2 });
    applyFont(buttonFont,
              { ui->b_downloadCertificate, ui->b_openCertificate, ui->b_quitter,
                ui->b_lancerDetection, ui->b_validerEnregistrement, ui->b_autreAppareil,
                ui->b_continuer, ui->b_transferPois, ui->b_siteLink, ui->b_clearPoiFile,
                ui->b_nouvelleVersion });
    applyFont(certificateTitleFont, { ui->label_10 });
    applyFont(progressFont, { ui->l_telechargement });
    // Last, so that no text is cut off. The transfer figures are empty until
    // a transfer: each value label fits the widest size and duration (one
    // line each), then the twelve share the smallest size.
    fitCaptions(this);
    const QString widestValues = formatSizeKo(std::numeric_limits<int>::max()) + QLatin1Char('\n')
        + formatDuration(24 * 3600 * 1000 - 1000);
    for (QLabel *label : transferValueLabels())
        setPointSize(label, fittingPointSize(label, widestValues));
    shareSmallestPointSize(transferWidgets());
}

void DeviceManager::connectSignals(QApplication *application)
{
    connect(ui->b_quitter, &QPushButton::clicked, application, &QCoreApplication::quit);
    connect(ui->b_validerEnregistrement, &QPushButton::clicked, this,
            &DeviceManager::validationEnregistrement);
    connect(ui->b_autreAppareil, &QPushButton::clicked, this,
            &DeviceManager::connecterAutreAppareil);
    connect(ui->b_miseAJourProgram, &QPushButton::clicked, this,
            &DeviceManager::miseAjourProgramme);
    connect(ui->b_miseAJourGeoMap, &QPushButton::clicked, this, &DeviceManager::miseAjourGeoMap);
    connect(ui->b_lancerDetection, &QPushButton::clicked, this, &DeviceManager::detecter);
    connect(ui->b_downloadCertificate, &QPushButton::clicked, this,
            &DeviceManager::downloadCertificate);
    connect(messagesManager, &MessagesManager::displayMessage, this,
            qOverload<QString, int, bool>(&DeviceManager::displayMessage));
}

void DeviceManager::requestInitialServerData()
{
    adminServer->requestCountries(0);
    for (const char *name : { "kxm", "program", "geo_map" }) {
        QString defaultType;
        adminServer->requestResourceDetail(QLatin1String(name), 0, defaultType);
    }
}

// ---- Messages ----

namespace {
QColor messageColour(int kind)
{
    switch (kind) {
    case MessageInfo:
        return QColor(0, 0, 0);
    case MessageError:
        return QColor(255, 0, 0);
    case MessageServerError:
        return QColor(255, 50, 50);
    default:
        return QColor(255, 127, 0);
    }
}
} // namespace

void DeviceManager::displayMessage(QString text, int kind, bool left, bool bold)
{
    QLabel *label = ui->l_messages;
    label->setAlignment(left ? Qt::AlignLeft : Qt::AlignHCenter);

    QPalette palette { QColor(Qt::black) };
    const QBrush brush(messageColour(kind), Qt::SolidPattern);
    for (QPalette::ColorGroup group :
         { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setBrush(group, QPalette::Text, brush);
        palette.setBrush(group, QPalette::WindowText, brush);
    }
    label->setPalette(palette);

    QFont font = label->font();
    const bool strong = kind != MessageInfo || bold;
    font.setWeight(strong ? QFont::Bold : QFont::Normal);
    label->setFont(font);

    label->setText(text);
    // The download engine sends "r1004" to wipe its earlier corrupt-download
    // message, whose text begins with 1004.
    if (label->text().contains(QLatin1String("1004")) && text.contains(QLatin1String("r1004")))
        label->setText(QString());
    else
        label->setText(text);
}

void DeviceManager::displayMessage(QString text, int kind, bool left)
{
    displayMessage(text, kind, left, false);
}

void DeviceManager::displayMessage(QString text, int kind)
{
    displayMessage(text, kind, false, false);
}

void DeviceManager::displayMessage(QString text)
{
    displayMessage(text, MessageInfo, false, false);
}

// ---- Displays: update status and transfers ----

void DeviceManager::resetDisplay()
{
    ui->l_imageKestrane->setPixmap(QPixmap(runPicture));
    ui->l_imageKestrane->show();
    QCoreApplication::processEvents();

    setWidgetsVisible({ ui->listeTexte2, ui->b_validerEnregistrement, ui->b_miseAJourGeoMap,
                        ui->b_miseAJourProgram, ui->b_firmwareUpdates, ui->b_continuer,
                        ui->pb_telechargement, ui->l_telechargement, ui->l_detection,
                        ui->l_nouvelleDetection, ui->b_nouvelleVersion },
                      false);
    setWidgetsVisible(
        { ui->b_lancerDetection, ui->b_transferPois, ui->b_clearPoiFile, ui->b_siteLink }, true);
    setWidgetsEnabled({ ui->b_validerEnregistrement, ui->b_miseAJourGeoMap, ui->b_miseAJourProgram,
                        ui->b_quitter, ui->b_autreAppareil, ui->b_lancerDetection, ui->b_continuer,
                        ui->b_transferPois, ui->b_clearPoiFile, ui->b_nouvelleVersion },
                      false);
    poiFileSeen = false;
    ui->b_siteLink->setEnabled(true);
}

QList<QWidget *> DeviceManager::transferWidgets() const
{
    return { ui->transfert_tailleFichier, ui->transfert_label_tailleFichier,
             ui->transfert_transfere,     ui->transfert_label_transfere,
             ui->transfert_restant,       ui->transfert_label_restant,
             ui->transfert_tempsEstime,   ui->transfert_label_tempsEstime,
             ui->transfert_tempsPasse,    ui->transfert_label_tempsPasse,
             ui->transfert_tempsRestant,  ui->transfert_label_tempsRestant };
}

QList<QLabel *> DeviceManager::transferValueLabels() const
{
    return { ui->transfert_tailleFichier, ui->transfert_transfere,  ui->transfert_restant,
             ui->transfert_tempsEstime,   ui->transfert_tempsPasse, ui->transfert_tempsRestant };
}

void DeviceManager::showTransferStats()
{
    for (QWidget *widget : transferWidgets())
        widget->show();
    for (QLabel *label : transferValueLabels())
        label->clear();
}

void DeviceManager::hideTransferStats()
{
    for (QWidget *widget : transferWidgets())
        widget->hide();
}

void DeviceManager::setProgress(int value)
{
    ui->pb_telechargement->setValue(value);
}

void DeviceManager::setInfoText(const QString &text)
{
    ui->listeTexte->setText(text);
}

QString DeviceManager::formatSizeKo(int bytes)
{
    const int millions = bytes / 1000 / 1000;
    const int thousands = bytes / 1000 - 1000 * millions;
    return QStringLiteral("%1 %2 Ko").arg(millions).arg(thousands, 3, 10, QLatin1Char('0'));
}

QString DeviceManager::formatDuration(qint64 milliseconds)
{
    // A time of day: durations wrap at 24 hours.
    return QTime(0, 0).addMSecs(milliseconds).toString(QStringLiteral("h'h 'mm'm 'ss's'"));
}

void DeviceManager::showTransferProgress(const QString &caption, qint64 total, float startPercent,
                                         float currentPercent, qint64 elapsed)
{
    QString header;
    if (!caption.isEmpty()) {
        transferCaption = caption;
        shownEstimate = 0;
        header = QStringLiteral("%1\nCalcul du temps de traitement en cours").arg(caption);
    } else {
        header = QStringLiteral("%1\n").arg(transferCaption);
    }

    if (total > 0 && elapsed > 0 && currentPercent > startPercent) {
        qint64 estimate = qint64(double(elapsed) * 100.0 / double(currentPercent - startPercent));
        if (estimate < shownEstimate - 2000 || estimate > shownEstimate + 2000)
            shownEstimate = estimate;
        else
            estimate = shownEstimate;
        const qint64 transferred = qint64(double(total) * double(currentPercent) / 100.0);
        ui->transfert_tailleFichier->setText(formatSizeKo(int(total)));
        ui->transfert_transfere->setText(formatSizeKo(int(transferred)));
        ui->transfert_restant->setText(formatSizeKo(int(total - transferred)));
        ui->transfert_tempsEstime->setText(formatDuration(estimate));
        ui->transfert_tempsPasse->setText(formatDuration(elapsed));
        ui->transfert_tempsRestant->setText(formatDuration(shownEstimate - elapsed));
    }
    ui->l_telechargement->setText(header);
}

namespace {
// Update status sentences, by the resource's status.
QString statusSentence(const Resource &resource, int status, const QString &installed,
                       const QString &offered, bool downloadPresent, bool copyUnfinished)
{
    const bool isProgram = resource.name == QLatin1String("program");
    const QString upToDate
        = DeviceManager::tr("Version installée %1 : votre appareil est à jour.")
              .arg(resource.buildNumber < resource.installedBuild ? installed : offered);
    const QString badEnd
        = DeviceManager::tr("La mise à jour précédente s'est mal terminée:\nReprise du traitement");
    switch (status) {
    case StatusNone:
    case StatusPendingOnDevice:
        if (isProgram && resource.installedBuild != deviceLumo->build)
            return DeviceManager::tr("Version installée %1 :\nLa nouvelle version %2 doit être "
                                     "activée")
                .arg(installed, offered);
        return upToDate;
    case StatusUpdateAvailable:
    case StatusUpdateRequested:
        return DeviceManager::tr("Version installée %1 :\nLa nouvelle version %2 doit être "
                                 "installée")
            .arg(installed, offered);
    case StatusUpdateMandatory:
        return DeviceManager::tr("La mise à jour est indispensable. Elle est automatique.\n"
                                 "N'éteignez pas et ne déconnectez pas votre appareil");
    case StatusResumeDownload:
        return downloadPresent ? badEnd : DeviceManager::tr("Mise à jour en cours");
    case StatusDownloaded:
        if (copyUnfinished)
            return badEnd;
        if (installed.isEmpty())
            return DeviceManager::tr("Aucun fichier installé :\nLa nouvelle version %2 doit être "
                                     "installée.")
                .arg(offered);
        return DeviceManager::tr("Version installée %1 :\nLa nouvelle version %2 doit être "
                                 "installée.")
            .arg(installed, offered);
    case StatusResumeCopy:
        return copyUnfinished ? badEnd + QLatin1Char('.')
                              : DeviceManager::tr("Fichier non trouvé, mise à jour obligatoire.");
    case StatusCopied:
        if (isProgram)
            return DeviceManager::tr("Version installée %1 :\nLa nouvelle version %2 doit être "
                                     "activée.")
                .arg(installed, offered);
        return upToDate;
    case StatusBlocked:
        return DeviceManager::tr("Version installée %1 : Mise à jour impossible tant que\nle "
                                 "nouveau programme n'est pas activé.")
            .arg(installed);
    default:
        return QString();
    }
}
} // namespace

void DeviceManager::showUpdateStatus(const QString &resourceName)
{
    const bool isProgram = resourceName == QLatin1String("program");
    if (!isProgram && resourceName != QLatin1String("geo_map"))
        return;
    Resource *resource = isProgram ? programResource : mapResource;
    const int status = resource->updateStatus;
    QString installed = resource->versionLabel;
    const QString offered = resource->release;
    const bool downloadPresent = resource->downloadFile.exists();
    bool copyUnfinished = resource->deviceTarget.exists();
    if (isProgram) {
        if (installed == QLatin1String("-1") || installed == QLatin1String("0"))
            installed = QStringLiteral("1108");
    } else {
        ui->l_versionMap->setFont(versionFont);
        const QFileInfo target(resource->deviceTarget.fileName());
        if (target.exists() && target.size() == resource->size) {
            resource->updateStatus = StatusNone;
            copyUnfinished = false;
        }
    }
    const QString sentence
        = statusSentence(*resource, status, installed, offered, downloadPresent, copyUnfinished);
    const bool offerUpdate = status == StatusUpdateAvailable;
    if (isProgram) {
        ui->l_versionProgramme->setText(sentence);
        ui->b_miseAJourProgram->setVisible(offerUpdate);
        ui->b_firmwareUpdates->setVisible(offerUpdate);
        ui->b_miseAJourProgram->setEnabled(offerUpdate);
    } else if (deviceLumo->status == QLatin1String("#")) {
        ui->l_versionMap->setText(tr("La version actuelle du programme ne permet\npas la mise à "
                                     "jour de la cartographie."));
        ui->b_miseAJourGeoMap->setVisible(offerUpdate);
        ui->b_miseAJourGeoMap->setEnabled(false);
    } else {
        ui->l_versionMap->setText(sentence);
        ui->b_miseAJourGeoMap->setVisible(offerUpdate);
        ui->b_miseAJourGeoMap->setEnabled(offerUpdate);
    }
}

// ---- Links, points of interest and manager launch ----

// ---- Workflow ----

namespace {

// Positions named where the table refers to them.
enum DetectionStep {
    DetectionStart = 0,
    DetectionCheckIdentity = 100,
    DetectionShowDevice = 200,
    DetectionRequestIdentity = 201,
    DetectionApplyModel = 210,
    DetectionCheckVersions = 211,
    DetectionMandatoryUpdate = 300
};

enum UpdateStep {
    UpdateSelect = 0,
    UpdateTwoStepPackage = 10,
    UpdateTwoStepInstructions = 11,
    UpdateDownload = 100,
    UpdateResumeDownload = 150,
    UpdateNextPart = 160,
    UpdateCopy = 200,
    UpdateResumeCopy = 250,
    UpdateLaunchManager = 300,
    UpdateEnd = 900,
    UpdateError = 901
};

enum RegistrationStep {
    RegistrationForm = 0,
    RegistrationSend = 700,
    RegistrationSponsorship = 710,
    RegistrationSponsorshipDone = 720,
    RegistrationOwnerAccount = 800,
    RegistrationAccountRole = 810,
    RegistrationEnd = 900
};

enum CertificateStep {
    CertificatePage = 50,
    CertificateDownloaded = 190,
    CertificateDownloadError = 210,
    CertificateOfferReader = 250,
    CertificateHideReader = 260,
    CertificateBackToDevice = 900
};

enum AwaitStep {
    AwaitDevicePage = 0,
    AwaitNoDevice = 2,
    AwaitOtherDevice = 3,
    AwaitUnidentified = 4,
    AwaitContinueRegistration = 5,
    AwaitRetry = 6,
    AwaitServerError = 7,
    // Not in the original table: a status that settles nothing, or a
    // position without a row, waits here with the detection offered.
    AwaitDetectionOffered = 8,
    AwaitForm = 9,
    AwaitNewManager = 10
};

enum StatusStep { StatusShow = 0 };

// Retry modes of "Continuer" after an error.
enum RetryMode { RetryNothing = 0, RetryDownload = 1, RetryCopy = 2, RetryTwoStepPackage = -1 };

bool soapRequestsInFlight()
{
    return adminServer && adminServer->soapRequests != 0;
}

} // namespace

void DeviceManager::runWorkflow()
{
    for (;;) {
        qDebug().noquote() << QString::asprintf(
            "Loop for phase %d step %d pendingRequest %d soaprequests %d", phase, step,
            pendingRequest, soapRequestsInFlight() ? 1 : 0);
        if (pendingRequest != 0 || soapRequestsInFlight()) {
            sleepMs(10);
            return;
        }
        const int phaseBefore = phase;
        const int stepBefore = step;
        if (!runCurrentRow())
            return;
        // A row that neither moved nor left work in flight would run again
        // and again without ever letting a reply in.
        if (phase == phaseBefore && step == stepBefore && pendingRequest == 0
            && !soapRequestsInFlight()) {
            qWarning().noquote() << QString::asprintf("Workflow stalled at phase %d step %d", phase,
                                                      step);
            waitWithDetectionOffered();
            return;
        }
    }
}

bool DeviceManager::runCurrentRow()
{
    switch (phase) {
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

bool DeviceManager::runDetectionRow()
{
    switch (step) {
    case DetectionStart:
        resetDeviceAndStartChecks();
        return true;
    case DetectionCheckIdentity:
        deviceLumo->checkIdentity();
        return true;
    case DetectionShowDevice:
        showDeviceDetected();
        return true;
    case DetectionRequestIdentity:
        requestDeviceIdentity();
        return true;
    case DetectionApplyModel:
        applyDeviceModel();
        return true;
    case DetectionCheckVersions:
        checkInstalledVersions();
        return true;
    case DetectionMandatoryUpdate:
        showMandatoryProgramUpdate();
        return true;
    default:
        waitWithDetectionOffered();
        return false;
    }
}

bool DeviceManager::runStatusRow()
{
    if (step != StatusShow) {
        waitWithDetectionOffered();
        return false;
    }
    ui->pageWizard->setCurrentWidget(ui->page_device);
    showDeviceStatus();
    return true;
}

bool DeviceManager::runUpdateRow()
{
    switch (step) {
    case UpdateSelect:
        selectNextResource();
        prepareUpdateScreen();
        return true;
    case UpdateTwoStepPackage:
        startTwoStepUpdate();
        return true;
    case UpdateTwoStepInstructions:
        showTwoStepUpdateInstructions();
        return true;
    case UpdateDownload:
        startResourceDownload();
        return true;
    case UpdateResumeDownload:
        resumeResourceDownload();
        return true;
    case UpdateNextPart:
        continueWithNextPart();
        return true;
    case UpdateCopy:
        startResourceCopy();
        return true;
    case UpdateResumeCopy:
        resumeResourceCopy();
        return true;
    case UpdateLaunchManager:
        launchNewManagerWhenReady();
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

bool DeviceManager::runRegistrationRow()
{
    switch (step) {
    case RegistrationForm:
        ui->b_validerEnregistrement->show();
        ui->b_validerEnregistrement->setEnabled(true);
        ui->b_quitter->setEnabled(false);
        ui->b_autreAppareil->setEnabled(false);
        enregistrement();
        return true;
    case RegistrationSend:
        sendRegistration();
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

bool DeviceManager::runCertificateRow()
{
    switch (step) {
    case CertificatePage:
        showCertificatePage();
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

void DeviceManager::runAwaitUserRow()
{
    ui->pb_telechargement->hide();
    ui->l_telechargement->hide();
    switch (step) {
    case AwaitDevicePage:
        ui->b_quitter->setEnabled(true);
        ui->b_autreAppareil->show();
        ui->b_autreAppareil->setEnabled(true);
        if (os->deviceRoot.exists(QStringLiteral("poi.vx"))) {
            if (poiFileSeen)
                ui->b_transferPois->setEnabled(true);
            ui->b_clearPoiFile->setEnabled(true);
        }
        break;
    case AwaitNoDevice:
        showDetectionPage(true);
        break;
    case AwaitOtherDevice:
        showDetectionPage(false);
        break;
    case AwaitUnidentified:
        ui->b_quitter->setEnabled(false);
        ui->b_autreAppareil->setEnabled(false);
        ui->b_lancerDetection->setEnabled(true);
        break;
    case AwaitContinueRegistration:
    case AwaitRetry:
        ui->b_quitter->setEnabled(step == AwaitRetry);
        ui->b_autreAppareil->setEnabled(false);
        ui->b_continuer->setEnabled(true);
        ui->b_continuer->show();
        break;
    case AwaitServerError:
        ui->b_quitter->setEnabled(true);
        ui->b_autreAppareil->setEnabled(false);
        ui->b_continuer->setEnabled(false);
        ui->b_validerEnregistrement->setEnabled(false);
        ui->b_lancerDetection->setEnabled(false);
        break;
    case AwaitForm:
        break;
    case AwaitNewManager:
        ui->b_nouvelleVersion->setEnabled(true);
        ui->b_nouvelleVersion->show();
        ui->b_quitter->setEnabled(true);
        break;
    case AwaitDetectionOffered:
    default:
        waitWithDetectionOffered();
        break;
    }
}

void DeviceManager::waitWithDetectionOffered()
{
    phase = PhaseAwaitUser;
    step = AwaitDetectionOffered;
    ui->pb_telechargement->hide();
    ui->l_telechargement->hide();
    ui->b_quitter->setEnabled(true);
    ui->b_autreAppareil->show();
    ui->b_autreAppareil->setEnabled(true);
    ui->b_validerEnregistrement->hide();
    ui->b_lancerDetection->show();
    ui->b_lancerDetection->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
}

void DeviceManager::showDetectionPage(bool firstDetection)
{
    resetDisplay();
    ui->pageWizard->setCurrentWidget(ui->page_detection);
    showDevicePicture(usbPicture);
    ui->b_quitter->setEnabled(true);
    ui->b_lancerDetection->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Lancer la détection"));
    ui->l_detection->setVisible(firstDetection);
    ui->l_nouvelleDetection->setVisible(!firstDetection);
}

// Phase 1

void DeviceManager::resetDeviceAndStartChecks()
{
    deviceLumo->reset();
    startDeviceChecks();
}

void DeviceManager::startDeviceChecks()
{
    if (!os->detectDevice()) {
        phase = PhaseStatus;
        step = StatusShow;
        return;
    }
    const QString checking = tr("Contrôles en cours");
    ui->statutText->setText(checking);
    ui->l_versionProgramme->setText(checking);
    ui->l_versionMap->setText(checking);
    showDevicePicture(runPicture);
    QCoreApplication::processEvents();
    step = DetectionCheckIdentity;
    detectionTime.start();
    if (os->setPoiFilePaths()) {
        poiFileSeen = true;
        ui->b_transferPois->setEnabled(true);
        ui->b_clearPoiFile->setEnabled(true);
    }
}

void DeviceManager::requestDeviceIdentity()
{
    adminServer->requestDeviceStatusAndType(deviceLumo->imei, deviceLumo->iccid, 0);
    phase = PhaseDetection;
    step = DetectionApplyModel;
}

void DeviceManager::checkInstalledVersions()
{
    deviceLumo->refreshResource(QStringLiteral("program"), -1);
    deviceLumo->refreshResource(QStringLiteral("geo_map"), -1);
    if (deviceLumo->status == QLatin1String("#")) {
        step = DetectionMandatoryUpdate;
    } else {
        phase = PhaseStatus;
        step = StatusShow;
    }
}

// Phase 3

void DeviceManager::prepareUpdateScreen()
{
    ui->b_quitter->setEnabled(false);
    ui->b_autreAppareil->setEnabled(false);
    ui->b_continuer->hide();
    ui->b_continuer->setEnabled(false);
    ui->b_transferPois->setEnabled(false);
    ui->b_clearPoiFile->setEnabled(false);
    ui->pb_telechargement->show();
    ui->pb_telechargement->setValue(0);
    ui->l_telechargement->show();
    ui->centralWidget->update();
}

void DeviceManager::disableUpdateButtons()
{
    ui->b_miseAJourProgram->setEnabled(false);
    ui->b_miseAJourGeoMap->setEnabled(false);
}

void DeviceManager::startTwoStepUpdate()
{
    disableUpdateButtons();
    retryMode = RetryTwoStepPackage;
    showTwoStepUpdatePage();
    downloadAppStopPackage();
}

void DeviceManager::startResourceDownload()
{
    disableUpdateButtons();
    retryMode = RetryDownload;
    const QString name = currentResourceName();
    QString caption;
    if (name == QLatin1String("geo_map"))
        caption = tr("Téléchargement de la cartographie");
    else if (name == QLatin1String("program"))
        caption = tr("Téléchargement du programme");
    else if (name == QLatin1String("kxm"))
        caption = tr("Téléchargement dernière version");
    showTransferProgress(caption, currentResourceSize(), 0, 0, 0);
    startDownload();
}

void DeviceManager::resumeResourceDownload()
{
    disableUpdateButtons();
    retryMode = RetryDownload;
    const QString caption = currentResourceName() == QLatin1String("geo_map")
        ? tr("Reprise du téléchargement de la cartographie")
        : tr("Reprise du téléchargement du programme");
    showTransferProgress(caption, currentResourceSize(), 0, 0, 0);
    resumeDownload();
}

void DeviceManager::startResourceCopy()
{
    disableUpdateButtons();
    retryMode = RetryCopy;
    const QString caption = currentResourceName() == QLatin1String("geo_map")
        ? tr("Copie de la cartographie sur l'appareil")
        : tr("Copie du programme sur l'appareil");
    showTransferProgress(caption, 0, 0, 0, 0);
    ui->pb_telechargement->setValue(0);
    startCopy();
}

void DeviceManager::resumeResourceCopy()
{
    disableUpdateButtons();
    retryMode = RetryCopy;
    showTransferProgress(tr("Reprise de la copie du fichier"), 0, 0, 0, 0);
    ui->pb_telechargement->setValue(0);
    resumeCopy();
}

void DeviceManager::endOneUpdate()
{
    if (ui->b_continuer->isEnabled())
        showTransferProgress(tr("Mise à jour terminée, appuyez sur 'continuer'"), 0, 0, 0, 0);
    showDevicePicture(runPicture);
    ui->b_miseAJourProgram->setEnabled(true);
    ui->b_miseAJourGeoMap->setEnabled(true);
    finishUpdate();
    --pendingUpdates;
    if (pendingUpdates > 0) {
        step = UpdateSelect;
        return;
    }
    pendingUpdates = 0;
    moveOnByCertificateState(AwaitUnidentified);
}

// The end of the update phase, by the certificate state. A program that
// must be updated first waits at stepWhenProgramFirst of phase 6.
void DeviceManager::moveOnByCertificateState(int stepWhenProgramFirst)
{
    switch (deviceLumo->certificateState) {
    case CertificateProgramFirst:
        phase = PhaseAwaitUser;
        step = stepWhenProgramFirst;
        break;
    case CertificateToDownload:
    case CertificateReplyPassing:
        phase = PhaseCertificate;
        step = CertificatePage;
        break;
    case CertificatePresent:
        showCertificateSaved();
        phase = PhaseAwaitUser;
        step = AwaitDevicePage;
        break;
    default:
        phase = PhaseAwaitUser;
        step = AwaitDevicePage;
        break;
    }
}

void DeviceManager::offerRetryAfterError()
{
    if (retryMode == RetryDownload)
        connectContinueTo(&DeviceManager::executeDownload);
    else if (retryMode == RetryCopy)
        connectContinueTo(&DeviceManager::restartCopyAfterError);
    phase = PhaseAwaitUser;
    step = AwaitRetry;
}

// Phase 4

void DeviceManager::sendSponsorMovement()
{
    if (deviceLumo->sponsorId.isEmpty()) {
        step = RegistrationOwnerAccount;
        return;
    }
    adminServer->sendRovMovement(sponsorRole == 19 ? QStringLiteral("rov_taxi")
                                                   : QStringLiteral("rov_par"));
    step = RegistrationSponsorshipDone;
}

void DeviceManager::confirmSponsorship()
{
    connectContinueTo(&DeviceManager::continueRegistration);
    ui->b_validerEnregistrement->setEnabled(false);
    messagesManager->sendMessage(
        sponsorRole == 19
            ? tr("Votre abonnement a bien été enregistré, cliquez sur le bouton Continuer")
            : tr("Votre parainage a bien été enregistré, cliquez sur le bouton Continuer"),
        QString());
    phase = PhaseAwaitUser;
    step = AwaitContinueRegistration;
}

void DeviceManager::requestOwnerAccount()
{
    customerInfosPurpose = 1;
    adminServer->requestCustomerInfos();
    step = RegistrationAccountRole;
}

// The roles for which the link button opens the account page already; the
// others are sent there once the device is registered.
void DeviceManager::openAccountForNewRole()
{
    const bool knownRole
        = personRole == 1 || personRole == 2 || personRole == 9 || personRole == 12;
    if (!knownRole)
        openAccountPage();
    step = RegistrationEnd;
}

void DeviceManager::closeRegistrationForm()
{
    ui->b_validerEnregistrement->hide();
    ui->b_validerEnregistrement->setEnabled(false);
    phase = PhaseStatus;
    step = StatusShow;
}

// Phase 5

void DeviceManager::showCertificateDownloadedRow()
{
    showCertificateDownloaded();
    ui->b_openCertificate->show();
    ui->b_openCertificate->setEnabled(true);
    ui->b_downloadCertificate->setEnabled(false);
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

void DeviceManager::showCertificateDownloadErrorRow()
{
    showCertificateDownloadError();
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

void DeviceManager::offerPdfReader()
{
    ui->b_downloadReader->show();
    ui->b_downloadReader->setEnabled(true);
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

void DeviceManager::hidePdfReader()
{
    ui->b_downloadReader->hide();
    ui->b_downloadReader->setEnabled(false);
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

void DeviceManager::returnFromCertificate()
{
    ui->b_openCertificate->hide();
    ui->b_openCertificate->setEnabled(false);
    ui->b_downloadCertificate->hide();
    ui->pageWizard->setCurrentWidget(ui->page_device);
    showCertificateSaved();
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

// b_continuer

void DeviceManager::connectContinueTo(ContinueSlot slot)
{
    QObject::disconnect(continueConnection);
    continueConnection = connect(ui->b_continuer, &QPushButton::clicked, this, slot);
    continueSlot = slot;
}

void DeviceManager::releaseContinueFrom(ContinueSlot slot)
{
    if (continueSlot != slot)
        return;
    QObject::disconnect(continueConnection);
    continueSlot = nullptr;
}

// Slots and entries

void DeviceManager::requestFinished()
{
    // A count below zero would stop every later turn at the guard.
    if (pendingRequest > 0)
        --pendingRequest;
    else
        qWarning() << "requestFinished without a download in flight";
    runWorkflow();
}

void DeviceManager::executeDownload()
{
    releaseContinueFrom(&DeviceManager::executeDownload);
    phase = PhaseUpdate;
    step = UpdateSelect;
    runWorkflow();
}

void DeviceManager::restartCopyAfterError()
{
    releaseContinueFrom(&DeviceManager::restartCopyAfterError);
    displayMessage(QString(), MessageInfo);
    phase = PhaseUpdate;
    step = UpdateResumeCopy;
    runWorkflow();
}

void DeviceManager::connecterAutreAppareil()
{
    ui->l_messages->clear();
    ui->statutText->clear();
    ui->iccid->clear();
    ui->statutLabel->hide();
    ui->iccidLabel->hide();
    ui->l_titrePageDevice->setText(titleNoDevice);
    phase = PhaseAwaitUser;
    step = AwaitOtherDevice;
    runWorkflow();
}

void DeviceManager::terminate2StepsUpdate()
{
    ui->listeTexte->setText(tr("Le nouveau programme va pouvoir s'installer sur votre matériel.\n")
                            + tr("Patientez durant le téléchargement et la copie du programme\n")
                            + tr("Puis éjectez et déconnectez votre appareil afin\n")
                            + tr("que le nouveau programme puisse s'activer"));
    ui->listeTexte->update();
    ui->listeTexte2->hide();
    // Released before events run: a second click delivered there would give
    // back the hold twice and start the download twice.
    releaseContinueFrom(&DeviceManager::terminate2StepsUpdate);
    QCoreApplication::processEvents();
    ui->pageWizard->setCurrentWidget(ui->page_device);
    ui->b_continuer->setEnabled(false);
    ui->b_continuer->hide();
    ui->b_quitter->setEnabled(false);
    ui->listeTexte->setAlignment(Qt::AlignVCenter);
    phase = PhaseUpdate;
    step = UpdateDownload;
    requestFinished();
}

void DeviceManager::miseAjourProgramme()
{
    startRequestedUpdate(ui->b_miseAJourProgram, ui->l_versionProgramme,
                         tr("Mise à jour du programme en cours\n")
                             + tr("Veuillez ne pas éteindre votre appareil"),
                         programResource);
}

void DeviceManager::miseAjourGeoMap()
{
    startRequestedUpdate(ui->b_miseAJourGeoMap, ui->l_versionMap,
                         tr("Mise à jour de la cartographie en cours. Cela peut durer\n")
                             + tr("plus de 20 mn, veuillez ne pas éteindre votre appareil"),
                         mapResource);
}

// The owner asked for an update of this resource.
void DeviceManager::startRequestedUpdate(QPushButton *button, QLabel *versionLabel,
                                         const QString &notice, Resource *resource)
{
    button->setEnabled(false);
    versionLabel->setText(notice);
    resource->setUpdateStatus(StatusUpdateRequested);
    ++pendingUpdates;
    phase = PhaseUpdate;
    step = UpdateSelect;
    runWorkflow();
}

void DeviceManager::continueRegistration()
{
    releaseContinueFrom(&DeviceManager::continueRegistration);
    messagesManager->sendMessage(QStringLiteral(""), QString());
    phase = PhaseRegistration;
    step = RegistrationOwnerAccount;
    runWorkflow();
}

void DeviceManager::detecter()
{
    ui->pageWizard->setCurrentWidget(ui->page_device);
    ui->b_lancerDetection->setEnabled(false);
    ui->iccid->clear();
    displayMessage(QString(), MessageInfo);
    phase = PhaseDetection;
    step = DetectionStart;
    runWorkflow();
}

// Work of the download engine, kept here until DownloadManager lands.

QString DeviceManager::currentResourceName() const
{
    return QString(); // DownloadManager::currentResource->name
}

qint64 DeviceManager::currentResourceSize() const
{
    return 0; // DownloadManager::currentResource->size
}

// DownloadManager::selectNextResource: without the engine nothing is left to
// update, so the update phase ends at once.
void DeviceManager::selectNextResource()
{
    moveOnByCertificateState(AwaitDevicePage);
}

// Until the download engine lands, a transfer fails as a failed download
// would, and the owner is told why.
void DeviceManager::failTransferNotAvailable()
{
    displayMessage(tr("Les téléchargements ne sont pas encore disponibles dans cette version du "
                      "manager."),
                   MessageError);
    step = UpdateError;
}

// DownloadManager::downloadAppStopPackage; fails like a download until then.
void DeviceManager::downloadAppStopPackage()
{
    failTransferNotAvailable();
}

// DownloadManager::startDownload; fails like a download until then.
void DeviceManager::startDownload()
{
    failTransferNotAvailable();
}

// DownloadManager::resumeDownload; fails like a download until then.
void DeviceManager::resumeDownload()
{
    failTransferNotAvailable();
}

// DownloadManager::continueWithNextPart; fails like a download until then.
void DeviceManager::continueWithNextPart()
{
    failTransferNotAvailable();
}

// DownloadManager::startCopy; fails like a copy until then.
void DeviceManager::startCopy()
{
    failTransferNotAvailable();
}

// DownloadManager::resumeCopy; fails like a copy until then.
void DeviceManager::resumeCopy()
{
    failTransferNotAvailable();
}

// DownloadManager::finishUpdate.
void DeviceManager::finishUpdate() { }

// DownloadManager::showCertificateDownloaded.
void DeviceManager::showCertificateDownloaded() { }

// DownloadManager::showCertificateDownloadError.
void DeviceManager::showCertificateDownloadError() { }

// DownloadManager::prepareDocument.
void DeviceManager::prepareDocument(const QString &, int, int)
{
    certificateDocumentPrepared = true;
}

// DownloadManager::downloadDocument.
void DeviceManager::downloadDocument() { }

// DownloadManager::document is set.
bool DeviceManager::documentPrepared() const
{
    return certificateDocumentPrepared;
}

// DownloadManager::document->fileName: for the certificate, its file name.
QString DeviceManager::documentFileName() const
{
    return deviceLumo->certificateFileName;
}

// linkToAccount(1), once the portal links land.
void DeviceManager::openAccountPage() { }

// launchNewManager, once the manager's own download lands.
void DeviceManager::launchNewManagerWhenReady()
{
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

// ---- Device detection, status and model displays ----

void DeviceManager::showDevicePicture(const QString &path)
{
    ui->l_imageKestrane->setPixmap(QPixmap(path));
}

void DeviceManager::showDeviceDetected()
{
    const QString title = tr("Votre assistant d'aide à la conduite N° %1 a été détecté sur %2")
                              .arg(deviceLumo->imei, deviceLumo->rootPath);
    ui->iccid->setText(deviceLumo->iccid.isEmpty() ? tr("Absent de lumo.vx") : deviceLumo->iccid);
    ui->l_titrePageDevice->setText(title);
    QCoreApplication::processEvents();
    step = DetectionRequestIdentity;
}

namespace {

// The drive sizes of a Nimbo, both included.
bool isNimboCapacity(qint64 totalBytes)
{
    return totalBytes >= 1500000000LL && totalBytes <= 4499999999LL;
}

bool isLumoType(int type)
{
    return type == 15 || type == 16;
}

bool isNimboType(int type)
{
    return type == 17 || type == 18;
}

} // namespace

void DeviceManager::applyDeviceModel()
{
    int type = deviceLumo->deviceType;
    QString variant;
    const bool large = isNimboCapacity(os->totalBytes);
    // The codes of the two models are paired: 15 with 17, 16 with 18.
    if (isLumoType(type)) {
        variant = QStringLiteral("p");
        if (large) {
            variant = QStringLiteral("x");
            type += 2;
        }
    } else if (isNimboType(type)) {
        variant = QStringLiteral("x");
        if (!large) {
            variant = QStringLiteral("p");
            type -= 2;
        }
    }
    if (type != deviceLumo->deviceType) {
        deviceLumo->deviceType = type;
        adminServer->requestSetDeviceType(deviceLumo->deviceId, type);
    }
    if (programResource->resourceType != variant) {
        QString programType;
        adminServer->requestResourceDetail(QStringLiteral("program"), 0, programType);
    }
    if (mapResource->resourceType != variant) {
        QString mapType = variant;
        adminServer->requestResourceDetail(QStringLiteral("geo_map"), 0, mapType);
    }
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    if (isLumoType(type)) {
        deviceLumo->modelName = QStringLiteral("Lumo");
        runPicture = QStringLiteral("://lumo_run");
        usbPicture = QStringLiteral("://lumo_usb");
        startPicture = QStringLiteral("://lumo_start");
    } else if (isNimboType(type)) {
        deviceLumo->modelName = QStringLiteral("NIMBO");
        runPicture = QStringLiteral("://nimbo_run");
        usbPicture = QStringLiteral("://nimbo_usb");
        startPicture = QStringLiteral("://nimbo_start");
    }
    showDevicePicture(runPicture);
    ui->l_imageKestrane->show();
    step = DetectionCheckVersions;
}

void DeviceManager::showStatusLabels()
{
    ui->statutLabel->show();
    ui->iccidLabel->show();
}

void DeviceManager::showDeviceStatus()
{
    ui->deviceName->clear();
    ui->deviceType->clear();
    const QString letter = deviceLumo->status;
    const bool registeredFlag = deviceLumo->registered;

    if (letter == QLatin1String("-")) {
        ui->statutText->clear();
        ui->l_titrePageDevice->setText(titleNoDevice);
        ui->iccidLabel->hide();
        ui->statutLabel->hide();
        phase = PhaseAwaitUser;
        step = AwaitNoDevice;
    } else if (letter == QLatin1String("#")) {
        showSerialNotFound();
        phase = PhaseAwaitUser;
        step = AwaitUnidentified;
    } else if (letter == QLatin1String("?")) {
        ui->statutLabel->show();
        ui->statutText->setText(tr("recherche du statut en cours"));
        ui->l_titrePageDevice->setText(
            QString(titleDetected)
                .replace(QStringLiteral("xxxxxxxxxx"), deviceLumo->imei)
                .replace(QStringLiteral("yyyyyyyyyy"), deviceLumo->rootPath));
        waitWithDetectionOffered();
    } else if (letter == QLatin1String("!")) {
        ui->statutLabel->show();
        ui->statutText->setText(tr("recherche du statut échouée"));
        ui->deviceType->setText(deviceLumo->modelName);
        phase = PhaseAwaitUser;
        step = AwaitOtherDevice;
    } else if (letter == QLatin1String("t") || letter == QLatin1String("l")
               || letter == QLatin1String("d") || letter == QLatin1String("u")
               || letter == QLatin1String("b")) {
        showStatusLabels();
        static const QHash<QString, const char *> words = {
            { QStringLiteral("t"), QT_TR_NOOP("Volé") },
            { QStringLiteral("l"), QT_TR_NOOP("Perdu") },
            { QStringLiteral("d"), QT_TR_NOOP("Résilié") },
            { QStringLiteral("u"), QT_TR_NOOP("En réparation") },
            { QStringLiteral("b"), QT_TR_NOOP("Cassé") },
        };
        ui->statutText->setText(tr(words.value(letter)));
        phase = PhaseAwaitUser;
        step = AwaitDevicePage;
    } else if (letter == QLatin1String("r")) {
        showStatusLabels();
        ui->statutText->setText(QStringLiteral("Enregistré"));
        ui->deviceName->setText(deviceLumo->deviceName);
        ui->deviceType->setText(deviceLumo->modelName);
        addConformityWhenCertified();
        phase = PhaseUpdate;
        step = UpdateSelect;
    } else if (letter == QLatin1String("a") || letter == QLatin1String("z")
               || letter == QLatin1String("s") || letter == QLatin1String("y")) {
        showStatusLabels();
        ui->deviceType->setText(deviceLumo->modelName);
        if (registeredFlag) {
            ui->statutText->setText(letter == QLatin1String("a") ? QStringLiteral("Enregistré")
                                        : letter == QLatin1String("z")
                                        ? QStringLiteral("Non enregistré")
                                        : QStringLiteral("Suspendu"));
            phase = PhaseUpdate;
            step = UpdateSelect;
        } else {
            ui->statutText->setText(tr("appareil non enregistré"));
            phase = PhaseRegistration;
            step = RegistrationForm;
        }
    } else {
        showStatusLabels();
        ui->statutText->setText(QStringLiteral("non traité - %1").arg(letter));
        waitWithDetectionOffered();
    }
    showDeviceNameWhenKnown();
}

// Above program build 230016 the device is certified.
void DeviceManager::addConformityWhenCertified()
{
    if (deviceLumo->build <= 230016)
        return;
    ui->statutText->setText(tr("enregistré et conforme au Décret n°2012-3 du 4 janvier 2012"));
    adminServer->requestCertificate(deviceLumo->deviceId, deviceLumo->deviceType);
}

void DeviceManager::showDeviceNameWhenKnown()
{
    const bool known = !ui->deviceName->text().isEmpty();
    ui->l_deviceName->setVisible(known);
    ui->deviceName->setVisible(known);
}

void DeviceManager::showSerialNotFound()
{
    ui->pageWizard->setCurrentWidget(ui->page_texte);
    ui->statutText->setText(QStringLiteral("numéro de série non trouvé"));
    ui->l_titrePageDevice->setText(titleUnidentified);
    ui->listeTexte->setAlignment(Qt::AlignTop);
    ui->listeTexte->setText(
        tr("KestraneLumoManager ne peut pas lire le numéro de série de votre appareil.\n")
        + tr("Pour résoudre le problème il faut réinitialiser l'appareil.\n")
        + tr("Suivez les instructions ci-dessous.\n"));
    ui->listeTexte2->show();
    ui->listeTexte2->setText(
        tr("1) Ejectez et déconnectez votre appareil.\n")
        + tr("2) Introduisez un trombone dans le petit trou situé sur le dessous de "
             "l'appareil\n")
        + tr("3) Appuyez jusqu'au redémarrage. Attendez la fin de la procédure.\n")
        + tr("4) Reconnectez votre appareil. vous devez voir apparaitre l’image ci-dessous \n")
        + tr("5) Attendez qu'il soit reconnu par l'ordinateur                        \n")
        + tr("6) Appuyez sur le bouton 'relancer la détection'."));
    showDevicePicture(usbPicture);
    ui->b_lancerDetection->setEnabled(true);
    ui->b_quitter->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
}

QString DeviceManager::composeMandatoryUpdateInstructions() const
{
    return tr("Votre Kestrane Veldrin ne peut être identifié.\n")
        + tr("La mise à jour du programme est nécessaire. Elle est automatique. \n")
        + tr("Après chargement, ne fermez pas KestraneLumoManager,\n")
        + tr("éjectez et déconnectez l'appareil sans l'éteindre.\n")
        + tr("Patientez quelques instants, le programme devrait se réinitialiser.\n")
        + tr("Si ce n'est pas le cas, éteignez et rallumez votre appareil.\n")
        + tr("Après le redémarrage complet, reconnectez-le sans l'éteindre.\n")
        + tr("Attendez qu'il soit reconnu, puis cliquez sur 'relancer la détection'");
}

void DeviceManager::showMandatoryProgramUpdate()
{
    ui->b_autreAppareil->setEnabled(false);
    ui->b_autreAppareil->hide();
    ui->b_lancerDetection->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
    sharedText = composeMandatoryUpdateInstructions();
    if (programResource->installedBuild <= 0) {
        ui->l_titrePageDevice->setText(titleUnidentified);
        ui->statutText->setText(tr("Mise à jour programme obligatoire"));
        ui->pageWizard->setCurrentWidget(ui->page_device);
        // The owner of a device that cannot be identified is told what the
        // update will ask of them; the update's own messages follow.
        displayMessage(sharedText, MessageInfo, true);
        phase = PhaseUpdate;
        step = UpdateSelect;
    } else {
        phase = PhaseStatus;
        step = StatusShow;
    }
}

void DeviceManager::showTwoStepUpdatePage()
{
    ui->pageWizard->setCurrentWidget(ui->page_texte);
    ui->b_continuer->show();
    ui->b_continuer->setEnabled(false);
    ui->b_quitter->setEnabled(false);
    ui->b_autreAppareil->hide();
    ui->b_autreAppareil->setEnabled(false);
    showDevicePicture(startPicture);
}

void DeviceManager::showTwoStepUpdateInstructions()
{
    ui->listeTexte->setText(
        tr("Le programme de votre appareil nécessite une mise à jour spécifique.\n")
        + tr("Durant tout le processus, votre Kestrane affichera l'écran présenté ci-dessous\n")
        + tr("Veuillez suivre attentivement les instructions sans éteindre l'appareil\n")
        + tr("ni quitter KestraneLumoManager \n\n"));
    ui->listeTexte->setAlignment(Qt::AlignTop);
    ui->listeTexte2->show();
    ui->listeTexte2->setText(
        tr("1) Ejectez et déconnectez votre appareil.                              \n")
        + tr("2) Patientez 5 secondes durant la préparation,                         \n")
        + tr("3) Reconnectez votre appareil. vous devez voir apparaitre l’image ci-dessous \n")
        + tr("4) Attendez qu'il soit reconnu par l'ordinateur                        \n")
        + tr("5) Appuyez sur le bouton 'continuer'. La mise à jour commmencera aussitôt \n"));
    QDir::setCurrent(QDir::homePath());
    ui->b_continuer->show();
    ui->b_continuer->setEnabled(true);
    ++pendingRequest;
    connectContinueTo(&DeviceManager::terminate2StepsUpdate);
    ui->b_quitter->setEnabled(false);
}

void DeviceManager::enableRedetection()
{
    ui->b_lancerDetection->show();
    ui->b_lancerDetection->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
    ui->b_autreAppareil->setEnabled(false);
    ui->b_continuer->hide();
    ui->b_continuer->setEnabled(false);
    ui->b_transferPois->setEnabled(false);
    ui->b_siteLink->setEnabled(false);
    ui->b_clearPoiFile->setEnabled(false);
}

void DeviceManager::setStatusRegistered()
{
    deviceLumo->status = QStringLiteral("r");
}

// ---- Registration and certificate pages ----

void DeviceManager::enregistrement()
{
    sharedText.clear();
    sharedText += tr("Votre appareil doit être enregistré pour pouvoir vous abonner. Vous "
                     "bénéficierez\n");
    sharedText += tr("alors des services communiquants et des mises à jour du programme et de la "
                     "cartographie.\n ");
    sharedText += tr("A l'issue de l'enregistrement, vous serez redirigé sur votre compte pour "
                     "vous abonner.\n ");
    ui->l_messages->setText(sharedText);
    ui->pageWizard->setCurrentWidget(ui->page_enregistrement);
    phase = PhaseAwaitUser;
    step = AwaitForm;
}

void DeviceManager::validationEnregistrement()
{
    ui->l_messages->clear();
    bool refused = false;
    if (ui->edit_identifier->text().isEmpty() || ui->edit_password->text().isEmpty()) {
        ui->l_messages->setText(tr("Vous devez saisir votre identifiant et votre mot de passe"));
        refused = true;
    }
    const QDate acquired = ui->dateEdit_acquistionDate->date();
    if (!acquired.isValid()) {
        ui->l_messages->setText(tr("Date d'acquisition invalide"));
        return;
    }
    if (acquired > QDate::currentDate()) {
        ui->l_messages->setText(tr("Date d'acquisition doit être inférieure à la date du jour"));
        return;
    }
    if (refused)
        return;
    deviceLumo->sponsorId = ui->edit_parrain->text();
    if (deviceLumo->sponsorId.isEmpty()) {
        phase = PhaseRegistration;
        step = RegistrationSend;
        runWorkflow();
        return;
    }
    customerInfosPurpose = 2;
    adminServer->requestCustomerInfos();
}

void DeviceManager::sendRegistration()
{
    const QString date = ui->dateEdit_acquistionDate->date().toString(QStringLiteral("MM/dd/yyyy"));
    deviceLumo->deviceName = ui->edit_deviceName->text();
    const int countryId = ui->combo_country->currentData().toInt();
    login = ui->edit_identifier->text();
    password = ui->edit_password->text();
    adminServer->requestRegisterDevice(login, password, deviceLumo->deviceId, date,
                                       ui->edit_acquisitionplace->text(), countryId,
                                       ui->edit_deviceName->text());
}

namespace {

QString firstDescendantText(const QDomElement &element, const QString &name)
{
    return element.elementsByTagName(name).at(0).toElement().text();
}

} // namespace

void DeviceManager::populateCountries(QDomNode *countries)
{
    ui->combo_country->clear();
    const QString elementName = QStringLiteral("element");
    QDomElement country = countries ? countries->firstChildElement(elementName) : QDomElement();
    if (country.isNull()) {
        ui->combo_country->addItem(QStringLiteral("France"), 1);
        return;
    }
    for (; !country.isNull(); country = country.nextSiblingElement(elementName)) {
        bool ok = false;
        int id = firstDescendantText(country, QStringLiteral("id")).toInt(&ok, 10);
        if (!ok)
            id = 0;
        ui->combo_country->addItem(firstDescendantText(country, QStringLiteral("name")), id);
    }
}

void DeviceManager::showCertificatePage()
{
    ui->pageWizard->setCurrentWidget(ui->page_certificate);
    ui->b_downloadCertificate->show();
    ui->b_downloadCertificate->setEnabled(true);
    ui->b_openCertificate->hide();
    ui->b_downloadReader->hide();
    ui->l_certificate->setText(
        QString(certificateText)
            .replace(QStringLiteral("$num$"), QString::number(deviceLumo->certificateId)));
    prepareDocument(deviceLumo->pdfUrl, 0, 157000);
    messagesManager->clearMessage();
    messagesManager->leftAligned = true;
    messagesManager->kind = MessageNotice;
    messagesManager->text
        = tr("Attention: ce certificat n'est valable que pour cet appareil, la présente mise en "
             "conformité,\nainsi que les futures mises à jour exclusivement mises à disposition "
             "par KESTRANE.\n\nTéléchargez, imprimez et conservez ce document dans votre "
             "véhicule, il pourra vous être demandé\npar les autorités lors de contrôles "
             "routiers");
    messagesManager->sendMessage(QString(), QString());
    phase = PhaseAwaitUser;
    step = AwaitDevicePage;
}

void DeviceManager::showCertificateSaved()
{
    const QString whereSaved = tr("Votre certificat a été établi et téléchargé dans le dossier "
                                  "\"%1\",\nsous le nom de \"%2\"\nVous pouvez l'ouvrir et "
                                  "l'imprimer depuis ");
    const QString howToOpen
        = tr(".\nSi le fichier ne s'ouvre pas vous devrez charger Adobe acrobat reader ou tout "
             "autre outil de lecture de fichier pdf\nVous pouvez télécharger Adobe acrobat "
             "reader à l'adresse ");
    messagesManager->clearMessage();
    messagesManager->leftAligned = true;
    const QString folder = QDir::toNativeSeparators(
        workDirectory().replace(QStringLiteral("Users"), tr("Utilisateurs")));
    if (!documentPrepared())
        prepareDocument(deviceLumo->pdfUrl, 0, 157000);
    // The placeholders are filled before the address is added, so that a "%"
    // in the address stays as it is.
    messagesManager->text = whereSaved.arg(folder, documentFileName())
        + QStringLiteral("l'explorateur") + howToOpen
        + ServiceSettings::current().pdfReaderPageAddress;
    messagesManager->kind = MessageInfo;
    messagesManager->sendMessage(QString(), QString());
}

void DeviceManager::downloadCertificate()
{
    downloadDocument();
}
