/*
 * Drives the wizard's registration form and its certificate page. enregistrement shows the form
 * and leaves the session waiting for the owner. validationEnregistrement checks the fields, then
 * either moves the session to the registration-send step and runs the workflow, or first asks the
 * admin server for customer infos when a sponsor id was typed. sendRegistration passes the form's
 * values to the admin server, and populateCountries fills the country list from the server's
 * reply. showCertificatePage and showCertificateSaved tell the owner about the certificate
 * document that the download manager prepares. The state shared with the rest of the program lives
 * in session, deviceLumo, messagesManager, downloadManager and adminServer.
 */
#include "app/RegistrationPage.h"

#include "app/DeviceManager.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/DownloadManager.h"
#include "ui_DeviceManager.h"
#include "webservice/AdminServer.h"

#include <QDate>
#include <QDir>
#include <QDomElement>
#include <QDomNode>

RegistrationPage::RegistrationPage(DeviceManager &window)
    : QObject(&window)
    , window(window)
    , ui(window.ui)
{
}

void RegistrationPage::enregistrement()
{
    // Emptied first, so that each call starts the message anew instead of appending to an earlier
    // text.
    sharedText.clear();
    sharedText += tr("Votre appareil doit être enregistré pour pouvoir vous abonner. Vous "
                     "bénéficierez\n");
    sharedText += tr("alors des services communiquants et des mises à jour du programme et de la "
                     "cartographie.\n ");
    sharedText += tr("A l'issue de l'enregistrement, vous serez redirigé sur votre compte pour "
                     "vous abonner.\n ");
    ui->l_messages->setText(sharedText);
    ui->pageWizard->setCurrentWidget(ui->page_enregistrement);
    session.moveTo(PhaseAwaitUser, AwaitForm);
}

void RegistrationPage::validationEnregistrement()
{
    ui->l_messages->clear();
    bool refused = false;
    // An empty field only sets a flag here. The date checks still run and overwrite this message,
    // so the owner sees a date fault before a missing login.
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
    // One registration at a time: a second press while it is under way would
    // register the device again, which the services refuse.
    ui->b_validerEnregistrement->setEnabled(false);
    // Without a sponsor id, registration goes straight on through the workflow. With one,
    // customerInfosPurpose is set to 2 before the request is sent, and the workflow is not run
    // here.
    deviceLumo->sponsorId = ui->edit_parrain->text();
    if (deviceLumo->sponsorId.isEmpty()) {
        session.moveTo(PhaseRegistration, RegistrationSend);
        window.workflow->runWorkflow();
        return;
    }
    session.customerInfosPurpose = 2;
    adminServer->requestCustomerInfos();
}

void RegistrationPage::offerFormAgain()
{
    // Once the device is registered, only its sponsorship or the account
    // lookup can have been refused: the form is not offered again, and the
    // owner may leave.
    if (deviceLumo->registered || deviceLumo->status == QLatin1String("r")) {
        ui->b_quitter->setEnabled(true);
        ui->b_autreAppareil->setEnabled(true);
        return;
    }
    // Undoes the disabling done in validationEnregistrement, so that the owner can submit the form
    // again.
    ui->b_validerEnregistrement->setEnabled(true);
}

void RegistrationPage::sendRegistration()
{
    // The server gets the month first, whatever the widget shows: 5 March 2021 is sent as
    // "03/05/2021".
    const QString date = ui->dateEdit_acquistionDate->date().toString(QStringLiteral("MM/dd/yyyy"));
    deviceLumo->deviceName = ui->edit_deviceName->text();
    const int countryId = ui->combo_country->currentData().toInt();
    session.login = ui->edit_identifier->text();
    // The login and password are kept in the session before the request is sent.
    session.password = ui->edit_password->text();
    adminServer->requestRegisterDevice(session.login, session.password, deviceLumo->deviceId, date,
                                       ui->edit_acquisitionplace->text(), countryId,
                                       ui->edit_deviceName->text());
}

namespace {

QString firstDescendantText(const QDomElement &element, const QString &name)
{
    // elementsByTagName searches every descendant, not only the direct children. When there is no
    // match, at(0) is a null node and the text is empty.
    return element.elementsByTagName(name).at(0).toElement().text();
}

} // namespace

void RegistrationPage::populateCountries(QDomNode *countries)
{
    ui->combo_country->clear();
    const QString elementName = QStringLiteral("element");
    // A null pointer, or a reply with no "element" child, leaves a single entry "France" with id
    // 1, so the list is never empty.
    QDomElement country = countries ? countries->firstChildElement(elementName) : QDomElement();
    if (country.isNull()) {
        ui->combo_country->addItem(QStringLiteral("France"), 1);
        return;
    }
    for (; !country.isNull(); country = country.nextSiblingElement(elementName)) {
        bool ok = false;
        int id = firstDescendantText(country, QStringLiteral("id")).toInt(&ok, 10);
        // An id that is not a decimal number, such as "12a" or "", is stored as 0, and the country
        // is still listed.
        if (!ok)
            id = 0;
        ui->combo_country->addItem(firstDescendantText(country, QStringLiteral("name")), id);
    }
}

void RegistrationPage::showCertificatePage()
{
    ui->pageWizard->setCurrentWidget(ui->page_certificate);
    DeviceManager::setWidgetsOffered({ ui->b_downloadCertificate }, true);
    ui->b_openCertificate->hide();
    ui->b_downloadReader->hide();
    // replace works in place, so the shared text is copied first. Every "$num$" is replaced: with
    // certificateId 42 it becomes "42".
    ui->l_certificate->setText(
        QString(window.certificateText)
            .replace(QStringLiteral("$num$"), QString::number(deviceLumo->certificateId)));
    downloadManager->prepareDocument(deviceLumo->pdfUrl, 0, 157000);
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
    // The session waits for the owner on this page and does not go on by itself.
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
}

void RegistrationPage::showCertificateSaved()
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
    // Only the displayed path is translated, with separators made native on Windows:
    // "C:/Users/a/kestrane" is shown as "C:\Utilisateurs\a\kestrane".
    const QString folder = QDir::toNativeSeparators(
        workDirectory().replace(QStringLiteral("Users"), tr("Utilisateurs")));
    // documentFileName needs a prepared document. When showCertificatePage has not run, the
    // document is prepared here with the same arguments.
    if (!downloadManager->documentPrepared())
        downloadManager->prepareDocument(deviceLumo->pdfUrl, 0, 157000);
    // The placeholders are filled before the address is added, so that a "%"
    // in the address stays as it is.
    messagesManager->text = whereSaved.arg(folder, downloadManager->documentFileName())
        + QStringLiteral("l'explorateur") + howToOpen
        + ServiceSettings::current().pdfReaderPageAddress;
    messagesManager->kind = MessageInfo;
    messagesManager->sendMessage(QString(), QString());
}

void RegistrationPage::downloadCertificate()
{
    // Starts the transfer of the document prepared by showCertificatePage or showCertificateSaved.
    downloadManager->downloadDocument();
}
