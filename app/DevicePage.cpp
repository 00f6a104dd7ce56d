/*
 * Fills the form's detection and device pages from the state of the detected device, held in the
 * global deviceLumo, and moves the shared session to its next phase once a page is shown.
 * showDeviceStatus is the central dispatch: the device's one-letter status picks the title, the
 * status text and the next phase, and the registered letter also requests a certificate for recent
 * builds. applyDeviceModel reconciles the reported device type with the drive's size, tells the
 * admin server of any change and chooses the model's pictures. offerRedetection, holdRedetection
 * and releaseRedetection together keep the detection button's state across an update.
 */
#include "app/DevicePage.h"

#include "app/DeviceManager.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "downloads/Resource.h"
#include "ui_DeviceManager.h"
#include "webservice/AdminServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHash>

// Parented to the window, so it is deleted along with it. ui is copied here, so the window's form
// must already exist.
DevicePage::DevicePage(DeviceManager &window)
    : QObject(&window)
    , window(window)
    , ui(window.ui)
{
}

void DevicePage::showDetectionPage(bool firstDetection)
{
    // resetDisplay disables the quit and detection buttons, which are enabled again just below.
    window.resetDisplay();
    ui->pageWizard->setCurrentWidget(ui->page_detection);
    window.showDevicePicture(window.usbPicture);
    ui->b_quitter->setEnabled(true);
    ui->b_lancerDetection->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Lancer la détection"));
    // Only one of the two hints shows: the one for a first detection or the one for detecting
    // again.
    ui->l_detection->setVisible(firstDetection);
    ui->l_nouvelleDetection->setVisible(!firstDetection);
}

void DevicePage::showDeviceDetected()
{
    // A device without an ICCID gets a placeholder text instead of an empty field.
    ui->iccid->setText(deviceLumo->iccid.isEmpty() ? tr("Absent de lumo.vx") : deviceLumo->iccid);
    showTitleNamingDevice(tr("Votre assistant d'aide à la conduite N° %1 a été détecté sur %2"));
    // Lets the title and ICCID paint before the session moves on to identification.
    QCoreApplication::processEvents();
    session.moveTo(PhaseDetection, DetectionRequestIdentity);
}

