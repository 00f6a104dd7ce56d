#ifndef DEVICEMANAGER_H
#define DEVICEMANAGER_H

#include <QElapsedTimer>
#include <QFont>
#include <QMainWindow>
#include <QString>

class QApplication;
class QDomNode;
class QLabel;
class QPushButton;
class Resource;
class Ui_DeviceManager;

// Workflow phases.
enum WorkflowPhase {
    PhaseDetection = 1,
    PhaseStatus = 2,
    PhaseUpdate = 3,
    PhaseRegistration = 4,
    PhaseCertificate = 5,
    PhaseAwaitUser = 6
};

// The one window, and the state the whole program shares: the workflow
// position, the counters of work in flight and the owner's account data.
class DeviceManager : public QMainWindow
{
    Q_OBJECT
public:
    explicit DeviceManager(QWidget *parent = nullptr);
    ~DeviceManager() override;

    Ui_DeviceManager *ui = nullptr;
    int buildNumber = 0;
    QString version;
    int pendingUpdates = 0;
    QString transferCaption;
    qint64 shownEstimate = 0;
    int pendingRequest = 0;
    QString certificateText;
    QString runPicture;
    QString usbPicture;
    QString startPicture;

    QFont windowFont;
    QFont statusFont;
    QFont textFont;
    QFont smallBoldFont;
    QFont versionFont;
    QFont versionBoldFont;
    QFont formFont;
    QFont titleFont;
    QFont plainFont;
    QFont noticeFont;
    QFont buttonFont;
    QFont certificateTitleFont;
    QFont progressFont;

    int phase = 0;
    int step = 0;
    QElapsedTimer detectionTime;
    int userId = 0;
    QString login;
    QString password;
    int personRole = 0;
    int sponsorRole = 0;
    int customerInfosPurpose = 0;
    QString titleDetected;
    QString titleUnidentified;
    QString titleNoDevice;
    int langId = 0;

public Q_SLOTS:
    void executeDownload();
    void restartCopyAfterError();
    void displayMessage(QString text, int kind, bool left, bool bold);
    void displayMessage(QString text, int kind, bool left);
    void displayMessage(QString text, int kind);
    void displayMessage(QString text);
    void connecterAutreAppareil();
    void populateCountries(QDomNode *countries);
    void terminate2StepsUpdate();
    void miseAjourProgramme();
    void miseAjourGeoMap();
    void downloadCertificate();
    void continueRegistration();

private Q_SLOTS:
    void detecter();
    void enregistrement();
    void validationEnregistrement();

public:
    // Start-up
    void connectSignals(QApplication *application);
    void requestInitialServerData();

    // Displays of the update status, transfers and messages
    void resetDisplay();
    void showUpdateStatus(const QString &resourceName);
    void showTransferProgress(const QString &caption, qint64 total, float startPercent,
                              float currentPercent, qint64 elapsed);
    void showTransferStats();
    void hideTransferStats();
    void setProgress(int value);
    void setInfoText(const QString &text);
    // Byte count as thousands with a blank before the units: "12 345 Ko".
    static QString formatSizeKo(int bytes);
    static void setWidgetsVisible(std::initializer_list<QWidget *> widgets, bool visible);
    static void setWidgetsEnabled(std::initializer_list<QWidget *> widgets, bool enabled);

    // Workflow, device displays, registration and certificate pages
    void runWorkflow();
    void requestFinished();
    void startDeviceChecks();
    void requestDeviceIdentity();
    void checkInstalledVersions();
    void showDeviceDetected();
    void applyDeviceModel();
    void showDeviceStatus();
    void showSerialNotFound();
    void showMandatoryProgramUpdate();
    void showTwoStepUpdatePage();
    void showTwoStepUpdateInstructions();
    void enableRedetection();
    void setStatusRegistered();
    void sendRegistration();
    void showCertificatePage();
    void showCertificateSaved();

private:
    using ContinueSlot = void (DeviceManager::*)();

    // One turn: runs the row of the current position; true when the next
    // turn follows, false when the call ends.
    bool runCurrentRow();
    bool runDetectionRow();
    bool runStatusRow();
    bool runUpdateRow();
    bool runRegistrationRow();
    bool runCertificateRow();
    void runAwaitUserRow();
    // A position without a row, or a status that settles nothing: wait for
    // the owner with the detection offered.
    void waitWithDetectionOffered();

    // Phase 1
    void resetDeviceAndStartChecks();
    // Phase 3
    void startRequestedUpdate(QPushButton *button, QLabel *versionLabel, const QString &notice,
                              Resource *resource);
    void prepareUpdateScreen();
    void startTwoStepUpdate();
    void startResourceDownload();
    void resumeResourceDownload();
    void startResourceCopy();
    void resumeResourceCopy();
    void endOneUpdate();
    void offerRetryAfterError();
    void disableUpdateButtons();
    void moveOnByCertificateState(int stepWhenProgramFirst);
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
    void showDetectionPage(bool firstDetection);

    // Status display
    void showStatusLabels();
    void showDeviceNameWhenKnown();
    void addConformityWhenCertified();
    QString composeMandatoryUpdateInstructions() const;
    void showDevicePicture(const QString &path);

    // b_continuer: connected on demand to at most one slot.
    void connectContinueTo(ContinueSlot slot);
    void releaseContinueFrom(ContinueSlot slot);
    QMetaObject::Connection continueConnection;
    ContinueSlot continueSlot = nullptr;

    // Work of the download engine (DownloadManager, Document) and of the
    // portal links and manager launch, kept here under their own names
    // until those land; retryMode stands for DownloadManager::retryMode.
    void selectNextResource();
    void failTransferNotAvailable();
    void downloadAppStopPackage();
    void startDownload();
    void resumeDownload();
    void continueWithNextPart();
    void startCopy();
    void resumeCopy();
    void finishUpdate();
    void showCertificateDownloaded();
    void showCertificateDownloadError();
    void prepareDocument(const QString &url, int type, int size);
    void downloadDocument();
    bool documentPrepared() const;
    QString documentFileName() const;
    void launchNewManagerWhenReady();
    void openAccountPage();
    int retryMode = 0;
    bool certificateDocumentPrepared = false;

    void setupFonts();
    QList<QWidget *> transferWidgets() const;
    QList<QLabel *> transferValueLabels() const;
    static QString formatDuration(qint64 milliseconds);
};

#endif
