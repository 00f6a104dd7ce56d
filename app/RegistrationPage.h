#ifndef REGISTRATIONPAGE_H
#define REGISTRATIONPAGE_H

#include <QObject>

class DeviceManager;
class QDomNode;
class Ui_DeviceManager;

// The registration form of an unregistered device, and the page of the
// conformity certificate.
class RegistrationPage : public QObject
{
    Q_OBJECT
public:
    explicit RegistrationPage(DeviceManager &window);

    void enregistrement();
    void sendRegistration();
    void showCertificatePage();
    // Phase 6 step 9: the form waits for the owner, after a refusal too.
    void offerFormAgain();

public Q_SLOTS:
    void validationEnregistrement();
    void populateCountries(QDomNode *countries);
    void showCertificateSaved();
    void downloadCertificate();

private:
    DeviceManager &window;
    Ui_DeviceManager *ui;
};

#endif