namespace {

// The drive sizes of a Nimbo, both included.
bool isNimboCapacity(qint64 totalBytes)
{
    // The range runs from 1 500 000 000 to 4 499 999 999 bytes.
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

void DevicePage::applyDeviceModel()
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
    // The server is told only when the type has changed.
    if (type != deviceLumo->deviceType) {
        deviceLumo->deviceType = type;
        adminServer->requestSetDeviceType(deviceLumo->deviceId, type);
    }
    // A resource whose type differs from the variant is requested again: the program with an empty
    // type, and the map with the variant.
    if (programResource->resourceType != variant) {
        QString programType;
        adminServer->requestResourceDetail(QStringLiteral("program"), 0, programType);
    }
    if (mapResource->resourceType != variant) {
        QString mapType = variant;
        adminServer->requestResourceDetail(QStringLiteral("geo_map"), 0, mapType);
    }
    // From here on, relative paths resolve against the application's directory.
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    // The pictures and model name follow the corrected type. Types outside both models keep the
    // previous pictures and model name.
    if (isLumoType(type)) {
        deviceLumo->modelName = QStringLiteral("Lumo");
        window.runPicture = QStringLiteral("://lumo_run");
        window.usbPicture = QStringLiteral("://lumo_usb");
        window.startPicture = QStringLiteral("://lumo_start");
    } else if (isNimboType(type)) {
        deviceLumo->modelName = QStringLiteral("NIMBO");
        window.runPicture = QStringLiteral("://nimbo_run");
        window.usbPicture = QStringLiteral("://nimbo_usb");
        window.startPicture = QStringLiteral("://nimbo_start");
    }
    window.showDevicePicture(window.runPicture);
    ui->l_imageKestrane->show();
    session.moveTo(PhaseDetection, DetectionCheckVersions);
}

void DevicePage::showTitle(const QString &text)
{
    ui->l_titrePageDevice->setText(text);
    // Clears any full-path tool tip left by showTitleNamingDevice.
    ui->l_titrePageDevice->setToolTip(QString());
}

// The pattern's %1 is the IMEI, %2 the device's path, both put in in one
// pass (an IMEI that holds "%2" stays as it is). On this platform the path
// is a mount path, which may be longer than the title line: its middle gives
// way so that its end shows, and the whole path is the title's tool tip.
void DevicePage::showTitleNamingDevice(const QString &pattern)
{
    QLabel *title = ui->l_titrePageDevice;
    const QString path = deviceLumo->rootPath;
    const auto naming = [&](const QString &shownPath) {
        return QString(pattern).arg(deviceLumo->imei, shownPath);
    };
    const QFontMetrics metrics(title->font());
    const int room = title->contentsRect().width();
    // This is the room left for the path once the rest of the title is measured. In a 400 px title
    // whose text without the path is 250 px wide, the path gets 150 px.
    int pathRoom = room - metrics.horizontalAdvance(naming(QString()));
    QString text = naming(metrics.elidedText(path, Qt::ElideMiddle, qMax(pathRoom, 0)));
    // The whole may come out a pixel wider than its parts.
    while (metrics.horizontalAdvance(text) > room && pathRoom > 0) {
        // Each pass takes the overshoot off the path's room. The loop ends once the title fits or
        // the path's room is used up.
        pathRoom -= metrics.horizontalAdvance(text) - room;
        text = naming(metrics.elidedText(path, Qt::ElideMiddle, qMax(pathRoom, 0)));
    }
    title->setText(text);
    title->setToolTip(path);
}

void DevicePage::showStatusLabels()
{
    ui->statutLabel->show();
    ui->iccidLabel->show();
}

void DevicePage::showDeviceStatus()
{
    // These are cleared first, so the name and type of a previous device never show beside this
    // status.
    ui->deviceName->clear();
    ui->deviceType->clear();
    const QString letter = deviceLumo->status;
    const bool registeredFlag = deviceLumo->registered;

    // A dash means no device: the title says so and the status rows are hidden.
    if (letter == QLatin1String("-")) {
        ui->statutText->clear();
        showTitle(window.titleNoDevice);
        ui->iccidLabel->hide();
        ui->statutLabel->hide();
        session.moveTo(PhaseAwaitUser, AwaitNoDevice);
    } else if (letter == QLatin1String("#")) {
        showSerialNotFound();
        session.moveTo(PhaseAwaitUser, AwaitUnidentified);
    } else if (letter == QLatin1String("?")) {
        ui->statutLabel->show();
        ui->statutText->setText(tr("recherche du statut en cours"));
        // titleDetected carries the xxxxxxxxxx and yyyyyyyyyy markers. Turned into %1 and %2, it
        // becomes the pattern that showTitleNamingDevice fills.
        showTitleNamingDevice(QString(window.titleDetected)
                                  .replace(QStringLiteral("xxxxxxxxxx"), QStringLiteral("%1"))
                                  .replace(QStringLiteral("yyyyyyyyyy"), QStringLiteral("%2")));
        // The status is still being looked up, so the workflow waits with detection offered.
        window.workflow->waitWithDetectionOffered();
    } else if (letter == QLatin1String("!")) {
        ui->statutLabel->show();
        ui->statutText->setText(tr("recherche du statut échouée"));
        ui->deviceType->setText(deviceLumo->modelName);
        session.moveTo(PhaseAwaitUser, AwaitOtherDevice);
    } else if (letter == QLatin1String("t") || letter == QLatin1String("l")
               || letter == QLatin1String("d") || letter == QLatin1String("u")
               || letter == QLatin1String("b")) {
        showStatusLabels();
        // QT_TR_NOOP marks the words for translation, and tr translates the chosen one when it is
        // shown. The branch condition limits letter to these five keys.
        static const QHash<QString, const char *> words = {
            { QStringLiteral("t"), QT_TR_NOOP("Volé") },
            { QStringLiteral("l"), QT_TR_NOOP("Perdu") },
            { QStringLiteral("d"), QT_TR_NOOP("Résilié") },
            { QStringLiteral("u"), QT_TR_NOOP("En réparation") },
            { QStringLiteral("b"), QT_TR_NOOP("Cassé") },
        };
        ui->statutText->setText(tr(words.value(letter)));
        session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    } else if (letter == QLatin1String("r")) {
        showStatusLabels();
        ui->statutText->setText(QStringLiteral("Enregistré"));
        ui->deviceName->setText(deviceLumo->deviceName);
        ui->deviceType->setText(deviceLumo->modelName);
        // This may replace Enregistré with the conformity sentence.
        addConformityWhenCertified();
        session.moveTo(PhaseUpdate, UpdateSelect);
    } else if (letter == QLatin1String("a") || letter == QLatin1String("z")
               || letter == QLatin1String("s") || letter == QLatin1String("y")) {
        showStatusLabels();
        ui->deviceType->setText(deviceLumo->modelName);
        // With the registered flag, a shows Enregistré, z Non enregistré, and s and y Suspendu,
        // and updates follow. Without the flag, the registration form comes next, whatever the
        // letter.
        if (registeredFlag) {
            ui->statutText->setText(letter == QLatin1String("a") ? QStringLiteral("Enregistré")
                                        : letter == QLatin1String("z")
                                        ? QStringLiteral("Non enregistré")
                                        : QStringLiteral("Suspendu"));
            session.moveTo(PhaseUpdate, UpdateSelect);
        } else {
            ui->statutText->setText(tr("appareil non enregistré"));
            session.moveTo(PhaseRegistration, RegistrationForm);
        }
    } else {
        showStatusLabels();
        // Any other letter is shown as it came, after non traité.
        ui->statutText->setText(QStringLiteral("non traité - %1").arg(letter));
        window.workflow->waitWithDetectionOffered();
    }
    // Only the r branch fills in the name, so the name row shows only for that letter.
    showDeviceNameWhenKnown();
}

// Above program build 230016 the device is certified.
void DevicePage::addConformityWhenCertified()
{
    if (deviceLumo->build <= 230016)
        return;
    ui->statutText->setText(tr("enregistré et conforme au Décret n°2012-3 du 4 janvier 2012"));
    // The certificate is requested for the device's id and type.
    adminServer->requestCertificate(deviceLumo->deviceId, deviceLumo->deviceType);
}

void DevicePage::showDeviceNameWhenKnown()
{
    const bool known = !ui->deviceName->text().isEmpty();
    ui->l_deviceName->setVisible(known);
    ui->deviceName->setVisible(known);
}

void DevicePage::showSerialNotFound()
{
    ui->pageWizard->setCurrentWidget(ui->page_texte);
    ui->statutText->setText(QStringLiteral("numéro de série non trouvé"));
    showTitle(window.titleUnidentified);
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
    window.showDevicePicture(window.usbPicture);
    ui->b_lancerDetection->setEnabled(true);
    ui->b_quitter->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
}

QString DevicePage::composeMandatoryUpdateInstructions() const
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

void DevicePage::showMandatoryProgramUpdate()
{
    // No other device can be chosen during the mandatory update.
    DeviceManager::setWidgetsOffered({ ui->b_autreAppareil }, false);
    ui->b_lancerDetection->setEnabled(true);
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
    sharedText = composeMandatoryUpdateInstructions();
    // An installed build of zero or less leads straight to the update on the device page;
    // otherwise the status step comes next.
    if (programResource->installedBuild <= 0) {
        showTitle(window.titleUnidentified);
        ui->statutText->setText(tr("Mise à jour programme obligatoire"));
        ui->pageWizard->setCurrentWidget(ui->page_device);
        // The owner of a device that cannot be identified is told what the
        // update will ask of them; the update's own messages follow.
        window.displayMessage(sharedText, MessageInfo, true);
        session.moveTo(PhaseUpdate, UpdateSelect);
    } else {
        session.moveTo(PhaseStatus, StatusShow);
    }
}

void DevicePage::showTwoStepUpdatePage()
{
    ui->pageWizard->setCurrentWidget(ui->page_texte);
    ui->b_continuer->show();
    // The continue button stays disabled here; showTwoStepUpdateInstructions enables it.
    ui->b_continuer->setEnabled(false);
    ui->b_quitter->setEnabled(false);
    DeviceManager::setWidgetsOffered({ ui->b_autreAppareil }, false);
    // Shows the start picture that the instructions refer to.
    window.showDevicePicture(window.startPicture);
}

void DevicePage::showTwoStepUpdateInstructions()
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
    // From here on, relative paths resolve against the home directory.
    QDir::setCurrent(QDir::homePath());
    DeviceManager::setWidgetsOffered({ ui->b_continuer }, true);
    // Counts one more pending request, then wires the continue button to finish the two-step
    // update.
    ++session.pendingRequest;
    window.workflow->connectContinueTo(&Workflow::terminate2StepsUpdate);
    ui->b_quitter->setEnabled(false);
}

