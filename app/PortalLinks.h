#ifndef PORTALLINKS_H
#define PORTALLINKS_H

#include "device/DeviceAct.h"

#include <QObject>
#include <QString>

#include <optional>

class DeviceManager;
class QAbstractButton;
class QDate;
class QMessageBox;
class Ui_DeviceManager;

// The buttons that act outside the update steps: the portal pages, the
// points of interest, the certificate's file and reader, and the start of
// a newer manager.
class PortalLinks : public QObject
{
    Q_OBJECT
public:
    explicit PortalLinks(DeviceManager &window);

    // The token that lets the portal open the owner's account without a
    // second login: the MD5 digest, as 32 lowercase hexadecimal characters,
    // of the UTF-8 bytes of "<date>|<userId>|<password>|<fixedText>", the
    // date written yyyy-MM-dd, the user id in decimal, the account's
    // password and the setting portal_token_text. The portal recomputes it
    // by the same rule.
    static QString portalToken(const QDate &date, int userId, const QString &password,
                               const QString &fixedText);
    // The roles whose account page the link button opens directly.
    static bool opensAccountPage(int personRole);

    // Opens the owner's account page on the portal: 0 the main page,
    // 1 the internal portal; any other value opens nothing.
    void linkToAccount(int page);
    // Starts the newer manager once its download has passed its digest
    // check, and ends this one; otherwise this one keeps running.
    void launchNewManager();

    // How the owner answers the confirmation of clearPoiFile.
    enum class ClearAnswer { Erase, Abandon, CloseBox, PressReturn, PressEscape };
    // Tests answer the next confirmation box with this, without showing it.
    static void setNextClearAnswer(ClearAnswer answer);

public Q_SLOTS:
    void linkToFirmwareUpdates();
    void linkToAccount();
    void linkToSite();
    void poisTransfer();
    void clearPoiFile();
    void openCertificate();
    void downloadReader();
    void downloadKxm();

private:
    static bool openPage(const QString &address);
    static QString portalPage(const QString &pathAndQuery);
    bool ownerConfirmsClearing();
    static QString backupRefusedText(DeviceAct::Outcome outcome);
    void detectAfterDeviceLost();
    QAbstractButton *askOwner(QMessageBox &box);
    void showClearPoiOutcome(DeviceAct::Outcome removal);
    void showCertificateError();
    bool startVerifiedManager();

    DeviceManager &window;
    Ui_DeviceManager *ui;
    static std::optional<ClearAnswer> nextClearAnswer;
};

#endif
