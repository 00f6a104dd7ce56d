#ifndef DEVICEMANAGER_H
#define DEVICEMANAGER_H

#include <QFont>
#include <QMainWindow>
#include <QString>

class DevicePage;
class PortalLinks;
class QApplication;
class QLabel;
class RegistrationPage;
class Ui_DeviceManager;
class Workflow;

// The one window: its form, its fonts and the displays of messages,
// transfers and update status. The workflow and the pages that act on the
// form are parts of it, each in a class of its own.
class DeviceManager : public QMainWindow
{
    Q_OBJECT
public:
    explicit DeviceManager(QWidget *parent = nullptr);
    ~DeviceManager() override;

    Ui_DeviceManager *ui = nullptr;
    Workflow *workflow = nullptr;
    DevicePage *devicePage = nullptr;
    RegistrationPage *registrationPage = nullptr;
    PortalLinks *portalLinks = nullptr;

    QString version;
    QString transferCaption;
    qint64 shownEstimate = 0;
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

    QString titleDetected;
    QString titleUnidentified;
    QString titleNoDevice;

public Q_SLOTS:
    void displayMessage(QString text, int kind, bool left, bool bold);
    void displayMessage(QString text, int kind, bool left);
    void displayMessage(QString text, int kind);
    void displayMessage(QString text);
    void showUpdateStatus(const QString &resourceName);

public:
    // Start-up
    void connectSignals(QApplication *application);
    void requestInitialServerData();

    // Displays of the update status, transfers and messages
    void resetDisplay();
    void showTransferProgress(const QString &caption, qint64 total, float startPercent,
                              float currentPercent, qint64 elapsed);
    void showTransferStats();
    void hideTransferStats();
    void setProgress(int value);
    void setInfoText(const QString &text);
    void showDevicePicture(const QString &path);
    // Byte count as thousands with a blank before the units: "12 345 Ko".
    // 64 bits: a Nimbo card holds maps of more than 2 GiB.
    static QString formatSizeKo(qint64 bytes);
    static void setWidgetsVisible(std::initializer_list<QWidget *> widgets, bool visible);
    static void setWidgetsEnabled(std::initializer_list<QWidget *> widgets, bool enabled);
    // Shown and enabled, or hidden and disabled.
    static void setWidgetsOffered(std::initializer_list<QWidget *> widgets, bool offered);

private:
    void setupFonts();
    QList<QWidget *> transferWidgets() const;
    QList<QLabel *> transferValueLabels() const;
    static QString formatDuration(qint64 milliseconds);
    void showOutsideTextsAsPlainText();
};

extern DeviceManager *deviceManager;
// Buffer in which the window composes its page texts.
extern QString sharedText;
// True when a points-of-interest file was found at the last detection.
extern bool poiFileSeen;

#endif