void DevicePage::offerRedetection()
{
    ui->b_lancerDetection->show();
    ui->b_lancerDetection->setText(tr("Relancer la détection"));
    // While the button is held, the offer is only noted, and releaseRedetection enables the button
    // later.
    if (redetectionHeld)
        redetectionOfferedMeanwhile = true;
    else
        ui->b_lancerDetection->setEnabled(true);
}

// The button as it was when the update began comes back at its end: a
// device that could not be identified is detected again from there.
void DevicePage::holdRedetection()
{
    const bool enabled = ui->b_lancerDetection->isEnabled();
    // If the button is enabled at the hold, that is noted, the button is disabled, and it comes
    // back at release. If it is disabled at the hold and offered meanwhile, it is enabled at
    // release. A second hold keeps the earlier note, since the button it reads is disabled by
    // then.
    redetectionOfferedMeanwhile = (redetectionHeld && redetectionOfferedMeanwhile) || enabled;
    redetectionHeld = true;
    ui->b_lancerDetection->setEnabled(false);
}

void DevicePage::releaseRedetection()
{
    // A release without a hold does nothing.
    if (!redetectionHeld)
        return;
    redetectionHeld = false;
    if (redetectionOfferedMeanwhile)
        ui->b_lancerDetection->setEnabled(true);
}

void DevicePage::enableRedetection()
{
    // This goes through offerRedetection, so any hold is respected, while the other actions are
    // turned off at once.
    offerRedetection();
    ui->b_autreAppareil->setEnabled(false);
    DeviceManager::setWidgetsOffered({ ui->b_continuer }, false);
    ui->b_transferPois->setEnabled(false);
    ui->b_siteLink->setEnabled(false);
    ui->b_clearPoiFile->setEnabled(false);
}

void DevicePage::setStatusRegistered()
{
    // r is the letter that showDeviceStatus treats as registered.
    deviceLumo->status = QStringLiteral("r");
}
