#ifndef RESOURCE_H
#define RESOURCE_H

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfoList>
#include <QObject>
#include <QString>

#include <functional>

class DeviceLumo;
class QCryptographicHash;
class QDomDocument;

// What the update phase does with a resource (Resource::updateStatus).
enum ResourceStatus {
    StatusNone = 0,
    StatusUpdateAvailable = 1,
    StatusUpdateRequested = 2,
    StatusUpdateMandatory = 3,
    StatusResumeDownload = 4,
    StatusDownloaded = 5,
    StatusResumeCopy = 6,
    StatusCopied = 7,
    // Map update impossible until the new program runs.
    StatusBlocked = 8,
    // Program copied; the device has still to take it into use.
    StatusPendingOnDevice = 9
};

// One updatable item, "program", "geo_map" or "kxm": the server's newest
// version, what was found on the device, and the local download.
class Resource : public QObject
{
    Q_OBJECT
public:
    explicit Resource(const QString &name, QObject *parent = nullptr);
    ~Resource() override;

    QString versionLabel;
    QString name;
    qint64 resourceId = 0;
    QString resourceType;
    QString release;
    int installedBuild = -1;
    int reportedBuild = 0;
    QString date;
    QString fileName;
    QString hostUrl;
    qint64 size = 0;
    qint64 partSize = 0;
    QString location;
    QString serverStatus;
    QDir deviceDir;
    QString url;
    QString deviceFileName;
    int buildNumber = 0;
    qint64 deviceFileSize = 0;
    qint64 downloadedSize = 0;
    int updateStatus = StatusNone;
    int transferState = 0;
    QCryptographicHash *hash = nullptr;
    QByteArray md5;
    QFile deviceFile;
    QFile downloadFile;
    QFile deviceTarget;
    // The copy under way, beside deviceTarget under a name that neither the
    // device nor the search takes for a map or a program package; it takes
    // the target's name once it has been read back right.
    QFile partialCopy;
    // The offered version lies whole under its name beside what an update
    // replaces (an older version, partial copies of its kind): the detection
    // found an update stopped after its rename, or the older version could
    // not be removed after it. The update phase completes it as the end of a
    // copy does; taken by the selection, or by the copy's resume.
    bool copyFoundWhole = false;

    // Fills the server's fields and url from a resource reply.
    void setFromDom(const QDomDocument &reply);
    void resetDownloadState();
    enum DigestCheck { DigestMatches, DigestDiffers, FileUnreadable };
    // Told the bytes hashed so far: 0 before the file is read, then after
    // each chunk.
    using ChunkHashed = std::function<void(qint64)>;
    // Compares the file's MD5 digest with md5, letter case aside. A large
    // file takes a while: the window's events run after each chunk, the
    // workflow held. A file that cannot be opened or read to its end is
    // unreadable: on the device, that may be a device gone.
    DigestCheck checkDigest(const QString &path, const ChunkHashed &progress = {});
    // The local download's check. A match marks it as found right, for
    // takeVerifiedDownload: the check that leads straight to a copy.
    DigestCheck checkDownload(const ChunkHashed &progress = {});
    // The same checks by number: 0 the download (checkDownload), 1 the copy
    // target on the device; true on a match. Any other number names no file.
    bool checkMd5(int which);
    bool isExpectedDigest(const QByteArray &hexDigest) const;
    // True once: when the download is still as its last digest check found
    // it right, so that the copy which follows that check need not read it
    // again.
    bool takeVerifiedDownload();
    // "carte.bin" gives "carte.bin.part".
    static QString partialCopyName(const QString &targetPath);
    // The names of the partial copies of files of this resource's kind
    // ("*.bin.part" for the map); none for the manager.
    QStringList partialCopyFilters() const;
    // The partial copies of this resource's kind in its target's folder on the
    // device, hidden ones included: what earlier attempts or offers since
    // replaced left there.
    QFileInfoList leftoverPartialCopies() const;
    // "program" keeps a copied update as pending on the device.
    void setUpdateStatus(int status);
    // A file of its own (never a link) stands under the offered name on the
    // device; whole when it has the offered size, which must be known.
    bool holdsTargetFile() const;
    bool holdsWholeTarget() const;
    // Finds the installed version on the device, names the local files and
    // settles updateStatus, counting the updates to run in pendingUpdates.
    void checkOnDevice(int build);
    // The server's file_name is used for local paths only when it names a
    // plain file: not empty, no "/" or "\\", neither "." nor "..".
    bool hasPlainFileName() const;
    // True when the server's file_name cannot be used, so that nothing is
    // offered, not even a mandatory update: a name that is not plain or is
    // longer than 223 bytes (UTF-8), too long for the device's file system
    // once the copy's temporary name is made from it, or for
    // "program" and "geo_map" a name that is not of their kind (a program
    // package "Qz_u_*.tar", a map file "*.bin" or "*.stm"). The search on the
    // device may then replace or delete only files of the resource's kind.
    bool isFileNameRefused() const;

