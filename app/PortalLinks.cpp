#include "app/PortalLinks.h"

#include "app/DeviceManager.h"
#include "app/WorkDirectoryLock.h"
#include "app/Workflow.h"
#include "device/FileNames.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "ui_DeviceManager.h"
#include "webservice/AdminServer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>

#include <utility>

std::optional<PortalLinks::ClearAnswer> PortalLinks::nextClearAnswer;

PortalLinks::PortalLinks(DeviceManager &window)
    : QObject(&window)
    , window(window)
    , ui(window.ui)
{
}

// ---- The portal and the news page ----

QString PortalLinks::portalToken(const QDate &date, int userId, const QString &password,
                                 const QString &fixedText)
{
    const QString text = date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('|')
        + QString::number(userId) + QLatin1Char('|') + password + QLatin1Char('|') + fixedText;
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

bool PortalLinks::opensAccountPage(int personRole)
{
    return personRole == 1 || personRole == 2 || personRole == 9 || personRole == 12;
}

// A page that cannot be opened changes nothing: the owner sees no message.
bool PortalLinks::openPage(const QString &address)
{
    return QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}

// The portal lies on the web-service host, with the same scheme.
QString PortalLinks::portalPage(const QString &pathAndQuery)
{
    return ServiceSettings::current().webServiceBaseUrl() + pathAndQuery;
}

void PortalLinks::linkToFirmwareUpdates()
{
    openPage(ServiceSettings::current().newsPageAddress);
}

void PortalLinks::linkToAccount(int page)
{
    if (page != 0 && page != 1)
        return;
    const QString userId = QString::number(session.userId);
    const QString token = portalToken(QDate::currentDate(), session.userId, session.password,
                                      ServiceSettings::current().portalTokenText);
    if (page == 0)
        openPage(portalPage(QStringLiteral("/people/wa/r/kestrane_main?Arg=%1&Arg=%2&Arg=%3")
                                .arg(userId, token, QStringLiteral("1"))));
    else
        openPage(portalPage(
            QStringLiteral("/people/wa/r/internal_portal?Arg=%1&Arg=%2&Arg=1").arg(userId, token)));
}

void PortalLinks::linkToAccount()
{
    linkToAccount(0);
}

void PortalLinks::linkToSite()
{
    if (opensAccountPage(session.personRole))
        linkToAccount(1);
    else
        openPage(portalPage(QStringLiteral("/portail/identification.php")));
}

// ---- Points of interest ----

void PortalLinks::poisTransfer()
{
    DeviceAct::Outcome backup = DeviceAct::Done;
    const int count = poisAdmin->loadPois(&backup);
    if (backup == DeviceAct::DeviceNotDetected) {
        detectAfterDeviceLost();
        return;
    }
    if (backup != DeviceAct::Done) {
        // Nothing was sent: the button stays, for once the device has room.
        window.displayMessage(backupRefusedText(backup), MessageError, true);
        return;
    }
    QString text;
    if (count < 1) {
        text = QStringLiteral("Aucun point d'intérêt' n'a été trouvé pour le transfer");
    } else {
        // They go under the id of the device detected: points read earlier
        // in this detection are not sent once another device took its place.
        if (!poisAdmin->isDetectedDeviceThere()) {
            detectAfterDeviceLost();
            return;
        }
        // The replies are not awaited: the owner is told once the requests
        // are posted.
        adminServer->sendPois();
        text = tr("%1 points d'intérêt ont été correctement transférés,\n ").arg(count)
            + tr("vous pouvez accéder à votre compte sur notre site ")
            + tr("pour visualiser et gérer vos points d'intérêt");
    }
    window.displayMessage(text, MessageNotice, true);
    ui->b_transferPois->setEnabled(false);
    poiFileSeen = false;
}

QString PortalLinks::backupRefusedText(DeviceAct::Outcome outcome)
{
    const QString why = outcome == DeviceAct::FolderInTheWay
        ? DeviceAct::folderInTheWayLine(poisAdmin->backupFile.fileName())
        : tr("L'appareil ne peut pas recevoir la sauvegarde des points d'intérêt : il est plein "
             "ou protégé en écriture.\n");
    return why + tr("Aucun point d'intérêt n'a été transféré.");
}

// The device at the drive is not the one detected any more: the owner is
// told, and the device there is detected afresh, as when a copy loses it.
void PortalLinks::detectAfterDeviceLost()
{
    window.displayMessage(DeviceAct::deviceLostLines(), MessageInfo);
    session.moveTo(PhaseDetection, DetectionStart);
    window.workflow->runWorkflow();
}

void PortalLinks::setNextClearAnswer(ClearAnswer answer)
{
    nextClearAnswer = answer;
}

void PortalLinks::clearPoiFile()
{
    if (!ownerConfirmsClearing())
        return;
    const DeviceAct::Outcome removal = os->backupAndRemovePoiFile();
    if (removal == DeviceAct::DeviceNotDetected)
        detectAfterDeviceLost();
    else
        showClearPoiOutcome(removal);
}

bool PortalLinks::ownerConfirmsClearing()
{
    QMessageBox box(QMessageBox::Question, tr("Suppression du fichier des points d'intérêt"),
                    tr("Etes-vous sur de vouloir effacer le fichier de votre appareil"),
                    QMessageBox::NoButton, &window);
    QPushButton *erase = box.addButton(tr("Effacer le fichier"), QMessageBox::ActionRole);
    QPushButton *abandon = box.addButton(tr("Abandon"), QMessageBox::RejectRole);
    // Return and Escape keep the file: only a click on its button erases it.
    box.setDefaultButton(abandon);
    box.setEscapeButton(abandon);
    return askOwner(box) == erase;
}

// The button the owner closed the box with. A test's answer is given to the
// box itself, shown without waiting: a click on its button, or a close as
// the title-bar button does.
QAbstractButton *PortalLinks::askOwner(QMessageBox &box)
{
    if (!nextClearAnswer) {
        box.exec();
        return box.clickedButton();
    }
    const ClearAnswer answer = *std::exchange(nextClearAnswer, std::nullopt);
    box.show();
    if (answer == ClearAnswer::CloseBox) {
        box.close();
        return box.clickedButton();
    }
    if (answer == ClearAnswer::PressReturn || answer == ClearAnswer::PressEscape) {
        // To the widget that has the focus, as the keyboard would send it.
        QKeyEvent press(QEvent::KeyPress,
                        answer == ClearAnswer::PressReturn ? Qt::Key_Return : Qt::Key_Escape,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(box.focusWidget() ? box.focusWidget() : &box, &press);
        return box.clickedButton();
    }
    const QMessageBox::ButtonRole role
        = answer == ClearAnswer::Erase ? QMessageBox::ActionRole : QMessageBox::RejectRole;
    for (QAbstractButton *button : box.buttons()) {
        if (box.buttonRole(button) == role)
            button->click();
    }
    return box.clickedButton();
}

void PortalLinks::showClearPoiOutcome(DeviceAct::Outcome removal)
{
    const bool cleared = removal == DeviceAct::Done;
    // Cleared first, so that no second line of an earlier message trails
    // under this one.
    messagesManager->clearMessage();
    if (cleared) {
        // Three lines: the file is cleared, it will be made again, and
        // where its copy is.
        messagesManager->kind = MessageNotice;
        messagesManager->text = tr("Le fichier des points d'intérêt a été correctement effacé.\n")
            + tr("Il sera recréé automatiquement lorsque vous signalerez un nouveau point "
                 "d'intérêt");
        messagesManager->comments
            = tr("Une copie de sécurité a été effectuées sous le nom de poi.bkp.\n");
    } else {
        messagesManager->kind = MessageError;
        QString why = tr("Vérifiez que le fichier n'est pas protégé en écriture ni ouvert par une "
                         "autre application");
        if (removal == DeviceAct::FolderInTheWay) {
            why = DeviceAct::folderInTheWayLine(poisAdmin->backupFile.fileName());
            // The last line: the message's own line break follows.
            why.chop(1);
        }
        messagesManager->text = tr("Impossible d'effacer le fichier des points d'intéret.\n") + why;
    }
    messagesManager->sendMessage(QString(), QString());
    if (cleared)
        DeviceManager::setWidgetsEnabled({ ui->b_clearPoiFile, ui->b_transferPois }, false);
}

// ---- The certificate ----

void PortalLinks::openCertificate()
{
    const QString name = downloadManager->documentFileName();
    const QString path = downloadManager->workDir + QLatin1Char('/') + name;
    // The desktop may report a file that is not there as opened (its
    // launcher starts, then fails on its own): it is looked for first.
    if (!isPlainFileName(name) || !QFileInfo(path).isFile()) {
        showCertificateError();
        return;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        // Emptied first: the saved-certificate message that the workflow
        // sends then stays in view.
        window.displayMessage(QString(), MessageInfo);
        session.moveTo(PhaseCertificate, CertificateBackToDevice);
    } else {
        session.moveTo(PhaseCertificate, CertificateOfferReader);
    }
    window.workflow->runWorkflow();
}

void PortalLinks::showCertificateError()
{
    messagesManager->clearMessage();
    messagesManager->kind = MessageError;
    messagesManager->text = tr("Une erreur est survenue, impossible d'ouvrir le fichier du "
                               "certificat.\nVeuillez prendre contact avec le support au 0 899 "
                               "555 010");
    messagesManager->sendMessage(QString(), QString());
}

void PortalLinks::downloadReader()
{
    openPage(ServiceSettings::current().pdfReaderPageAddress);
    session.moveTo(PhaseCertificate, CertificateHideReader);
    window.workflow->runWorkflow();
}

// ---- The newer manager ----

void PortalLinks::downloadKxm()
{
    downloadManager->currentResource = kxmResource;
    // The newer manager's download shows its progress as the device's
    // updates do, and its button takes no second press meanwhile.
    ui->b_nouvelleVersion->setEnabled(false);
    window.workflow->prepareUpdateScreen();
    session.moveTo(PhaseUpdate, UpdateDownload);
    window.workflow->runWorkflow();
}

void PortalLinks::launchNewManager()
{
    if (startVerifiedManager()) {
        QCoreApplication::exit(0);
        QCoreApplication::processEvents();
    } else {
        qDebug().noquote() << "new kxm not launched";
        ui->b_nouvelleVersion->setEnabled(false);
    }
    // The workflow's next turn takes this position.
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

// Downloaded code is started only when it is the file the server described:
// present and of the server's digest, whatever step led here.
bool PortalLinks::startVerifiedManager()
{
    const QString path = kxmResource->downloadFile.fileName();
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        qWarning().noquote() << QStringLiteral("no newer manager at \"%1\"").arg(path);
        return false;
    }
    if (kxmResource->checkDownload() != Resource::DigestMatches) {
        qWarning().noquote() << QStringLiteral("\"%1\" is not the newer manager the server "
                                               "described: it is not started")
                                    .arg(path);
        return false;
    }
    // A downloaded file cannot be started until it is executable.
    QFile file(path);
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
        return false;
    // It waits for this manager to end before it touches the work directory.
    QProcess manager;
    manager.setProgram(path);
    manager.setProcessEnvironment(WorkDirectoryLock::handOverEnvironment());
    return manager.startDetached();
}
