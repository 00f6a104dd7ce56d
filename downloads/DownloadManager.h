#ifndef DOWNLOADMANAGER_H
#define DOWNLOADMANAGER_H

#include "device/DeviceAct.h"
#include "device/DeviceLook.h"
#include "device/ElapsedTimeout.h"
#include "downloads/Resource.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class CopyPacing;
class Document;
class QFile;
class QNetworkReply;
class QSaveFile;
class QUrl;

// What "Continuer" does after a failed download or copy.
enum RetryMode { RetryNothing = 0, RetryDownload = 1, RetryCopy = 2, RetryTwoStepPackage = -1 };

// Fetches the updates and the certificate, copies updates onto the device
// and closes an update. One transfer runs at a time; each holds
// session.pendingRequest until its end. It reaches the window only through
// its signals. Nothing is written, renamed or removed on the device but
// right after a look at it (DeviceLook).
class DownloadManager : public QObject, public DeviceLook
{
    Q_OBJECT
public:
    explicit DownloadManager(QObject *parent = nullptr);
    ~DownloadManager() override;

    QNetworkAccessManager manager;
    QNetworkReply *reply = nullptr;
    QNetworkRequest request;
    int retryMode = RetryNothing;
    Resource *currentResource = nullptr;
    QString workDir;
    // Bytes of the current file already on the device.
    qint64 bytesCopied = 0;
    // Bytes of the current download in its local file; whole parts only.
    qint64 bytesReceived = 0;
    // Bytes present when the current transfer started.
    qint64 startOffset = 0;
    bool partMode = false;
    int partCount = 0;
    // The part to request next, from 0.
    int partIndex = 0;
    // The part being received, set aside at its whole length before it
    // comes and written to the local file once it is whole.
    QByteArray partBuffer;
    int readChunk = 20000;
    int copyChunk = 200000;
    QByteArray readBuffer;
    QByteArray copyBuffer;
    QElapsedTimer timer;
    Document *document = nullptr;
    bool documentMode = false;

    // The slow-card pacing's wait and its clock since detection; tests
    // replace them so that no test sleeps.
    std::function<void(int)> sleepFunction;
    std::function<qint64()> timeSinceDetection;

    // The update phase, one operation per workflow step.
    void selectNextResource();
    void downloadAppStopPackage();
    void startDownload();
    void resumeDownload();
    void continueWithNextPart();
    void requestDownload();
    // Removes the installed version found on the device; true once it is
    // gone, or when there was none.
    bool removeDeviceCopy();
    void startCopy();
    void resumeCopy();
    void copyToDevice();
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

    // "<url>/partNN": the part number zero-filled to at least two digits.
    static QString partAddress(const QString &url, int part);
    // The caption above the progress bar while the item is copied onto the
    // device, from its start or resumed.
    static QString copyCaption(const Resource *resource, bool resumed);

Q_SIGNALS:
    // Declared for whoever waits for the end of all updates; nothing emits
    // it.
    void downloadsComplete();
    // A download or the certificate has ended: the workflow takes its turn.
    void requestEnded();
    void progressChanged(int value);
    // A download (an update's file, a package, the certificate) is about to
    // be asked for.
    void downloadStarted();
    // Every byte of the download has arrived, before it is checked.
    void downloadReceived();
    void downloadFailed(const QString &reason);
    void copyStarted();
    // The copy is over and the update is being closed.
    void updateEnded();
    void certificateReceived();
    void transferProgressChanged(const QString &caption, qint64 total, float startPercent,
                                 float currentPercent, qint64 elapsed);
    void updateStatusChanged(const QString &name);
    // The new program is on the device but runs only once the device has
    // restarted, when it must be detected again.
    void programAwaitsRestart();
    // The updates have ended and the device's certificate was saved before.
    void certificateAlreadySaved();
    // A build now on the device.
    void buildInstalled(int deviceId, int programBuild, int mapBuild);

public Q_SLOTS:
    void downloadFinished(QNetworkReply *reply);

private Q_SLOTS:
    void readReply();
    void watchTransferRate(qint64 received, qint64 total);
    void checkTransferRate();

private:
    // What spoilt the data of the reply in flight, besides network errors.
    enum ReceiveFault {
        NoReceiveFault,
        LocalWriteFailed,
        MoreThanExpected,
        TooSlow,
        NothingReceived
    };

