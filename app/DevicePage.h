#ifndef DEVICEPAGE_H
#define DEVICEPAGE_H

#include <QObject>
#include <QString>

class DeviceManager;
class Ui_DeviceManager;

// The device as the window shows it: detected, identified or not, its
// model, its status, and the pages of the mandatory and two-step updates.
// Each display also sets where the workflow goes next.
class DevicePage : public QObject
{
    Q_OBJECT
public:
    explicit DevicePage(DeviceManager &window);

    void showDetectionPage(bool firstDetection);
    void showDeviceDetected();
    void applyDeviceModel();
    void showDeviceStatus();
    void showSerialNotFound();
    void showMandatoryProgramUpdate();
    void showTwoStepUpdatePage();
    void showTwoStepUpdateInstructions();
    void enableRedetection();
    // "Relancer la détection" shown and enabled; while an update runs, only
    // once it has ended.
    void offerRedetection();
    // A detection started during a download or a copy would abandon it:
    // from the first row of the update phase until a row of phase 6, the
    // detection button stays disabled and an offer of it waits for the end.
    void holdRedetection();
    void releaseRedetection();
    bool isRedetectionHeld() const { return redetectionHeld; }
    // The title line with a text that names no device's path.
    void showTitle(const QString &text);

public Q_SLOTS:
    void setStatusRegistered();

private:
    void showTitleNamingDevice(const QString &pattern);
    void showStatusLabels();
    void showDeviceNameWhenKnown();
    void addConformityWhenCertified();
    QString composeMandatoryUpdateInstructions() const;

    DeviceManager &window;
    Ui_DeviceManager *ui;
    bool redetectionHeld = false;
    bool redetectionOfferedMeanwhile = false;
};

#endif
