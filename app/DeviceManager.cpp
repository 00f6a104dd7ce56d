/*
 * Builds the application's single main window and the displays it owns: fonts fitted so that
 * captions are not cut off, the coloured message line, the transfer figures and the update status
 * of each resource. The constructor creates the form, then the Workflow, DevicePage,
 * RegistrationPage and PortalLinks helpers, each given the window, and sets the session's starting
 * values. connectSignals must then be called to wire the form's buttons to those helpers and
 * MessagesManager's messageSent to displayMessage. The displays read shared state from globals
 * such as session, deviceLumo and the program and map Resource objects, and the helpers call back
 * into resetDisplay, showTransferProgress and showUpdateStatus as the work goes on.
 */
#include "app/DeviceManager.h"

#include "ManagerVersion.h"
#include "app/DevicePage.h"
#include "app/PortalLinks.h"
#include "app/RegistrationPage.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/SessionState.h"
#include "downloads/Resource.h"
#include "ui_DeviceManager.h"
#include "webservice/AdminServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTime>

#include <limits>

DeviceManager *deviceManager = nullptr;
QString sharedText;
bool poiFileSeen = false;

// ---- Window construction and start-up ----

DeviceManager::DeviceManager(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui_DeviceManager)
{
    // setupUi must come first, since every later step reaches the widgets through ui.
    ui->setupUi(this);
    // This is set before any service or device text can reach these labels.
    showOutsideTextsAsPlainText();
    // The helpers are built after setupUi because DevicePage copies window.ui when it is
    // constructed.
    workflow = new Workflow(*this);
    devicePage = new DevicePage(*this);
    registrationPage = new RegistrationPage(*this);
    portalLinks = new PortalLinks(*this);
    session.langId = 1;
    session.buildNumber = KESTRANE_MANAGER_BUILD;
    version = QStringLiteral(KESTRANE_MANAGER_VERSION);
    // The form's build label holds two markers: the first gets the version and the second the
    // build number.
    ui->build_label->setText(ui->build_label->text().arg(version).arg(session.buildNumber));
    ui->pageWizard->setCurrentWidget(ui->page_texte);
    // Keeps the form's own certificate text before anything writes over the label.
    certificateText = ui->l_certificate->text();
    // The window is shown before setupFonts runs, so the widths it measures are those of the shown
    // window.
    show();
    // The transfer figures stay hidden until showTransferStats is called.
    hideTransferStats();
    session.pendingRequest = 0;
    session.pendingUpdates = 0;
    session.personRole = 0;
    // The acquisition date defaults to today.
    ui->dateEdit_acquistionDate->setDate(QDate::currentDate());
    resetDisplay();
    setupFonts();
    // The Lumo pictures are the default; DevicePage::applyDeviceModel swaps in the NIMBO ones for
    // those device types.
    runPicture = QStringLiteral("://lumo_run");
    usbPicture = QStringLiteral("://lumo_usb");
    startPicture = QStringLiteral("://lumo_start");
    // The xxxxxxxxxx and yyyyyyyyyy runs are markers that DevicePage::showDeviceStatus turns into
    // %1 and %2 before the IMEI and the path are filled in.
    titleDetected
        = tr("Votre assistant d'aide à la conduite N° xxxxxxxxxx a été détecté sur yyyyyyyyyy");
    titleUnidentified = tr("Assistant d'aide à la conduite connecté mais non identifié");
    titleNoDevice = tr("Aucun assistant d'aide à la conduite connecté");
}

DeviceManager::~DeviceManager()
{
    // Only ui is freed here; DevicePage is a QObject child of the window and is deleted with it.
    delete ui;
}

namespace {
// A font on which only the given attributes are set; the rest comes from
// the widget's parent.
QFont tahoma(int pointSize = 0, int weight = -1)
{
    // A default-constructed QFont, so size and weight stay unset unless they are given.
    QFont font;
    font.setFamily(QStringLiteral("Tahoma"));
    // A size of zero or less keeps the inherited size; plainFont and buttonFont rely on this.
    if (pointSize > 0)
        font.setPointSize(pointSize);
    // Bold sets both bold and the weight. Any other weight of zero or more is set alone, and -1
    // leaves the weight inherited.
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
    // A push button's caption may use its whole width less one frame on each side. A label's
    // contents rectangle already leaves out its frame and margins.
    if (qobject_cast<const QPushButton *>(widget))
        return widget->width()
            - 2 * widget->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget);
    return widget->contentsRect().width();
}

