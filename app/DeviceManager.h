#ifndef DEVICEMANAGER_H
#define DEVICEMANAGER_H

#include <QElapsedTimer>
#include <QFont>
#include <QMainWindow>
#include <QString>

class QApplication;
class QDomNode;
class QLabel;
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

private:
    void setupFonts();
    QList<QWidget *> transferWidgets() const;
    QList<QLabel *> transferValueLabels() const;
    static QString formatDuration(qint64 milliseconds);
};

#endif
