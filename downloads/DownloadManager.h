#ifndef DOWNLOADMANAGER_H
#define DOWNLOADMANAGER_H

#include <QObject>
#include <QString>

class Resource;

// What "Continuer" does after a failed download or copy.
enum RetryMode { RetryNothing = 0, RetryDownload = 1, RetryCopy = 2, RetryTwoStepPackage = -1 };

// Fetches the updates and the certificate, copies updates onto the device
// and closes an update. It reaches the window only through its signals.
class DownloadManager : public QObject
{
    Q_OBJECT
public:
    explicit DownloadManager(QObject *parent = nullptr);

    int retryMode = RetryNothing;
    Resource *currentResource = nullptr;
    QString workDir;

    // The update phase, one operation per workflow step.
    void selectNextResource();
    void downloadAppStopPackage();
    void startDownload();
    void resumeDownload();
    void continueWithNextPart();
    void startCopy();
    void resumeCopy();
    void finishUpdate();
    // The end of the update phase, by the certificate state; a program
    // that must be updated first waits at stepWhenProgramFirst of phase 6.
    void endUpdatePhase(int stepWhenProgramFirst);

    // The certificate.
    void prepareDocument(const QString &url, int type, int size);
    void downloadDocument();
    void showCertificateDownloaded();
    void showCertificateDownloadError();
    bool documentPrepared() const;
    QString documentFileName() const;

Q_SIGNALS:
    void certificateSavedToShow();

private:
    void failTransferNotAvailable();
    bool certificateDocumentPrepared = false;
};

extern DownloadManager *downloadManager;

#endif
