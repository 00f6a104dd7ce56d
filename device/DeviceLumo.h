#ifndef DEVICELUMO_H
#define DEVICELUMO_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>

class QDateTime;

// Where the device's conformity certificate stands (DeviceLumo::certificateState).
enum CertificateState {
    CertificateNothing = 0,
    CertificateProgramFirst = 1,
    CertificateToDownload = 2,
    CertificateReplyPassing = 3,
    CertificatePresent = 4,
    CertificateNone = 5
};

// The record of the connected device: its identity file, what the web
// services say of it, and the state of its conformity certificate.
class DeviceLumo : public QObject
{
    Q_OBJECT
public:
    explicit DeviceLumo(QObject *parent = nullptr);

    QDir serialDir;
    QString imsi;
    QString reservedText;
    QString iccid;
    QString imei;
    int build = -1;
    int mapBuild = -1;
    int deviceId = 0;
    QString status;
    QString sponsorId;
    QString deviceName;
    QString modelName;
    QFile identityFile;
    QString rootPath;
    QString pdfUrl;
    int certificateId = 0;
    int certificateState = CertificateNothing;
    QString certificateFileName;
    int deviceType = 0;
    int sdSize = 0;
    bool sdcardSlow = false;
    bool registered = false;

    // Empties the record before a detection; also drops the resources'
    // device state and the points read from the previous device.
    void reset();
    void setSerialDir(const QString &path);
    // Reads the first line of "lumo.vx", up to 64 KiB of it; false when it
    // is not a regular file or cannot be opened.
    bool readIdentityFile(const QString &path);
    // Stores the known items of an identity line (without its line end).
    void readIdentityLine(const QByteArray &line);
    // True when "lumo/lumo.vx" under root names the device of this record
    // (its ICCID and IMEI as read at detection); the record is left as it is.
    bool holdsIdentityAt(const QString &root) const;
    // True when the device detected is still at its drive: rootPath holds
    // "lumo/lumo.vx" naming the identity read at detection. DeviceLook looks
    // through it right before anything is written, renamed or removed on
    // the device.
    bool isDetectedDeviceThere() const;
    // Sets the workflow step: 200 identified, 211 not (status "#").
    void checkIdentity();
    // Removes outdated certificate files from the work directory; answers
    // certificateState.
    int removeCertificateFiles();
    // True for a certificate file created before the current certificates.
    static bool isOutdatedCertificateTime(const QDateTime &created);
    // Has the resource of that name ("program" or "geo_map") look for its
    // installed version on the device, then shows its update status.
    void refreshResource(const QString &name, int build);
    void setResourceBuild(const QString &name, int build);
    // The two numbers as 8-bit Latin-1 strings, for callers that need bytes.
    QByteArray imeiLatin1() const;
    QByteArray iccidLatin1() const;

Q_SIGNALS:
    // The resources live a layer above the record; start-up connects them.
    void recordReset();
    void resourceCheckRequested(const QString &name, int build);
    void resourceBuildSet(const QString &name, int build);
    void updateStatusChanged(const QString &name);
};

extern DeviceLumo *deviceLumo;

#endif