    // Downloads
    void sendDownloadRequest();
    void sendRequest(const QString &address, qint64 readAhead);
    void restartRateFloor();
    void startRateSpan(qint64 arrived);
    qint64 bytesArrived() const;
    static QUrl webAddress(const QString &address);
    qint64 readAheadLimit() const;
    void failBeforeRequest(const QString &text);
    bool openDownloadFile(QIODevice::OpenMode mode);
    int countParts() const;
    qint64 expectedPartLength(int part) const;
    void setPartAside();
    void readIntoPart();
    void readIntoFile();
    void storeBlock(qint64 count);
    void stopReceiving(ReceiveFault fault);
    void showReceiveProgress();
    QString receiveFailure(QNetworkReply *ended) const;
    static QString unknownEndText(QNetworkReply *ended, qint64 received);
    static QString lengthMismatchText(qint64 received, qint64 expected);
    QString storePart();
    void endPackageDownload(QNetworkReply *ended);
    DeviceAct::Outcome writePackageToDevice(const QByteArray &package);
    void endPackageWrite(DeviceAct::Outcome write);
    static QString appStopPackagePath();
    static bool removeFromDevice(QFile &file);
    void endDocumentDownload(QNetworkReply *ended);
    QString documentFailure(QNetworkReply *ended) const;
    void endResourceDownload(QNetworkReply *ended);
    void verifyCompleteDownload();
    void failDownload(const QString &text);
    static QString fatalErrorText(const QString &description);
    float percentOfResource(qint64 bytes) const;

    // Copy onto the device
    // What a copy ended with; a complete copy is read back before it counts.
    enum CopyOutcome { CopyReadBackRight, CopyWriteFailed, CopyDeviceLost, CopyDownloadShort };
    // The room on the device for the rest of a copy, as measured at one
    // moment.
    struct CopyRoom
    {
        // The bytes of the partial copy that the copy keeps.
        qint64 kept = 0;
        // Free bytes, with what the partial copy holds beyond the kept ones.
        qint64 free = 0;
        // The files that the update replaces: the installed version, and a
        // file under the offered name.
        qint64 replaced = 0;
        // The bytes of the download beyond the kept ones.
        qint64 toWrite = 0;
        // Room once the files that the update replaces are gone.
        bool fits() const { return free + replaced >= toWrite; }
        // Room beside them: they stay until the new version is in place.
        bool fitsBesideReplaced() const { return free >= toWrite; }
    };
    int stepFor(Resource *resource);
    void completeCopyFoundOnDevice();
    bool isPacedCopy() const;
    void beginCopy(bool resume);
    bool readyToCopy();
    bool requireDetectedDevice();
    bool downloadReadyToCopy() const;
    void copyOnDevice(bool resume);
    bool clearWayForCopy();
    CopyRoom measureRoom(bool resume);
    bool acceptRoom(const CopyRoom &room);
    bool downloadStillRight();
    void fetchDownloadAgain();
    Resource::DigestCheck checkDownloadShown();
    Resource::DigestCheck checkCopyShown(const QString &path);
    static QString downloadCheckCaption();
    Resource::ChunkHashed digestProgressShown(const QString &caption);
    qint64 partialCopySize() const;
    bool copyLeftUnderFinalName() const;
    bool takeOverCopyUnderFinalName();
    bool holdsStartOfDownload(const QString &path);
    QString folderInTheWay() const;
    bool removeOddPartialCopy();
    qint64 replacedFilesSize() const;
    QString removeReplacedFiles();
    void refuseForSpace(const QString &firstLine);
    void clearMessageLine();
    bool openPartialCopy(QIODevice::OpenMode mode);
    CopyOutcome copyAndReadBack();
    CopyOutcome copyChunks();
    bool writeChunks(QFile &source, qint64 total, qint64 &readTotal);
    bool writeChunkBeyondCopied(qint64 chunkStart, qint64 count);
    void afterChunk(qint64 readTotal, int written, CopyPacing &pacing);
    bool writeToDevice(QFile &target, const char *data, qint64 count);
    void installCopy();
    void completeInstall(bool installedUnderTargetName);
    bool holdsNewVersion() const;
    qint64 newVersionSize() const;
    void endCopy();
    void failUnreadableDownload();
    void failDeviceWrite(const QString &cause = QString());
    void tellCopyFailed(const QString &cause);
    void tellOlderVersionKept();
    void reportDeviceLost();
    void removeLeftoverPartialCopies();

    // End of an update
    void finishProgramUpdate();
    void finishMapUpdate();
    QString programEndText();
    static QString mapUpdateLines();

    ReceiveFault receiveFault = NoReceiveFault;
    // The reply in flight is the two-step package, read whole at its end.
    bool packageMode = false;
    // Bytes of partBuffer received so far.
    qint64 partReceived = 0;
    // What the download's earlier replies brought, and what the current one
    // has brought so far, its whole body or not yet.
    qint64 arrivedBeforeReply = 0;
    qint64 arrivedInReply = 0;
    bool replyArrivedWhole = false;
    // The bytes arrived when the current span of the rate floor began, and
    // the span, which ends even while no byte comes; not started before the
    // download's first byte.
    qint64 rateSpanStart = 0;
    ElapsedTimeout rateSpan;
    // The first bytes of the certificate, which tell a PDF.
    QByteArray documentHead;
    // The certificate as it arrives; it takes the certificate's name only
    // once the whole reply has come.
    std::unique_ptr<QSaveFile> documentOutput;
};

extern DownloadManager *downloadManager;

#endif