int widestLine(const QFont &font, const QString &text)
{
    // Each line is measured on its own, because a caption of several lines is as wide as its
    // longest line.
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
    // The size shrinks one point at a time and never below 1. For example, a 10 pt caption that is
    // 130 px wide in a 120 px room is tried at 9, then 8 and so on, and the first size that fits
    // is returned.
    const int room = captionRoom(widget);
    QFont font = widget->font();
    while (font.pointSize() > 1 && widestLine(font, text) > room)
        font.setPointSize(font.pointSize() - 1);
    return font.pointSize();
}

void setPointSize(QWidget *widget, int pointSize)
{
    // No setFont happens when the size is already right, so a widget that still inherits its font
    // keeps inheriting it.
    if (widget->font().pointSize() == pointSize)
        return;
    QFont font = widget->font();
    font.setPointSize(pointSize);
    widget->setFont(font);
}

void shareSmallestPointSize(const QList<QWidget *> &widgets)
{
    // Starts at the largest int, so an empty list changes nothing.
    int smallest = std::numeric_limits<int>::max();
    for (const QWidget *widget : widgets)
        smallest = qMin(smallest, widget->font().pointSize());
    for (QWidget *widget : widgets)
        setPointSize(widget, smallest);
}

void fitCaptions(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Word-wrapped labels break their lines, and rich text is drawn from markup, so the plain
        // width test does not apply to either of them.
        if (!label->wordWrap() && !Qt::mightBeRichText(label->text()))
            setPointSize(label, fittingPointSize(label, label->text()));
    }
    // Every push button is fitted, whatever its text.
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

void DeviceManager::setWidgetsOffered(std::initializer_list<QWidget *> widgets, bool offered)
{
    setWidgetsVisible(widgets, offered);
    setWidgetsEnabled(widgets, offered);
}

void DeviceManager::setupFonts()
{
    // These point sizes are the form's design; fitCaptions below may lower any of them for a given
    // widget.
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

    // Every widget not named below inherits the window font.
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
    // All twelve transfer widgets, captions and values alike, start in the plain font.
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
    // These are the widest texts a value label can show. INT_MAX bytes formats as "2147 483 Ko"
    // and 86 399 000 ms as "23h 59m 59s", one per line.
    const QString widestValues = formatSizeKo(std::numeric_limits<int>::max()) + QLatin1Char('\n')
        + formatDuration(24 * 3600 * 1000 - 1000);
    for (QLabel *label : transferValueLabels())
        setPointSize(label, fittingPointSize(label, widestValues));
    // Once each value label has its own fitting size, all twelve widgets take the smallest one, so
    // the figures read in a single size.
    shareSmallestPointSize(transferWidgets());
}

void DeviceManager::connectSignals(QApplication *application)
{
    // This relies on the helpers built by the constructor and on the global messagesManager, which
    // must exist when this runs.
    connect(ui->b_quitter, &QPushButton::clicked, application, &QCoreApplication::quit);
    connect(ui->b_validerEnregistrement, &QPushButton::clicked, registrationPage,
            &RegistrationPage::validationEnregistrement);
    connect(ui->b_autreAppareil, &QPushButton::clicked, workflow,
            &Workflow::connecterAutreAppareil);
    connect(ui->b_miseAJourProgram, &QPushButton::clicked, workflow, &Workflow::miseAjourProgramme);
    connect(ui->b_miseAJourGeoMap, &QPushButton::clicked, workflow, &Workflow::miseAjourGeoMap);
    connect(ui->b_lancerDetection, &QPushButton::clicked, workflow, &Workflow::detecter);
    connect(ui->b_downloadCertificate, &QPushButton::clicked, registrationPage,
            &RegistrationPage::downloadCertificate);
    connect(ui->b_openCertificate, &QPushButton::clicked, portalLinks,
            &PortalLinks::openCertificate);
    connect(ui->b_downloadReader, &QPushButton::clicked, portalLinks, &PortalLinks::downloadReader);
    connect(ui->b_transferPois, &QPushButton::clicked, portalLinks, &PortalLinks::poisTransfer);
    connect(ui->b_siteLink, &QPushButton::clicked, portalLinks, &PortalLinks::linkToSite);
    connect(ui->b_firmwareUpdates, &QPushButton::clicked, portalLinks,
            &PortalLinks::linkToFirmwareUpdates);
    connect(ui->b_nouvelleVersion, &QPushButton::clicked, portalLinks, &PortalLinks::downloadKxm);
    connect(ui->b_clearPoiFile, &QPushButton::clicked, portalLinks, &PortalLinks::clearPoiFile);
    // qOverload picks the three-argument displayMessage, so signalled messages are never set bold
    // unless their kind is not information.
    connect(messagesManager, &MessagesManager::messageSent, this,
            qOverload<QString, int, bool>(&DeviceManager::displayMessage));
}