    // The resource of that name: "program", "geo_map", or "kxm" (also
    // "kxm_mac"); null for any other.
    static Resource *named(const QString &name);
    // The device record resets the resources and has them search the
    // device; it cannot reach them itself.
    static void followDeviceRecord(DeviceLumo *record);

    // The manager's own resource ("kxm"): names the file a newer manager is
    // downloaded into, in the application's directory; when this manager is
    // of a greater build than the one recorded last, under another name,
    // replaces the earlier executable by a complete copy of this one (or,
    // for a name that an earlier manager does not give its download, removes
    // it); and records this manager in "kxm.ini".
    void prepareKxmInstall();
    // "manager.exe" of build 85 gives "manager_85.exe", "manager.dmg" gives
    // "manager_85.dmg", any other name "manager.zip_85".
    static QString installerFileName(const QString &serverFileName, int build);
    // The earlier executable may still be in use just after it started this
    // manager: its removal, or its replacement by a copy of this one, is
    // tried this many times, this long apart (through sleepFunction), while
    // the window waits.
    static constexpr int kxmRemovalAttempts = 5;
    int kxmRemovalPauseMs = 1000;
    std::function<void(int)> sleepFunction;

Q_SIGNALS:
    // A build found on the device that the server does not have on record.
    void unrecordedBuildFound(int deviceId, int programBuild, int mapBuild);

private:
    bool hashWholeFile(QFile &file, const ChunkHashed &progress);
    bool isFileNameTooLong() const;
    void searchMapFiles();
    void searchProgramPackage();
    void takeDeviceFile(const QFileInfo &entry);
    QFileInfoList installedVersions(const QFileInfoList &entries) const;
    void nameLocalFiles();
    int firstPassStatus() const;
    int secondPassStatus(int provisional);
    bool holdsUpdateStoppedAfterRename() const;
    // A size the server did not give, or gave as 0 or less, is unknown.
    bool isSizeKnown() const;
    bool isDownloadComplete() const;
    bool isPartialCopyPresent() const;
    void addPendingUpdate();
    // Reports a build found on the device to the server (SetBuildNumber).
    void reportBuildNumber(int deviceId, int programBuild, int mapBuild);
    bool succeedsRecordedManager() const;
    void retireEarlierManager();
    static bool isRunningManager(const QString &path);
    bool removeEarlierExecutable(const QString &path);
    bool replaceEarlierExecutable(const QString &path);
    bool retryWhileInUse(const QString &action, const QString &path,
                         const std::function<QFileDevice::FileError()> &attempt);

    // The download as its last digest check found it right.
    struct FileStamp
    {
        QString path;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const FileStamp &other) const
        {
            return path == other.path && size == other.size && modified == other.modified;
        }
    };
    static FileStamp stampOf(const QString &path);
    FileStamp verifiedDownload;
};

extern Resource *programResource;
extern Resource *mapResource;
extern Resource *kxmResource;

#endif
