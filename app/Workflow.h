#ifndef WORKFLOW_H
#define WORKFLOW_H

#include <QMetaObject>
#include <QObject>

class DeviceManager;
class QLabel;
class QPushButton;
class Resource;
class Ui_DeviceManager;

// The workflow: one state machine over the session's phase and step. Each
// phase has one function, each row of it a named operation; the slots
// behind the window's buttons set a position and run it.
class Workflow : public QObject
{
    Q_OBJECT
public:
    explicit Workflow(DeviceManager &window);

    // Runs turns until a row waits for the outside world: nothing is done
    // while a download or a web-service request is in flight.
    void runWorkflow();
    // Detection steps.
    void startDeviceChecks();
    void requestDeviceIdentity();
    void checkInstalledVersions();
    // A position without a row, or a status that settles nothing: wait for
    // the owner with the detection offered.
    void waitWithDetectionOffered();
    // The update screen: progress shown, the buttons that would leave or
    // start other work disabled.
    void prepareUpdateScreen();

    using ContinueSlot = void (Workflow::*)();
    // b_continuer: connected on demand to at most one slot.
    void connectContinueTo(ContinueSlot slot);
    void releaseContinueFrom(ContinueSlot slot);

public Q_SLOTS:
    // A download has ended: one request less in flight, then a turn.
    void requestFinished();
    void detecter();
    void connecterAutreAppareil();
    void miseAjourProgramme();
    void miseAjourGeoMap();
    void executeDownload();
    void restartCopyAfterError();
    void continueRegistration();
    void terminate2StepsUpdate();

private:
    // One turn: runs the row of the current position; true when the next
    // turn follows, false when the call ends.
    bool runCurrentRow();
    bool runDetectionRow();
    bool runStatusRow();
    bool runUpdateRow();
    bool runRegistrationRow();
    bool runCertificateRow();
    void runAwaitUserRow();

    // Phase 1
    void resetDeviceAndStartChecks();
    // Phase 3
    void selectNextUpdate();
    void startRequestedUpdate(QPushButton *button, QLabel *versionLabel, const QString &notice,
                              Resource *resource);
    void startTwoStepUpdate();
    void startResourceDownload();
    void resumeResourceDownload();
    void startResourceCopy();
    void resumeResourceCopy();
    void endOneUpdate();
    void offerRetryAfterError();
    void retryManagerDownload();
    void disableUpdateButtons();
    QString downloadCaption(bool resumed) const;
    QString currentResourceName() const;
    qint64 currentResourceSize() const;
    // Phase 4
    void sendSponsorMovement();
    void confirmSponsorship();
    void requestOwnerAccount();
    void openAccountForNewRole();
    void closeRegistrationForm();
    // Phase 5
    void showCertificateDownloadedRow();
    void showCertificateDownloadErrorRow();
    void offerPdfReader();
    void hidePdfReader();
    void returnFromCertificate();
    // Phase 6
    void offerDetectionAfterServerFault();
    void clearPlaceholderTitle();
    void offerNewManager();

    DeviceManager &window;
    Ui_DeviceManager *ui;
    QMetaObject::Connection continueConnection;
    ContinueSlot continueSlot = nullptr;
};

#endif