void DeviceManager::requestInitialServerData()
{
    adminServer->requestStartupData();
}

// ---- Messages ----

namespace {
// The smallest size a message is set in.
const int smallestMessagePointSize = 7;

// A message taller than the message line (the restart instructions run to
// eight lines) is set a size smaller until it fits, so that no line is lost.
QFont fontFittingHeight(const QLabel *label, QFont font, const QString &text)
{
    // The text is measured word-wrapped inside the label's contents rectangle, as the label draws
    // it. Only the height is compared, and the loop stops at 7 pt even if the text still
    // overflows.
    const QRect room = label->contentsRect();
    while (font.pointSize() > smallestMessagePointSize
           && QFontMetrics(font).boundingRect(room, Qt::TextWordWrap, text).height()
               > room.height())
        font.setPointSize(font.pointSize() - 1);
    return font;
}

QColor messageColour(int kind)
{
    // Information is black, errors are red, server errors a lighter red, and any other kind is
    // orange.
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

// These labels show texts that come from the services or from the device:
// markup in them is shown as it is, never read. The form's own rich texts
// are in other labels.
void DeviceManager::showOutsideTextsAsPlainText()
{
    for (QLabel *label :
         { ui->l_messages, ui->l_titrePageDevice, ui->iccid, ui->statutText, ui->deviceName,
           ui->deviceType, ui->l_versionProgramme, ui->l_versionMap, ui->l_telechargement })
        label->setTextFormat(Qt::PlainText);
}

void DeviceManager::displayMessage(QString text, int kind, bool left, bool bold)
{
    QLabel *label = ui->l_messages;
    // Alignment, colour and font are all set on every call, so nothing carries over from the
    // previous message.
    label->setAlignment(left ? Qt::AlignLeft : Qt::AlignHCenter);

    // The palette starts from black. Text and WindowText are then set in all three colour groups,
    // so the colour holds whether the window is active, inactive or the label disabled.
    QPalette palette { QColor(Qt::black) };
    const QBrush brush(messageColour(kind), Qt::SolidPattern);
    for (QPalette::ColorGroup group :
         { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        palette.setBrush(group, QPalette::Text, brush);
        palette.setBrush(group, QPalette::WindowText, brush);
    }
    label->setPalette(palette);

    QFont font = statusFont;
    // Every kind other than information is bold; the bold argument only matters for information
    // messages.
    const bool strong = kind != MessageInfo || bold;
    font.setWeight(strong ? QFont::Bold : QFont::Normal);
    // The font is fitted against the label's current size before the text is set.
    label->setFont(fontFittingHeight(label, font, text));

    label->setText(text);
    // The download engine sends "r1004" to wipe its earlier corrupt-download
    // message, whose text begins with 1004.
    if (label->text().contains(QLatin1String("1004")) && text.contains(QLatin1String("r1004")))
        label->setText(QString());
    else
        label->setText(text);
}

// The shorter overloads fill in the missing arguments: centred alignment, the information kind and
// no bold.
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
    // Sets the run picture and processes pending events at once, so the window repaints before the
    // steps that follow.
    ui->l_imageKestrane->setPixmap(QPixmap(runPicture));
    ui->l_imageKestrane->show();
    QCoreApplication::processEvents();

    // The update, progress and continue controls are hidden. The detection, points-of-interest and
    // site buttons stay in view, but all of them except the site link are disabled, like quit,
    // until a page enables them.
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
    // No points-of-interest file is known until the next detection finds one.
    poiFileSeen = false;
    ui->b_siteLink->setEnabled(true);
}

QList<QWidget *> DeviceManager::transferWidgets() const
{
    // Holds the caption and value label of each of the six figures; setupFonts and the show and
    // hide methods rely on this list holding all twelve.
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
    // Values are cleared whenever the figures are shown, so no number from an earlier transfer
    // remains.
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

QString DeviceManager::formatSizeKo(qint64 bytes)
{
    // 12 345 678 bytes gives 12 millions and 345 thousands, shown as "12 345 Ko". Below a million
    // the first part is 0, so 45 600 bytes gives "0 045 Ko". Bytes under a thousand are dropped.
    const qint64 millions = bytes / 1000 / 1000;
    const qint64 thousands = bytes / 1000 - 1000 * millions;
    return QStringLiteral("%1 %2 Ko").arg(millions).arg(thousands, 3, 10, QLatin1Char('0'));
}

// For example, 3 725 000 ms is shown as "1h 02m 05s".
QString DeviceManager::formatDuration(qint64 milliseconds)
{
    // A time of day: durations wrap at 24 hours.
    return QTime(0, 0).addMSecs(milliseconds).toString(QStringLiteral("h'h 'mm'm 'ss's'"));
}

void DeviceManager::showTransferProgress(const QString &caption, qint64 total, float startPercent,
                                         float currentPercent, qint64 elapsed)
{
    QString header;
    // A non-empty caption starts a new transfer: it is kept for later calls and the held estimate
    // is cleared. Later calls pass an empty caption and reuse the kept one under a blank second
    // line.
    if (!caption.isEmpty()) {
        transferCaption = caption;
        shownEstimate = 0;
        header = QStringLiteral("%1\nCalcul du temps de traitement en cours").arg(caption);
    } else {
        header = QStringLiteral("%1\n").arg(transferCaption);
    }

    // The figures change only once time has passed and the percentage has moved past its starting
    // value; otherwise only the header is rewritten.
    if (total > 0 && elapsed > 0 && currentPercent > startPercent) {
        // The estimate is the full duration at the current pace. For example, 30 000 ms elapsed
        // while going from 10 % to 40 % gives 30 000 × 100 / 30 = 100 000 ms.
        qint64 estimate = qint64(double(elapsed) * 100.0 / double(currentPercent - startPercent));
        // An estimate within 2 000 ms either side of the one shown is replaced by the shown one,
        // so the times do not jitter. For example, with 100 000 shown, 101 500 keeps 100 000 and
        // 103 000 replaces it.
        if (estimate < shownEstimate - 2000 || estimate > shownEstimate + 2000)
            shownEstimate = estimate;
        else
            estimate = shownEstimate;
        // With a total of 50 000 000 bytes at 40 %, 20 000 000 bytes are transferred, shown as "20
        // 000 Ko", and "30 000 Ko" remain. With the estimate of 100 000 ms and 30 000 ms elapsed,
        // "0h 01m 10s" remain.
        const qint64 transferred = qint64(double(total) * double(currentPercent) / 100.0);
        ui->transfert_tailleFichier->setText(formatSizeKo(total));
        ui->transfert_transfere->setText(formatSizeKo(transferred));
        ui->transfert_restant->setText(formatSizeKo(total - transferred));
        ui->transfert_tempsEstime->setText(formatDuration(estimate));
        ui->transfert_tempsPasse->setText(formatDuration(elapsed));
        // The estimate shown is held while it moves little: past it, nothing
        // is left, rather than a time counted back from midnight.
        ui->transfert_tempsRestant->setText(
            formatDuration(qMax<qint64>(0, shownEstimate - elapsed)));
    }
    // The header is written on every call, with or without figures.
    ui->l_telechargement->setText(header);
}

namespace {
// Update status sentences, by the resource's status.
QString statusSentence(const Resource &resource, int status, const QString &installed,
                       const QString &offered, bool downloadPresent, bool copyUnfinished)
{
    const bool isProgram = resource.name == QLatin1String("program");
    // The installed version is named only when the installed build is newer than the one offered;
    // otherwise the offered version is named.
    const QString upToDate
        = DeviceManager::tr("Version installée %1 : votre appareil est à jour.")
              .arg(resource.buildNumber < resource.installedBuild ? installed : offered);
    const QString badEnd
        = DeviceManager::tr("La mise à jour précédente s'est mal terminée:\nReprise du traitement");
    switch (status) {
    case StatusNone:
    case StatusPendingOnDevice:
        // The device runs a build other than the installed program's, so the installed program
        // still awaits activation.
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
        // A download file that is already present means the previous attempt stopped part way.
        return downloadPresent ? badEnd : DeviceManager::tr("Mise à jour en cours");
    case StatusDownloaded:
        if (copyUnfinished)
            return badEnd;
        // With no installed version label, only the offered version is named. It fills %2 because
        // that is the lowest marker left.
        if (installed.isEmpty())
            return DeviceManager::tr("Aucun fichier installé :\nLa nouvelle version %2 doit être "
                                     "installée.")
                .arg(offered);
        return DeviceManager::tr("Version installée %1 :\nLa nouvelle version %2 doit être "
                                 "installée.")
            .arg(installed, offered);
    case StatusResumeCopy:
        // Only here does a period follow the shared sentence.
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
        // Unknown statuses give an empty sentence, which clears the version line.
        return QString();
    }
}

// The server offered an update under a file name that the resource refuses:
// nothing can be downloaded, and the owner is told so rather than that the
// device is up to date.
bool isOfferRefused(const Resource &resource)
{
    // An offer exists when the server named a file or a build above zero; without an offer,
    // nothing can be refused.
    const bool offered = !resource.fileName.isEmpty() || resource.buildNumber > 0;
    return offered && resource.isFileNameRefused();
}

QString refusedOfferSentence(const QString &installed, const QString &offered)
{
    const QString notOffered = DeviceManager::tr(
        "La nouvelle version %2 ne peut pas être proposée (nom de fichier refusé).");
    if (installed.isEmpty())
        return (DeviceManager::tr("Aucun fichier installé :\n") + notOffered).arg(offered);
    return (DeviceManager::tr("Version installée %1 :\n") + notOffered).arg(installed, offered);
}
} // namespace

void DeviceManager::showUpdateStatus(const QString &resourceName)
{
    const bool isProgram = resourceName == QLatin1String("program");
    // Only the program and the map have a status line; any other name is ignored.
    if (!isProgram && resourceName != QLatin1String("geo_map"))
        return;
    Resource *resource = isProgram ? programResource : mapResource;
    const int status = resource->updateStatus;
    QString installed = resource->versionLabel;
    const QString offered = resource->release;
    const bool downloadPresent = resource->downloadFile.exists();
    bool copyUnfinished = resource->holdsTargetFile();
    if (isProgram) {
        // An installed label of -1 or 0 is shown as 1108.
        if (installed == QLatin1String("-1") || installed == QLatin1String("0"))
            installed = QStringLiteral("1108");
    } else {
        ui->l_versionMap->setFont(versionFont);
        // An unknown size (0) says nothing of whether the copy is whole.
        if (resource->holdsWholeTarget()) {
            // The resource itself is marked as having no status, not just the sentence shown.
            resource->updateStatus = StatusNone;
            copyUnfinished = false;
        }
    }
    // A refused offer replaces any status sentence.
    const QString sentence = isOfferRefused(*resource)
        ? refusedOfferSentence(installed, offered)
        : statusSentence(*resource, status, installed, offered, downloadPresent, copyUnfinished);
    // Only an available update offers the button. Requested, mandatory and resumed updates show
    // their sentence without it.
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

void DeviceManager::showDevicePicture(const QString &path)
{
    ui->l_imageKestrane->setPixmap(QPixmap(path));
}
