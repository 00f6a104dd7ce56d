// The download engine on its own: downloads from the stand-in services on
// loopback into a work directory, copies onto a device made of a folder,
// the end of an update and the certificate. The engine's news for the
// window is watched through its signals; a small loop stands in for the
// workflow between the parts of a download.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/SleepMs.h"
#include "device/WorkDirectory.h"
#include "downloads/CopyPacing.h"
#include "downloads/DownloadManager.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"
#include "standin/StandinServer.h"
#include "tests/support/ExfatMount.h"
#include "tests/support/PinnedFile.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TestData.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"

namespace {

const QString scenarioName = QStringLiteral("downloads.json");

const char *const identityLine = "ICCID=9100,IMEI=100;BUILD=230017\n";
// Another device, put in the place of the one detected.
const char *const otherIdentityLine = "ICCID=9177,IMEI=177;BUILD=230017\n";
const QByteArray otherDeviceMap = "the other device's map";
const QString installedMapName = QStringLiteral("maps/carte-230017-fr.bin");
// What the owner is told when the device is no longer the one detected.
const QString deviceLostText
    = QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nL'appareil est devenu "
                     "innaccessible.\nVeuillez vérifier votre connexion et relancer la "
                     "détection.\nContactez le support en cas d'échecs répétés'.");

struct Message
{
    QString text;
    int kind = -1;
    bool left = false;
};

using testsupport::EntryKind;
using testsupport::readFile;
using testsupport::TmpfsMount;
using testsupport::writeFile;

QByteArray patterned(qint64 size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 31 + i / 997);
    return bytes;
}

// Puts "?" at one byte of the file, in place: its size stays, and with
// keepTime its modification time too. The byte reaches the file before the
// time is set back: written at close, it would move the time again.
bool spoilByte(const QString &path, qint64 at, bool keepTime = false)
{
    const QDateTime modified = QFileInfo(path).lastModified();
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.seek(at) || file.write("?", 1) != 1
        || !file.flush())
        return false;
    if (keepTime && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    file.close();
    return !keepTime || QFileInfo(path).lastModified() == modified;
}

QByteArray md5Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

using Report = QList<int>;

// The next answer to target goes wrong that way.
StandinMisbehaviour fault(StandinMisbehaviour::Kind kind, const QString &target)
{
    StandinMisbehaviour misbehaviour = StandinMisbehaviour::ofKind(kind, target);
    misbehaviour.times = 1;
    return misbehaviour;
}

// Every answer as it should be.
StandinMisbehaviour noFault()
{
    StandinMisbehaviour misbehaviour;
    misbehaviour.times = 0;
    return misbehaviour;
}

StandinMisbehaviour cutWithoutLength(const QString &target, qint64 bytes)
{
    StandinMisbehaviour cut = fault(StandinMisbehaviour::CutConnection, target);
    cut.cutAfter = bytes;
    cut.contentLength = false;
    return cut;
}

StandinMisbehaviour inChunks(StandinMisbehaviour misbehaviour)
{
    misbehaviour.chunked = true;
    return misbehaviour;
}

// A status 200 with a page of the server's instead of the file.
StandinMisbehaviour webPage(const QString &target, const QByteArray &page)
{
    StandinMisbehaviour answer = fault(StandinMisbehaviour::NotXml, target);
    answer.body = page;
    return answer;
}

// By default ten bytes every 100 ms: far less than a kilobyte a second.
StandinMisbehaviour trickle(const QString &target, qint64 bytes = 10, int intervalMs = 100)
{
    StandinMisbehaviour slow = fault(StandinMisbehaviour::Trickle, target);
    slow.bodyBytes = bytes;
    slow.intervalMs = intervalMs;
    return slow;
}

// Every answer to target, or the next one, given only after delayMs.
StandinMisbehaviour late(StandinMisbehaviour misbehaviour, int delayMs)
{
    misbehaviour.delayMs = delayMs;
    return misbehaviour;
}

StandinMisbehaviour everyAnswerLate(const QString &target, int delayMs)
{
    StandinMisbehaviour answers = late(fault(StandinMisbehaviour::Delay, target), delayMs);
    answers.times = -1;
    return answers;
}

const QByteArray maintenancePage = "<html><body>Maintenance en cours</body></html>";

// What becomes of the device's folder: as a device taken away leaves it (the
// empty mount point of a card unmounted), with another device in its place,
// or with its identity file naming another device.
enum class Replacement { Emptied, AnotherDevice, OtherIdentity };

// Where the copy stands when its device is replaced.
enum class CopyMoment {
    // The download is checked against its digest.
    DownloadCheck,
    // The copy on the device is read back.
    ReadBack,
    // The copy on the device is read back, one of its bytes spoilt first.
    ReadBackOfSpoiltCopy,
    // The copy read back right, the look at the device before its rename.
    BeforeRename,
    // The copy renamed, the look at the device before the older file goes.
    AfterRename,
};

// The caption that the moment comes with; none for a look at the device.
QString captionAt(CopyMoment moment)
{
    switch (moment) {
    case CopyMoment::DownloadCheck:
        return QStringLiteral("Vérification du fichier téléchargé");
    case CopyMoment::ReadBack:
    case CopyMoment::ReadBackOfSpoiltCopy:
        return QStringLiteral("Vérification de la copie sur l'appareil");
    case CopyMoment::BeforeRename:
    case CopyMoment::AfterRename:
        break;
    }
    return QString();
}

// A file on the device before an update, by what it holds beside the
// offered file.
struct DeviceFile
{
    enum Kind {
        // The installed version.
        Older,
        // The offered file.
        Whole,
        // The offered file, of its size, one byte wrong.
        Damaged,
        // The offered file's first 400000 bytes.
        Start,
        // 400000 bytes of something else.
        Other,
    };

    QByteArray bytes(const QByteArray &offered) const;

    QString path;
    Kind kind;
};

QByteArray DeviceFile::bytes(const QByteArray &offered) const
{
    switch (kind) {
    case Older:
        break;
    case Whole:
        return offered;
    case Damaged: {
        QByteArray damaged = offered;
        damaged[123456] = char(damaged[123456] + 1);
        return damaged;
    }
    case Start:
        return offered.left(400000);
    case Other:
        return QByteArray(400000, 'o');
    }
    return QByteArray("installed version");
}

using DeviceFiles = QList<DeviceFile>;

} // namespace

Q_DECLARE_METATYPE(StandinMisbehaviour)
Q_DECLARE_METATYPE(Replacement)
Q_DECLARE_METATYPE(CopyMoment)
Q_DECLARE_METATYPE(DeviceFile)

class TestDownloads : public QObject
{
    Q_OBJECT
public:
    explicit TestDownloads(const testsupport::TemporaryHome &folders);

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // Downloads
    void partAddress_data();
    void partAddress();
    void downloadInParts();
    void resumeInParts_data();
    void resumeInParts();
    void wholeFileStartsOver();
    void networkErrorKeepsReceivedParts();
    void partOfWrongLength_data();
    void partOfWrongLength();
    void overrunStartsOver();
    void wholeFileFaults_data();
    void wholeFileFaults();
    void silentOrTricklingServerTimesOut_data();
    void silentOrTricklingServerTimesOut();
    void steadyDownloadOutlastsRateSpans_data();
    void steadyDownloadOutlastsRateSpans();
    void replyArrivedWholeIsNotJudged();
    void managerDownloadIsVerified_data();
    void managerDownloadIsVerified();
    void unknownSizeShowsNoFigures();
    void localDiskFull_data();
    void localDiskFull();
    void localFileCannotBeCreated();
    void twoStepPackage_data();
    void twoStepPackage();
    void twoStepPackageOnAFullDevice();
    void twoStepPackageWhereALinkStands_data();
    void twoStepPackageWhereALinkStands();
    void endOfDownloadMovesTheUpdate_data();
    void endOfDownloadMovesTheUpdate();
    void supersededReplyEndsNothing();

    // Copy onto the device
    void copyProgress();
    void resumedCopy_data();
    void resumedCopy();
    void installedFileKeptWhenShortOfSpace();
    void resumeWithInstalledVersionStartsOver();
    void copyKeepsOneVersionWhole_data();
    void copyKeepsOneVersionWhole();
    void copyReadBack_data();
    void copyReadBack();
    void damagedDownloadFetchedAgain_data();
    void damagedDownloadFetchedAgain();
    void deviceCheckedBeforeCopy_data();
    void deviceCheckedBeforeCopy();
    void copyHoldsTheWorkflow();
    void freeSpaceLimit_data();
    void freeSpaceLimit();
    void staleDownloadedSize_data();
    void staleDownloadedSize();
    void roomMeasuredAgainAfterTheCheck();
    void unreadableDownloadFailsTheCopy_data();
    void unreadableDownloadFailsTheCopy();
    void somethingInTheWay_data();
    void somethingInTheWay();
    void deviceReplacedDuringCopy_data();
    void deviceReplacedDuringCopy();
    void refusalSpendsTheDownloadCheck();
    void leftoverPartialCopies_data();
    void leftoverPartialCopies();
    void updateCompletedOnTheDeviceDetected_data();
    void updateCompletedOnTheDeviceDetected();
    void letterCaseOnExfat_data();
    void letterCaseOnExfat();
    void deviceLostDuringCopy_data();
    void deviceLostDuringCopy();
    void deviceFullDuringCopy();
    void slowCardPacing_data();
    void slowCardPacing();
    void pacingNeverPastTheDeadline_data();
    void pacingNeverPastTheDeadline();
    void pacedCopyStartsOver();
    void pacingEstimate();
    void pacingEndsWithPauseOfZero();

    // The next item and the end of an update
    void selectNextResource_data();
    void selectNextResource();
    void finishUpdate_data();
    void finishUpdate();

    // The certificate
    void certificate_data();
    void certificate();
    void certificateFileCannotBeOpened();
    void certificateFaults_data();
    void certificateFaults();
    void secondCertificatePressWaitsForTheFirst();

private:
    const StandinResource &offered(const QString &name, const QString &type) const;
    void offer(Resource *resource, const QString &type = QStringLiteral("p"));
    void useLocalDownload(Resource *resource, const QByteArray &content);
    QString wholeFilePath(const QString &name, const QString &type = QStringLiteral("p")) const;
    QString partPath(const QString &name, int part,
                     const QString &type = QStringLiteral("p")) const;
    void loadSettings(int transferTimeoutSeconds);
    void spoil(StandinMisbehaviour::Kind kind, const QString &target, qint64 bytes = -1,
               bool contentLength = true);
    void download(void (DownloadManager::*operation)(), int timeoutMs = 5000);
    QStringList downloadPaths() const;
    Message lastMessage() const;
    void writeIdentity(const QString &root);
    void replaceDevice(Replacement how);
    QStringList deviceListingAfterReplacement(Replacement how) const;
    bool mountTmpfs(const QString &size);
    void useDevice(const QString &root);
    QStringList deviceListing() const;
    void verifyFetchedAgain();
    void copy(void (DownloadManager::*operation)());

    QString rootPath;
    QString workPath;
    QString devicePath;
    // The small device lies one folder below the mount: a tmpfs whose root
    // held a device would be found by the detection of tests running beside
    // this one, which look at every mounted volume.
    QString tmpfsMountPoint;
    QString tmpfsPath;
    TmpfsMount tmpfs;
    testsupport::ExfatMount exfat;
    std::unique_ptr<StandinServer> server;
    QList<Message> messages;
    QList<int> progress;
    int figures = 0;
    int statsShown = 0;
    QList<float> figureStarts;
    QStringList captions;
    QList<Report> reports;
    int redetections = 0;
    int updateStatusShown = 0;
    int certificateSavedShown = 0;
    QList<int> pauses;
    qint64 fakeSinceDetection = 0;
    // When above 0, the next part is asked for only that long after the
    // part before ended, once.
    int waitBeforeNextPartMs = 0;
    std::function<void()> afterProgress;
    std::function<void(const QString &)> afterCaption;
};

TestDownloads::TestDownloads(const testsupport::TemporaryHome &folders)
    : rootPath(folders.root())
    , workPath(folders.home() + QStringLiteral("/kestrane"))
    , devicePath(folders.device())
    , tmpfsMountPoint(folders.root() + QStringLiteral("/small"))
    , tmpfsPath(tmpfsMountPoint + QStringLiteral("/device"))
{
}

void TestDownloads::initTestCase()
{
    QString error;
    server = testsupport::startStandin(scenarioName, rootPath, &error);
    QVERIFY2(server, qPrintable(error));

    QVERIFY(QDir().mkpath(workPath));
    QVERIFY(QDir().mkpath(tmpfsPath));
    loadSettings(60);
    dataDirectory = workPath;

    createObjectsBelowWebServices(workPath);

    connect(messagesManager, &MessagesManager::messageShown, this,
            [this](const QString &text, int kind, bool left, bool) {
                messages.append({ text, kind, left });
            });
    connect(messagesManager, &MessagesManager::messageSent, this,
            [this](const QString &text, int kind, bool left) {
                messages.append({ text, kind, left });
            });
    // What the workflow does when a download ends: one request less, and
    // the next part when one is due; that one maybe later, as the workflow
    // waits for a web-service reply first, the download held meanwhile.
    connect(downloadManager, &DownloadManager::requestEnded, this, [this] {
        const bool nextPart = session.phase == PhaseUpdate && session.step == UpdateNextPart;
        if (nextPart && waitBeforeNextPartMs > 0) {
            QTimer::singleShot(std::exchange(waitBeforeNextPartMs, 0), this, [] {
                --session.pendingRequest;
                downloadManager->continueWithNextPart();
            });
            return;
        }
        --session.pendingRequest;
        if (nextPart)
            downloadManager->continueWithNextPart();
    });
    connect(downloadManager, &DownloadManager::progressChanged, this, [this](int value) {
        progress.append(value);
        if (afterProgress)
            afterProgress();
    });
    connect(downloadManager, &DownloadManager::transferProgressChanged, this,
            [this](const QString &caption, qint64, float start, float, qint64) {
                // The figures of a transfer, not of the checks beside it.
                const bool checking = !captions.isEmpty()
                    && captions.last().startsWith(QStringLiteral("Vérification"));
                if (caption.isEmpty() && !checking) {
                    ++figures;
                    figureStarts.append(start);
                } else if (!caption.isEmpty()) {
                    captions.append(caption);
                    if (afterCaption)
                        afterCaption(caption);
                }
            });
    connect(downloadManager, &DownloadManager::downloadStarted, this, [this] { ++statsShown; });
    connect(downloadManager, &DownloadManager::buildInstalled, this,
            [this](int device, int program, int map) {
                reports.append({ device, program, map });
            });
    connect(downloadManager, &DownloadManager::programAwaitsRestart, this,
            [this] { ++redetections; });
    connect(downloadManager, &DownloadManager::updateStatusChanged, this,
            [this] { ++updateStatusShown; });
    connect(downloadManager, &DownloadManager::certificateAlreadySaved, this,
            [this] { ++certificateSavedShown; });
    downloadManager->sleepFunction = [this](int milliseconds) { pauses.append(milliseconds); };
    downloadManager->timeSinceDetection = [this] { return fakeSinceDetection; };
}

void TestDownloads::init()
{
    QDir(devicePath).removeRecursively();
    QDir(workPath).removeRecursively();
    QVERIFY(QDir().mkpath(workPath));
    writeIdentity(devicePath);
    deviceLumo->rootPath = devicePath;
    // As the detection read them from identityLine.
    deviceLumo->iccid = QStringLiteral("9100");
    deviceLumo->imei = QStringLiteral("100");
    deviceLumo->status = QStringLiteral("r");
    deviceLumo->build = 230017;
    deviceLumo->deviceId = 10;
    deviceLumo->sdcardSlow = false;
    deviceLumo->certificateState = CertificateNothing;
    for (Resource *resource : { programResource, mapResource, kxmResource }) {
        resource->resetDownloadState();
        resource->downloadedSize = 0;
        resource->buildNumber = 0;
    }
    session.moveTo(PhaseUpdate, UpdateSelect);
    session.pendingRequest = 0;
    session.pendingUpdates = 0;
    server->clearMisbehaviours();
    // Answers an earlier test held go to whoever still waits for them.
    server->releaseHeldAnswers();
    server->clearRequests();
    messages.clear();
    progress.clear();
    figures = 0;
    statsShown = 0;
    figureStarts.clear();
    captions.clear();
    reports.clear();
    redetections = 0;
    updateStatusShown = 0;
    certificateSavedShown = 0;
    pauses.clear();
    fakeSinceDetection = 0;
    waitBeforeNextPartMs = 0;
    afterProgress = nullptr;
    afterCaption = nullptr;
    downloadManager->retryMode = RetryNothing;
}

void TestDownloads::cleanup()
{
    afterProgress = nullptr;
    afterCaption = nullptr;
    downloadManager->beforeDeviceCheck = nullptr;
    loadSettings(60);
    tmpfs.unmount();
    exfat.unmount();
}

const StandinResource &TestDownloads::offered(const QString &name, const QString &type) const
{
    for (const StandinResource &resource : server->services().scenario().resources) {
        if (resource.name == name && resource.type == type)
            return resource;
    }
    qFatal("no resource %s", qPrintable(name));
}

// The resource as the server describes it, with its local files named as
// a detection names them.
void TestDownloads::offer(Resource *resource, const QString &type)
{
    const StandinResource &file = offered(resource->name, type);
    resource->fileName = file.fileName();
    resource->size = file.content.size();
    resource->partSize = file.partSize();
    resource->location = file.location();
    resource->hostUrl = server->baseUrl() + file.hostPath();
    resource->url = resource->hostUrl + QLatin1Char('/')
        + (resource->partSize > 0 ? resource->location : resource->fileName);
    resource->md5 = file.md5();
    resource->buildNumber = file.fields.value(QStringLiteral("build_number")).toInt();
    resource->downloadFile.setFileName(workPath + QLatin1Char('/') + resource->fileName);
    const QString folder = resource->name == QLatin1String("geo_map")
        ? devicePath + QStringLiteral("/maps")
        : devicePath;
    resource->deviceTarget.setFileName(folder + QLatin1Char('/') + resource->fileName);
    resource->partialCopy.setFileName(Resource::partialCopyName(resource->deviceTarget.fileName()));
    downloadManager->currentResource = resource;
}

// A download already in the work directory, of this content, just found
// right by its digest as at the end of a download.
void TestDownloads::useLocalDownload(Resource *resource, const QByteArray &content)
{
    offer(resource);
    resource->size = content.size();
    resource->md5 = md5Of(content);
    QVERIFY(writeFile(resource->downloadFile.fileName(), content));
    resource->downloadedSize = content.size();
    QCOMPARE(resource->checkDownload(), Resource::DigestMatches);
}

QString TestDownloads::wholeFilePath(const QString &name, const QString &type) const
{
    return offered(name, type).wholePath();
}

QString TestDownloads::partPath(const QString &name, int part, const QString &type) const
{
    return DownloadManager::partAddress(offered(name, type).partsPath(), part);
}

// The manager's settings, in a folder of their own that no test empties.
void TestDownloads::loadSettings(int transferTimeoutSeconds)
{
    const QString folder = rootPath + QStringLiteral("/settings");
    QVERIFY(writeFile(folder + QStringLiteral("/services.ini"),
                      "web_service_host=" + server->hostAndPort().toUtf8()
                          + "\ndrive_roots=" + devicePath.toUtf8() + "," + tmpfsPath.toUtf8()
                          + "\ntransfer_timeout_seconds="
                          + QByteArray::number(transferTimeoutSeconds) + "\n"));
    ServiceSettings::load(folder);
}

// The next answer for the target goes wrong. bytes: what a cut sends, or
// what a short or long body lacks or has too many.
void TestDownloads::spoil(StandinMisbehaviour::Kind kind, const QString &target, qint64 bytes,
                          bool contentLength)
{
    StandinMisbehaviour misbehaviour = StandinMisbehaviour::ofKind(kind, target);
    misbehaviour.times = 1;
    misbehaviour.contentLength = contentLength;
    if (kind == StandinMisbehaviour::CutConnection)
        misbehaviour.cutAfter = bytes;
    else if (bytes >= 0)
        misbehaviour.bodyBytes = bytes;
    server->misbehave(misbehaviour);
}

// Runs a download operation to its end, parts included.
void TestDownloads::download(void (DownloadManager::*operation)(), int timeoutMs)
{
    (downloadManager->*operation)();
    QTRY_COMPARE_WITH_TIMEOUT(session.pendingRequest, 0, timeoutMs);
}

void TestDownloads::copy(void (DownloadManager::*operation)())
{
    (downloadManager->*operation)();
    QCOMPARE(session.pendingRequest, 0);
}

QStringList TestDownloads::downloadPaths() const
{
    QStringList paths;
    for (const StandinRequest &request : server->requests())
        paths.append(request.path);
    return paths;
}

Message TestDownloads::lastMessage() const
{
    return messages.isEmpty() ? Message() : messages.last();
}

void TestDownloads::writeIdentity(const QString &root)
{
    QVERIFY(writeFile(root + QStringLiteral("/lumo/lumo.vx"), identityLine));
}

void TestDownloads::replaceDevice(Replacement how)
{
    if (how == Replacement::OtherIdentity) {
        QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"), otherIdentityLine));
        return;
    }
    QVERIFY(QDir(devicePath).removeRecursively());
    QVERIFY(QDir().mkpath(devicePath));
    if (how == Replacement::AnotherDevice) {
        QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"), otherIdentityLine));
        QVERIFY(writeFile(devicePath + QLatin1Char('/') + installedMapName, otherDeviceMap));
    }
}

QStringList TestDownloads::deviceListingAfterReplacement(Replacement how) const
{
    if (how == Replacement::AnotherDevice)
        return { QStringLiteral("%1 %2").arg(installedMapName).arg(otherDeviceMap.size()) };
    return {};
}

bool TestDownloads::mountTmpfs(const QString &size)
{
    return tmpfs.mount(tmpfsMountPoint, size) && QDir().mkpath(tmpfsPath);
}

// The device at another root, with the current map's target named there.
void TestDownloads::useDevice(const QString &root)
{
    deviceLumo->rootPath = root;
    mapResource->deviceTarget.setFileName(root + QStringLiteral("/maps/carte-230101-fr.bin"));
    mapResource->partialCopy.setFileName(
        Resource::partialCopyName(mapResource->deviceTarget.fileName()));
}

// The map's download was checked before its copy and found damaged: it is
// deleted and fetched again.
void TestDownloads::verifyFetchedAgain()
{
    QCOMPARE(session.phase, int(PhaseUpdate));
    QCOMPARE(session.step, int(UpdateDownload));
    QCOMPARE(mapResource->updateStatus, int(StatusResumeDownload));
    QVERIFY(!QFile::exists(mapResource->downloadFile.fileName()));
    QCOMPARE(mapResource->downloadedSize, 0);
    QCOMPARE(captions, QStringList { QStringLiteral("Vérification du fichier téléchargé") });
}

QStringList TestDownloads::deviceListing() const
{
    return testsupport::deviceListing(devicePath);
}

// ---- Downloads ----

void TestDownloads::partAddress_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("address");

    QTest::newRow("0") << 0 << "http://h/loc/part00";
    QTest::newRow("9") << 9 << "http://h/loc/part09";
    QTest::newRow("10") << 10 << "http://h/loc/part10";
    QTest::newRow("99") << 99 << "http://h/loc/part99";
    QTest::newRow("123") << 123 << "http://h/loc/part123";
}

void TestDownloads::partAddress()
{
    QFETCH(int, part);
    QFETCH(QString, address);
    QCOMPARE(DownloadManager::partAddress(QStringLiteral("http://h/loc"), part), address);
}

void TestDownloads::downloadInParts()
{
    offer(programResource);
    download(&DownloadManager::startDownload);

    QCOMPARE(downloadManager->partCount, 11);
    QStringList expected;
    for (int part = 0; part <= 10; ++part)
        expected.append(partPath(QStringLiteral("program"), part));
    QCOMPARE(downloadPaths(), expected);
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(programResource->downloadFile.fileName()),
             offered(QStringLiteral("program"), QStringLiteral("p")).content);
    QCOMPARE(programResource->downloadedSize, Q_INT64_C(1000001));
    QCOMPARE(programResource->transferState, 2);
    // The figures come once a whole part is stored, and stay up from one
    // part to the next.
    QVERIFY(figures > 0);
    QCOMPARE(statsShown, 1);
    QCOMPARE(progress.first(), 0);
    QVERIFY(std::is_sorted(progress.cbegin(), progress.cend()));
    // "r1004" before each part after the first wipes an old corruption notice.
    int wipes = 0;
    for (const Message &message : messages)
        wipes += message.text == QLatin1String("r1004") ? 1 : 0;
    QCOMPARE(wipes, 10);
}

void TestDownloads::resumeInParts_data()
{
    QTest::addColumn<qint64>("onDisk");
    QTest::addColumn<int>("firstPart");
    // Where the transfer figures start: the share already downloaded.
    QTest::addColumn<float>("startPercent");

    QTest::newRow("300000 bytes: part 03, appended") << Q_INT64_C(300000) << 3 << 30.0f;
    QTest::newRow("250000 bytes: again from part 00") << Q_INT64_C(250000) << 0 << 0.0f;
    QTest::newRow("nothing on disk") << Q_INT64_C(0) << 0 << 0.0f;
    QTest::newRow("more than the file: again from part 00") << Q_INT64_C(1100000) << 0 << 0.0f;
}

void TestDownloads::resumeInParts()
{
    QFETCH(qint64, onDisk);
    QFETCH(int, firstPart);
    QFETCH(float, startPercent);

    offer(programResource);
    const QByteArray content = offered(QStringLiteral("program"), QStringLiteral("p")).content;
    QByteArray present = content.left(onDisk);
    present.append(QByteArray(onDisk - present.size(), 'x'));
    if (onDisk > 0)
        QVERIFY(writeFile(programResource->downloadFile.fileName(), present));
    programResource->downloadedSize = onDisk;
    download(&DownloadManager::resumeDownload);

    QCOMPARE(downloadPaths().first(), partPath(QStringLiteral("program"), firstPart));
    QCOMPARE(downloadPaths().size(), 11 - firstPart);
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(programResource->downloadFile.fileName()), content);
    QVERIFY2(qAbs(figureStarts.value(0) - startPercent) < 0.01f,
             qPrintable(QString::number(figureStarts.value(0))));
}

void TestDownloads::wholeFileStartsOver()
{
    offer(mapResource);
    QVERIFY(writeFile(mapResource->downloadFile.fileName(), "partial"));
    mapResource->downloadedSize = 7;
    download(&DownloadManager::resumeDownload);
    QCOMPARE(downloadPaths(), QStringList { wholeFilePath(QStringLiteral("geo_map")) });
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(mapResource->downloadFile.fileName()),
             offered(QStringLiteral("geo_map"), QStringLiteral("p")).content);
}

void TestDownloads::networkErrorKeepsReceivedParts()
{
    offer(programResource);
    spoil(StandinMisbehaviour::CutConnection, partPath(QStringLiteral("program"), 10));
    download(&DownloadManager::startDownload);

    QCOMPARE(session.step, int(UpdateError));
    QCOMPARE(programResource->updateStatus, int(StatusResumeDownload));
    QCOMPARE(programResource->transferState, 0);
    const Message failure = lastMessage();
    QVERIFY2(failure.text.startsWith(QStringLiteral("Erreur fatale durant le téléchargement:\n ")),
             qPrintable(failure.text));
    QVERIFY(failure.text.endsWith(
        QStringLiteral("Appuyez sur continuer pour redémarrer le téléchargement\nVous pouvez "
                       "quittez l'application pour effectuer la mise à jour ultérieurement\n")));
    QCOMPARE(failure.kind, int(MessageInfo));
    const QByteArray content = offered(QStringLiteral("program"), QStringLiteral("p")).content;
    QCOMPARE(readFile(programResource->downloadFile.fileName()), content.left(1000000));

    // The next attempt asks for the missing part only.
    server->clearRequests();
    download(&DownloadManager::resumeDownload);
    QCOMPARE(downloadPaths(), QStringList { partPath(QStringLiteral("program"), 10) });
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(programResource->downloadFile.fileName()), content);
}

void TestDownloads::partOfWrongLength_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("part");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("contentLength");

    const int shortBody = StandinMisbehaviour::ShortBody;
    const int longBody = StandinMisbehaviour::LongBody;
    const int cut = StandinMisbehaviour::CutConnection;
    QTest::newRow("short first part") << shortBody << 0 << Q_INT64_C(50000) << true;
    QTest::newRow("long middle part") << longBody << 4 << Q_INT64_C(100) << true;
    QTest::newRow("last part one byte long") << longBody << 10 << Q_INT64_C(1) << true;
    QTest::newRow("last part one byte short") << shortBody << 10 << Q_INT64_C(1) << true;
    QTest::newRow("empty part") << shortBody << 3 << Q_INT64_C(100000) << true;
    QTest::newRow("cut without a length: no error, a short part")
        << cut << 5 << Q_INT64_C(5000) << false;
    QTest::newRow("long part without a length") << longBody << 6 << Q_INT64_C(30) << false;
}

// A part that is not exactly its length is never appended: the file keeps
// whole parts only, and the next attempt asks for that part again.
void TestDownloads::partOfWrongLength()
{
    QFETCH(int, kind);
    QFETCH(int, part);
    QFETCH(qint64, bytes);
    QFETCH(bool, contentLength);

    offer(programResource);
    spoil(StandinMisbehaviour::Kind(kind), partPath("program", part), bytes, contentLength);
    download(&DownloadManager::startDownload);

    QCOMPARE(session.step, int(UpdateError));
    QVERIFY2(
        lastMessage().text.startsWith(QStringLiteral("Erreur fatale durant le téléchargement")),
        qPrintable(lastMessage().text));
    QCOMPARE(programResource->updateStatus, int(StatusResumeDownload));
    const QByteArray content = offered(QStringLiteral("program"), QStringLiteral("p")).content;
    QCOMPARE(readFile(programResource->downloadFile.fileName()), content.left(part * 100000));

    server->clearRequests();
    download(&DownloadManager::resumeDownload);
    QCOMPARE(downloadPaths().first(), partPath(QStringLiteral("program"), part));
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(programResource->downloadFile.fileName()), content);
}

void TestDownloads::overrunStartsOver()
{
    offer(programResource);
    QVERIFY(writeFile(programResource->downloadFile.fileName(), QByteArray(1100000, 'o')));
    programResource->downloadedSize = 1100000;
    downloadManager->partMode = true;
    downloadManager->partCount = 11;
    download(&DownloadManager::continueWithNextPart);

    QCOMPARE(messages.first().text,
             QStringLiteral("1004 - Le fichier de téléchargement est corrompu, il est nécessaire "
                            "de redémarrer le téléchargement"));
    QCOMPARE(messages.first().kind, int(MessageInfo));
    QCOMPARE(downloadPaths().first(), partPath(QStringLiteral("program"), 0));
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(programResource->downloadFile.fileName()),
             offered(QStringLiteral("program"), QStringLiteral("p")).content);
}

void TestDownloads::wholeFileFaults_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<bool>("contentLength");
    QTest::addColumn<QString>("message");
    // The local file afterwards: "empty", "start" (a beginning of the file,
    // at most all of it) or "spoilt" (the file's length, other bytes).
    QTest::addColumn<QString>("local");

    const QString fatal = QStringLiteral("Erreur fatale durant le téléchargement:\n ");
    // The reason says what was wrong with the file received.
    const QString corrupt = QStringLiteral("Le fichier téléchargé présente des erreurs:\n");
    const QString digest = corrupt
        + QStringLiteral("l'empreinte MD5 du fichier reçu ne correspond pas à celle annoncée par "
                         "le serveur\n");
    const QString shorter
        = corrupt + QStringLiteral("le fichier reçu compte %1 octets au lieu de 500000\n");
    QTest::newRow("wrong digest") << int(StandinMisbehaviour::WrongDigest) << Q_INT64_C(-1) << true
                                  << digest << "spoilt";
    QTest::newRow("HTTP error status")
        << int(StandinMisbehaviour::HttpStatus) << Q_INT64_C(-1) << true << fatal << "empty";
    QTest::newRow("cut connection")
        << int(StandinMisbehaviour::CutConnection) << Q_INT64_C(5000) << true << fatal << "start";
    QTest::newRow("cut without a length")
        << int(StandinMisbehaviour::CutConnection) << Q_INT64_C(5000) << false << shorter.arg(5000)
        << "start";
    QTest::newRow("short body") << int(StandinMisbehaviour::ShortBody) << Q_INT64_C(1000) << true
                                << shorter.arg(499000) << "start";
    QTest::newRow("long body") << int(StandinMisbehaviour::LongBody) << Q_INT64_C(1) << true
                               << fatal << "start";
    QTest::newRow("long body without a length")
        << int(StandinMisbehaviour::LongBody) << Q_INT64_C(70000) << false << fatal << "start";
}

// A whole file that is not the server's file is never taken for it, and
// nothing beyond the file's size nor any error page is written; the next
// attempt fetches it again from its start.
void TestDownloads::wholeFileFaults()
{
    QFETCH(int, kind);
    QFETCH(qint64, bytes);
    QFETCH(bool, contentLength);
    QFETCH(QString, message);
    QFETCH(QString, local);

    offer(mapResource);
    spoil(StandinMisbehaviour::Kind(kind), wholeFilePath("geo_map"), bytes, contentLength);
    download(&DownloadManager::startDownload);

    QCOMPARE(session.step, int(UpdateError));
    QVERIFY2(lastMessage().text.startsWith(message), qPrintable(lastMessage().text));
    QCOMPARE(mapResource->updateStatus, int(StatusResumeDownload));
    QCOMPARE(mapResource->transferState, 0);
    const QByteArray received = readFile(mapResource->downloadFile.fileName());
    const QByteArray content = offered(QStringLiteral("geo_map"), QStringLiteral("p")).content;
    if (local == QLatin1String("empty")) {
        QVERIFY(received.isEmpty());
    } else if (local == QLatin1String("start")) {
        QVERIFY(received.size() <= content.size());
        QVERIFY(content.startsWith(received));
    } else {
        QCOMPARE(received.size(), content.size());
        QVERIFY(received != content);
    }

    download(&DownloadManager::resumeDownload);
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(mapResource->downloadFile.fileName()), content);
}

// A server that takes the request and sends nothing more, or less than a
// kilobyte a second over the transfer timeout: the download ends as a
// network error once that time has passed, with the parts received kept.
// The floor runs across the parts and the waits for their answers, from the
// download's first byte on.
void TestDownloads::silentOrTricklingServerTimesOut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<StandinMisbehaviour>>("misbehaviours");
    QTest::addColumn<int>("timeoutSeconds");
    // How long the workflow takes, once part 00 has ended, before it asks
    // for part 01.
    QTest::addColumn<int>("waitBeforePart01Ms");
    // The reason given, the second line of the message.
    QTest::addColumn<QString>("reason");
    // The parts kept; -1 when not known in advance: a whole number of parts,
    // or a beginning of a whole file.
    QTest::addColumn<int>("keptParts");

    const QString program = QStringLiteral("program");
    const QString map = QStringLiteral("geo_map");
    const QString p = QStringLiteral("p");
    // The map in parts of 1000 bytes.
    const QString small = QStringLiteral("s");
    const QString silent = QStringLiteral("aucune donnée reçue pendant %1 s");
    const QString slow
        = QStringLiteral("le serveur envoie moins d'un kilo-octet par seconde en moyenne sur %1 s");
    const auto noAnswer
        = [](const QString &target) { return fault(StandinMisbehaviour::NoAnswer, target); };
    using Faults = QList<StandinMisbehaviour>;
    QTest::newRow("part 05, silent") << program << p << Faults { noAnswer(partPath(program, 5)) }
                                     << 1 << 0 << silent.arg(1) << 5;
    QTest::newRow("whole map, silent")
        << map << p << Faults { noAnswer(wholeFilePath(map)) } << 1 << 0 << silent.arg(1) << -1;
    // Part 00 comes at once; part 01 would come 3 s after it is asked for,
    // past the timeout of 2 s.
    QTest::newRow("part 01 answered after 3 s")
        << program << p
        << Faults { late(fault(StandinMisbehaviour::Delay, partPath(program, 1)), 3000) } << 2 << 0
        << silent.arg(2) << 1;
    // Five parts at once, then a trickle.
    QTest::newRow("part 05, trickling")
        << program << p << Faults { trickle(partPath(program, 5)) } << 1 << 0 << slow.arg(1) << 5;
    QTest::newRow("whole map, trickling")
        << map << p << Faults { trickle(wholeFilePath(map)) } << 1 << 0 << slow.arg(1) << -1;
    // 700 bytes a second: 1400 in each span, more than a kilobyte.
    QTest::newRow("part 05, a kilobyte per span, below a kilobyte a second")
        << program << p << Faults { trickle(partPath(program, 5), 70) } << 2 << 0 << slow.arg(2)
        << 5;
    // Each part comes at once 1.5 s after it is asked for: a span of 2 s
    // holds two parts at most, 2000 bytes. No answer waits for the timeout.
    QTest::newRow("parts of 1000 bytes, each answered after 1.5 s")
        << map << small
        << Faults { everyAnswerLate(offered(map, small).partsPath() + QStringLiteral("/*"), 1500) }
        << 2 << 0 << slow.arg(2) << -1;
    // Part 00 trickles in over a second, then part 01 is not answered: the
    // span that began at the first byte ends before the timeout would.
    QTest::newRow("a slow part, then a server that sends nothing")
        << map << small
        << Faults { trickle(partPath(map, 0, small), 100, 100), noAnswer(partPath(map, 1, small)) }
        << 2 << 0 << slow.arg(2) << 1;
    // The span of 2 s that began with part 00 ends while part 01 is not yet
    // asked for, with 1000 bytes: it is judged as part 01 is asked for,
    // whatever part 01 then brings.
    QTest::newRow("a span that ended before the next part was asked for")
        << map << small << Faults {} << 2 << 2500 << slow.arg(2) << 1;
}

void TestDownloads::silentOrTricklingServerTimesOut()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QList<StandinMisbehaviour>, misbehaviours);
    QFETCH(int, timeoutSeconds);
    QFETCH(int, waitBeforePart01Ms);
    QFETCH(QString, reason);
    QFETCH(int, keptParts);

    loadSettings(timeoutSeconds);
    Resource *resource = Resource::named(name);
    offer(resource, type);
    for (const StandinMisbehaviour &misbehaviour : misbehaviours)
        server->misbehave(misbehaviour);
    waitBeforeNextPartMs = waitBeforePart01Ms;
    download(&DownloadManager::startDownload, 30000);

    QCOMPARE(session.step, int(UpdateError));
    QCOMPARE(lastMessage().text,
             QStringLiteral("Erreur fatale durant le téléchargement:\n %1\nAppuyez sur continuer "
                            "pour redémarrer le téléchargement\nVous pouvez quittez "
                            "l'application pour effectuer la mise à jour ultérieurement\n")
                 .arg(reason));
    QCOMPARE(resource->updateStatus, int(StatusResumeDownload));
    // Whole parts only; of a whole file, what came (the next attempt starts over).
    const QByteArray content = offered(name, type).content;
    const QByteArray kept = readFile(resource->downloadFile.fileName());
    QVERIFY(content.startsWith(kept));
    const qint64 partSize = resource->partSize;
    if (partSize > 0)
        QCOMPARE(kept.size() % partSize, 0);
    if (keptParts >= 0)
        QCOMPARE(kept.size(), keptParts * partSize);

    // The next attempt asks for the first part missing, or the whole file again.
    server->clearMisbehaviours();
    server->clearRequests();
    download(&DownloadManager::resumeDownload);
    const QString firstAsked
        = partSize > 0 ? partPath(name, int(kept.size() / partSize), type) : wholeFilePath(name);
    QCOMPARE(downloadPaths().value(0), firstAsked);
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(resource->downloadFile.fileName()), content);
}

void TestDownloads::steadyDownloadOutlastsRateSpans_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<StandinMisbehaviour>>("misbehaviours");
    QTest::addColumn<int>("timeoutSeconds");

    using Faults = QList<StandinMisbehaviour>;
    const QString name = QStringLiteral("kxm");
    const QString x = QStringLiteral("x");
    const QString map = QStringLiteral("geo_map");
    // The map in parts of 1000 bytes.
    const QString small = QStringLiteral("s");
    const auto answeredAfter = [this, map, small](int part, int delayMs) {
        return late(fault(StandinMisbehaviour::Delay, partPath(map, part, small)), delayMs);
    };
    QTest::newRow("part 01 of the manager, 4 s")
        << name << x << Faults { trickle(partPath(name, 1, x), 500, 100) } << 1;
    QTest::newRow("the whole manager, 6 s")
        << name << "p" << Faults { trickle(wholeFilePath(name, QStringLiteral("p")), 500, 100) }
        << 1;
    // 20000 bytes every 1.5 s, the waits between the parts included: each
    // answer comes well within the timeout of 2 s.
    QTest::newRow("parts answered after 1.5 s each")
        << name << x
        << Faults { everyAnswerLate(offered(name, x).partsPath() + QStringLiteral("/*"), 1500) }
        << 2;
    // The wait for the first byte is the timeout's, not the floor's: counted
    // from the request, the first span of 4 s would bring 3000 bytes at most.
    QTest::newRow("first answer after 2.8 s, then 2.5 kB/s, 11 s")
        << name << x << Faults { late(trickle(partPath(name, 0, x), 250, 100), 2800) } << 4;
    // Parts 00 to 02 come in the first 1.2 s, part 03 only after the first
    // span of 2 s, then the rest at once: that span holds 3000 bytes with
    // the first part's, 2000 without.
    QTest::newRow("the first part counts in the first span")
        << map << small
        << Faults { answeredAfter(1, 600), answeredAfter(2, 600), answeredAfter(3, 1200) } << 2;
    // Part 00 comes at 700 bytes a second from 0.15 s to 1.5 s, then the
    // other parts at once, before the first span of 2 s ends: a second into
    // the span, it had brought less than a kilobyte.
    QTest::newRow("a slow first second made up within the span")
        << map << small << Faults { trickle(partPath(map, 0, small), 100, 150) } << 2;
}

// A healthy download that lasts several spans of the transfer timeout
// completes: the floor is measured span by span, each over its whole
// length. At 5 kB/s, five times the floor, what arrives between two reports
// of progress is less than a span asks for. Each part is asked for once.
void TestDownloads::steadyDownloadOutlastsRateSpans()
{
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(QList<StandinMisbehaviour>, misbehaviours);
    QFETCH(int, timeoutSeconds);

    loadSettings(timeoutSeconds);
    Resource *resource = Resource::named(name);
    offer(resource, type);
    for (const StandinMisbehaviour &misbehaviour : misbehaviours)
        server->misbehave(misbehaviour);
    download(&DownloadManager::startDownload, 60000);

    QCOMPARE(session.step, int(resource == kxmResource ? UpdateLaunchManager : UpdateCopy));
    QCOMPARE(readFile(resource->downloadFile.fileName()), offered(name, type).content);
    QStringList everyPart;
    for (int part = 0; part < downloadManager->partCount; ++part)
        everyPart.append(partPath(name, part, type));
    QCOMPARE(downloadPaths(),
             resource->partSize > 0 ? everyPart : QStringList { wholeFilePath(name, type) });
}

// The last part has come whole while its last block is still being stored
// (a slow disk, a busy window) past the end of the floor's span: the
// download is complete, and a complete reply is not judged by the floor.
void TestDownloads::replyArrivedWholeIsNotJudged()
{
    loadSettings(2);
    offer(mapResource, QStringLiteral("s"));
    const QByteArray content = offered(QStringLiteral("geo_map"), QStringLiteral("s")).content;
    // Parts 00 to 06 from an earlier attempt.
    QVERIFY(writeFile(mapResource->downloadFile.fileName(), content.left(7000)));
    // Part 07 in two halves 300 ms apart: the first begins the span.
    server->misbehave(
        trickle(partPath(QStringLiteral("geo_map"), 7, QStringLiteral("s")), 500, 300));
    bool stalled = false;
    afterProgress = [this, &stalled] {
        if (progress.last() == 100 && !std::exchange(stalled, true))
            sleepMs(2500);
    };
    download(&DownloadManager::resumeDownload, 10000);

    QVERIFY(stalled);
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(mapResource->downloadFile.fileName()), content);
}

void TestDownloads::managerDownloadIsVerified_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("spoilt");
    QTest::addColumn<int>("step");

    QTest::newRow("whole") << "p" << false << int(UpdateLaunchManager);
    QTest::newRow("whole, wrong digest") << "p" << true << int(UpdateError);
    QTest::newRow("in parts") << "x" << false << int(UpdateLaunchManager);
    QTest::newRow("in parts, wrong digest") << "x" << true << int(UpdateError);
}

// The manager's own download is started only with the server's digest,
// whole or in parts; it is never copied onto the device.
void TestDownloads::managerDownloadIsVerified()
{
    QFETCH(QString, type);
    QFETCH(bool, spoilt);
    QFETCH(int, step);

    offer(kxmResource, type);
    if (spoilt)
        spoil(StandinMisbehaviour::WrongDigest,
              type == QLatin1String("p") ? wholeFilePath("kxm", type) : partPath("kxm", 1, type));
    download(&DownloadManager::startDownload);
    QCOMPARE(session.step, step);
    QCOMPARE(kxmResource->transferState, spoilt ? 0 : 2);
    QCOMPARE(QFile::exists(kxmResource->deviceTarget.fileName()), false);
}

void TestDownloads::localDiskFull_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("in parts") << "program";
    QTest::newRow("whole") << "geo_map";
}

// Received data that cannot be stored fails the download; in parts, the
// local file keeps whole parts only.
void TestDownloads::localDiskFull()
{
    QFETCH(QString, name);

    if (!mountTmpfs(QStringLiteral("256k")))
        QSKIP("needs a tmpfs mount (root)");
    Resource *resource = Resource::named(name);
    offer(resource);
    resource->downloadFile.setFileName(tmpfsPath + QLatin1Char('/') + resource->fileName);
    download(&DownloadManager::startDownload);

    QCOMPARE(session.step, int(UpdateError));
    QCOMPARE(lastMessage().text,
             QStringLiteral("Erreur fatale durant le téléchargement:\n le fichier ne peut pas "
                            "être écrit sur votre ordinateur\nAppuyez sur continuer pour "
                            "redémarrer le téléchargement\nVous pouvez quittez l'application "
                            "pour effectuer la mise à jour ultérieurement\n"));
    QCOMPARE(resource->updateStatus, int(StatusResumeDownload));
    const QByteArray kept = readFile(resource->downloadFile.fileName());
    const QByteArray content = offered(name, QStringLiteral("p")).content;
    QVERIFY(content.startsWith(kept));
    if (resource->partSize > 0)
        QCOMPARE(kept.size() % resource->partSize, 0);
}

void TestDownloads::unknownSizeShowsNoFigures()
{
    offer(mapResource);
    mapResource->size = 0;
    download(&DownloadManager::startDownload);
    QCOMPARE(session.step, int(UpdateCopy));
    QVERIFY(!progress.isEmpty());
    QVERIFY(std::all_of(progress.cbegin(), progress.cend(), [](int value) { return value == 0; }));
    QCOMPARE(figures, 0);

    // The verified download is copied whole.
    progress.clear();
    copy(&DownloadManager::startCopy);
    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()),
             offered(QStringLiteral("geo_map"), QStringLiteral("p")).content);
    QVERIFY(std::all_of(progress.cbegin(), progress.cend(), [](int value) { return value == 0; }));
    QCOMPARE(figures, 0);
}

void TestDownloads::localFileCannotBeCreated()
{
    offer(mapResource);
    QVERIFY(QDir().mkpath(mapResource->downloadFile.fileName()));
    downloadManager->startDownload();
    QCOMPARE(session.step, int(UpdateError));
    QCOMPARE(session.pendingRequest, 0);
    QCOMPARE(
        lastMessage().text,
        QStringLiteral("Le fichier à télécharger ne peut pas être sauvé sur votre ordinateur"));
    QVERIFY(server->requests().isEmpty());
}

void TestDownloads::twoStepPackage_data()
{
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    // The device as detected, gone before the package is asked for,
    // replaced by another one while it comes, or as detected with a folder
    // under the package's name.
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("retryMode");
    QTest::addColumn<QString>("message");

    const QString package = QStringLiteral("/Qz_e_appstop.tar");
    const QString fatal = QStringLiteral("Erreur fatale durant le téléchargement:\n ");
    const int update = PhaseUpdate;
    const int written = UpdateTwoStepInstructions;
    const int error = UpdateError;
    const int again = RetryDownload;
    QTest::newRow("written on the device")
        << noFault() << "detected" << update << written << int(RetryTwoStepPackage) << QString();
    QTest::newRow("in chunks: written")
        << inChunks(fault(StandinMisbehaviour::Delay, package)) << "detected" << update << written
        << int(RetryTwoStepPackage) << QString();
    QTest::newRow("HTTP error: nothing written, fetched again")
        << fault(StandinMisbehaviour::HttpStatus, package) << "detected" << update << error << again
        << fatal;
    QTest::newRow("cut without a length: nothing written")
        << cutWithoutLength(package, 4000) << "detected" << update << error << again
        << fatal
            + "le serveur n'a pas annoncé la longueur du fichier : rien ne montre qu'il a été "
              "reçu en entier\n";
    QTest::newRow("cut in chunks: nothing written")
        << inChunks(cutWithoutLength(package, 4000)) << "detected" << update << error << again
        << fatal;
    QTest::newRow("a web page: nothing written")
        << webPage(package, maintenancePage) << "detected" << update << error << again
        << fatal + "le serveur a répondu par une page web au lieu du fichier\n";
    QTest::newRow("empty: nothing written")
        << webPage(package, QByteArray()) << "detected" << update << error << again
        << fatal + "le fichier reçu est vide\n";
    QTest::newRow("trickling: nothing written")
        << trickle(package) << "detected" << update << error << again
        << fatal + "le serveur envoie moins d'un kilo-octet par seconde en moyenne sur 1 s\n";
    // The timeout is 1 s.
    QTest::newRow("answered after 0.5 s: written")
        << late(fault(StandinMisbehaviour::Delay, package), 500) << "detected" << update << written
        << int(RetryTwoStepPackage) << QString();
    QTest::newRow("answered after 3 s: nothing written")
        << late(fault(StandinMisbehaviour::Delay, package), 3000) << "detected" << update << error
        << again << fatal + "aucune donnée reçue pendant 1 s\n";
    // A device that is no longer the one detected takes the road of a device
    // lost during a copy; a write that fails has its own message (below).
    QTest::newRow("device gone: detected again")
        << noFault() << "gone" << int(PhaseDetection) << int(DetectionStart) << int(RetryNothing)
        << deviceLostText;
    QTest::newRow("device replaced while the package comes: nothing written, detected again")
        << noFault() << "replaced" << int(PhaseDetection) << int(DetectionStart)
        << int(RetryNothing) << deviceLostText;
    // Named, and fetched again once it is out of the way.
    QTest::newRow("a folder under the package's name: nothing written, fetched again")
        << noFault() << "folder" << update << error << again
        << QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nUn dossier de "
                          "l'appareil porte le nom du fichier à écrire, supprimez-le ou "
                          "renommez-le :\n%1\nVous pouvez ré-exécuter l'opération en cliquant "
                          "sur 'continuer'.\nContactez le support en cas d'échecs répétés'")
               .arg(devicePath + package);
}

// The package is written onto the device only when it is known to have come
// whole; otherwise nothing is written, and the next attempt ("Continuer")
// writes it.
void TestDownloads::twoStepPackage()
{
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(QString, device);
    QFETCH(int, phase);
    QFETCH(int, step);
    QFETCH(int, retryMode);
    QFETCH(QString, message);

    loadSettings(1);
    server->misbehave(misbehaviour);
    const QString package = devicePath + QStringLiteral("/Qz_e_appstop.tar");
    const QString inFolder = package + QStringLiteral("/the owner's.txt");
    if (device == QLatin1String("gone"))
        deviceLumo->rootPath = devicePath + QStringLiteral("/gone");
    else if (device == QLatin1String("folder"))
        QVERIFY(writeFile(inFolder, "kept"));
    downloadManager->retryMode = RetryTwoStepPackage;
    session.moveTo(PhaseUpdate, UpdateTwoStepPackage);
    downloadManager->downloadAppStopPackage();
    if (device == QLatin1String("replaced"))
        replaceDevice(Replacement::AnotherDevice);
    QTRY_COMPARE(session.pendingRequest, 0);

    QCOMPARE(downloadPaths(), QStringList { QStringLiteral("/Qz_e_appstop.tar") });
    QCOMPARE(session.phase, phase);
    QCOMPARE(session.step, step);
    QCOMPARE(downloadManager->retryMode, retryMode);
    const QByteArray served = *server->services().scenario().appStopPackage;
    const bool written = step == UpdateTwoStepInstructions;
    QCOMPARE(readFile(package), written ? served : QByteArray());
    if (device == QLatin1String("folder")) {
        QCOMPARE(testsupport::filesUnder(package),
                 (QMap<QString, QByteArray> { { QStringLiteral("the owner's.txt"), "kept" } }));
        QVERIFY(QDir(package).removeRecursively());
    } else if (!written) {
        QVERIFY(QDir(devicePath).entryList({ QStringLiteral("Qz_e_appstop*") }).isEmpty());
    }
    if (message.isEmpty())
        QVERIFY(messages.isEmpty());
    else
        QVERIFY2(lastMessage().text.startsWith(message), qPrintable(lastMessage().text));
    if (device == QLatin1String("replaced"))
        QCOMPARE(deviceListing(), deviceListingAfterReplacement(Replacement::AnotherDevice));
    if (written || (device != QLatin1String("detected") && device != QLatin1String("folder")))
        return;

    downloadManager->retryMode = RetryTwoStepPackage;
    session.moveTo(PhaseUpdate, UpdateTwoStepPackage);
    download(&DownloadManager::downloadAppStopPackage);
    QCOMPARE(session.step, int(UpdateTwoStepInstructions));
    QCOMPARE(readFile(package), served);
}

// A device with no room for the whole package gets none of it: no package
// under its name, and no piece of one beside it.
void TestDownloads::twoStepPackageOnAFullDevice()
{
    if (!mountTmpfs(QStringLiteral("64k")))
        QSKIP("needs a tmpfs mount (root)");
    // The device detected, so that the write is tried.
    writeIdentity(tmpfsPath);
    QVERIFY(testsupport::fillLeaving(tmpfsPath + QStringLiteral("/filler"), 4096));
    QVERIFY(QStorageInfo(tmpfsPath).bytesAvailable()
            < server->services().scenario().appStopPackage->size());
    deviceLumo->rootPath = tmpfsPath;
    downloadManager->retryMode = RetryTwoStepPackage;
    session.moveTo(PhaseUpdate, UpdateTwoStepPackage);
    download(&DownloadManager::downloadAppStopPackage);

    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDetectionOffered));
    QCOMPARE(
        lastMessage().text,
        QStringLiteral("Impossible d'accéder à l'appareil veuillez recommencer toute l'opération"));
    QCOMPARE(QDir(tmpfsPath).entryList(QDir::Files | QDir::Hidden),
             QStringList { QStringLiteral("filler") });
}

void TestDownloads::twoStepPackageWhereALinkStands_data()
{
    QTest::addColumn<QString>("linkTo");
    QTest::newRow("a link to a file off the device") << "outside";
    QTest::newRow("a link to nothing") << "nothing";
}

// The package is written under its name on the device, never through a
// link standing there: the file the link names stays as it was, or absent.
void TestDownloads::twoStepPackageWhereALinkStands()
{
    QFETCH(QString, linkTo);
    const QString outside = rootPath + QStringLiteral("/outside");
    QVERIFY(writeFile(outside, "a file off the device"));
    QFile::remove(rootPath + QStringLiteral("/nothing"));
    const QString package = devicePath + QStringLiteral("/Qz_e_appstop.tar");
    QVERIFY(testsupport::makeEntry(package, EntryKind::Link, rootPath + QLatin1Char('/') + linkTo));
    downloadManager->retryMode = RetryTwoStepPackage;
    session.moveTo(PhaseUpdate, UpdateTwoStepPackage);
    download(&DownloadManager::downloadAppStopPackage);

    QCOMPARE(session.step, int(UpdateTwoStepInstructions));
    QVERIFY(!QFileInfo(package).isSymLink());
    QCOMPARE(readFile(package), *server->services().scenario().appStopPackage);
    QCOMPARE(readFile(outside), QByteArray("a file off the device"));
    QVERIFY(!QFileInfo::exists(rootPath + QStringLiteral("/nothing")));
}

void TestDownloads::endOfDownloadMovesTheUpdate_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");

    const int update = PhaseUpdate;
    const QString package = QStringLiteral("/Qz_e_appstop.tar");
    QTest::newRow("package written")
        << "package" << noFault() << update << int(UpdateTwoStepInstructions);
    QTest::newRow("package refused") << "package" << fault(StandinMisbehaviour::HttpStatus, package)
                                     << update << int(UpdateError);
    QTest::newRow("map downloaded") << "geo_map" << noFault() << update << int(UpdateCopy);
    QTest::newRow("map with a wrong digest")
        << "geo_map" << fault(StandinMisbehaviour::WrongDigest, wholeFilePath("geo_map")) << update
        << int(UpdateError);
    // Each part's end moves on to the next one, and the last to the copy.
    QTest::newRow("program in parts") << "program" << noFault() << update << int(UpdateCopy);
    QTest::newRow("program, a part refused")
        << "program" << fault(StandinMisbehaviour::HttpStatus, partPath("program", 4)) << update
        << int(UpdateError);
    QTest::newRow("manager downloaded") << "kxm" << noFault() << update << int(UpdateLaunchManager);
    QTest::newRow("local file cannot be created")
        << "unwritable" << noFault() << update << int(UpdateError);
    QTest::newRow("certificate saved")
        << "certificate" << noFault() << int(PhaseCertificate) << int(CertificateDownloaded);
}

// The owner may leave the update while a download runs (a new detection):
// the end of the download still says where the update stands, phase and
// step, so that it is neither lost nor taken for a detection step.
void TestDownloads::endOfDownloadMovesTheUpdate()
{
    QFETCH(QString, what);
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(int, phase);
    QFETCH(int, step);

    server->misbehave(misbehaviour);
    if (what == QLatin1String("package")) {
        downloadManager->downloadAppStopPackage();
    } else if (what == QLatin1String("certificate")) {
        deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-1234.pdf");
        downloadManager->prepareDocument(server->baseUrl() + StandinServices::certificatePath(1234),
                                         0, 157000);
        downloadManager->downloadDocument();
    } else if (what == QLatin1String("unwritable")) {
        // Ends before anything is sent.
        offer(mapResource);
        QVERIFY(QDir().mkpath(mapResource->downloadFile.fileName()));
        session.moveTo(PhaseDetection, DetectionStart);
        downloadManager->startDownload();
    } else {
        offer(Resource::named(what));
        downloadManager->startDownload();
    }
    if (what != QLatin1String("unwritable"))
        session.moveTo(PhaseDetection, DetectionStart);
    QTRY_COMPARE(session.pendingRequest, 0);
    QCOMPARE(session.phase, phase);
    QCOMPARE(session.step, step);
}

// A reply that a newer request replaced, and that ends afterwards (here
// cancelled), ends nothing: the newer download completes.
void TestDownloads::supersededReplyEndsNothing()
{
    offer(mapResource);
    server->misbehave(fault(StandinMisbehaviour::Hold, wholeFilePath("geo_map")));
    downloadManager->startDownload();
    QTRY_COMPARE(server->requests().size(), 1);
    QNetworkReply *first = downloadManager->reply;
    QSignalSpy ends(downloadManager, &DownloadManager::requestEnded);
    // The newer request stands for the same download.
    --session.pendingRequest;
    downloadManager->startDownload();
    first->abort();

    QTRY_COMPARE(mapResource->transferState, 2);
    QCOMPARE(ends.count(), 1);
    QCOMPARE(session.pendingRequest, 0);
    QCOMPARE(session.step, int(UpdateCopy));
    QCOMPARE(readFile(mapResource->downloadFile.fileName()),
             offered(QStringLiteral("geo_map"), QStringLiteral("p")).content);
}

// ---- Copy onto the device ----

void TestDownloads::copyProgress()
{
    useLocalDownload(mapResource, patterned(500000, 1));
    copy(&DownloadManager::startCopy);
    // The copy's chunks, then the read-back of the copy on the device.
    QCOMPARE(progress, (QList<int> { 0, 40, 80, 120, 0, 20, 40, 60, 80, 100 }));
    QCOMPARE(captions,
             (QStringList { QStringLiteral("Copie de la cartographie sur l'appareil"),
                            QStringLiteral("Vérification de la copie sur l'appareil") }));
    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(mapResource->transferState, 3);
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()), patterned(500000, 1));
    QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230101-fr.bin 500000") });
    // The message line is cleared as the copy starts.
    QCOMPARE(messages.first().text, QString());
}

void TestDownloads::resumedCopy_data()
{
    QTest::addColumn<qint64>("onDevice");
    // Where the copy so far lies: beside the target, or under its name, as
    // an earlier manager left it.
    QTest::addColumn<bool>("underFinalName");
    QTest::addColumn<int>("figuresShown");
    QTest::addColumn<float>("startPercent");

    // From the fifth chunk written, with the share already on the device.
    QTest::newRow("400000 on the device") << Q_INT64_C(400000) << false << 4 << 20.0f;
    QTest::newRow("500000 on the device") << Q_INT64_C(500000) << false << 4 << 25.0f;
    QTest::newRow("nothing on the device") << Q_INT64_C(0) << false << 6 << 0.0f;
    QTest::newRow("400000 under the final name") << Q_INT64_C(400000) << true << 4 << 20.0f;
}

void TestDownloads::resumedCopy()
{
    QFETCH(qint64, onDevice);
    QFETCH(bool, underFinalName);
    QFETCH(int, figuresShown);
    QFETCH(float, startPercent);

    const QByteArray content = patterned(2000000, 2);
    useLocalDownload(mapResource, content);
    const QString partial = underFinalName ? mapResource->deviceTarget.fileName()
                                           : mapResource->partialCopy.fileName();
    if (onDevice > 0)
        QVERIFY(writeFile(partial, content.left(onDevice)));
    copy(&DownloadManager::resumeCopy);

    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()), content);
    QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230101-fr.bin 2000000") });
    QCOMPARE(figures, figuresShown);
    QCOMPARE(figureStarts.value(0), startPercent);
}

// A device short of space keeps its installed version: nothing is removed.
void TestDownloads::installedFileKeptWhenShortOfSpace()
{
    offer(mapResource);
    const QString installed = devicePath + QStringLiteral("/maps/carte-230017-fr.bin");
    QVERIFY(writeFile(installed, "installed map"));
    mapResource->deviceFile.setFileName(installed);
    // A download larger than the device's whole disk, so that no space freed
    // meanwhile makes room for it, without its bytes on disk.
    QFile download(mapResource->downloadFile.fileName());
    QVERIFY(download.open(QIODevice::WriteOnly));
    const qint64 huge = QStorageInfo(devicePath).bytesTotal() + (Q_INT64_C(1) << 20);
    QVERIFY(download.resize(huge));
    download.close();
    mapResource->size = huge;
    mapResource->downloadedSize = huge;

    for (auto operation : { &DownloadManager::startCopy, &DownloadManager::resumeCopy }) {
        messages.clear();
        copy(operation);
        QCOMPARE(session.step, int(UpdateError));
        QCOMPARE(lastMessage().kind, int(MessageError));
        QVERIFY(lastMessage().text.startsWith(
            QStringLiteral("Espace insuffisant pour copier le fichier sur l'appareil\nSupprimez "
                           "les fichiers inutiles dans le dossier Exchange ou les sous-dossiers.\n"
                           "Contactez le support si vous ne savez pas quels fichiers supprimer\n"
                           "Vous pourrez relancer l'opération après suppression en cliquant sur "
                           "'continuer'.\nou abandonner l'opération en cours en cliquant sur "
                           "'Quitter le manager'.\n")));
        QCOMPARE(readFile(installed), QByteArray("installed map"));
        QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230017-fr.bin 13") });
    }
}

// After a refusal for lack of space the installed version is still there,
// with a file of the offered name that is no copy of the download:
// "Continuer" (the resume) copies from the start and replaces both.
void TestDownloads::resumeWithInstalledVersionStartsOver()
{
    const QByteArray content = patterned(600000, 7);
    useLocalDownload(mapResource, content);
    const QString installed = devicePath + QStringLiteral("/maps/carte-230017-fr.bin");
    QVERIFY(writeFile(installed, "installed map"));
    QVERIFY(writeFile(mapResource->deviceTarget.fileName(), QByteArray(400000, 'x')));
    mapResource->deviceFile.setFileName(installed);
    copy(&DownloadManager::resumeCopy);

    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()), content);
    QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230101-fr.bin 600000") });
}

void TestDownloads::copyKeepsOneVersionWhole_data()
{
    QTest::addColumn<QString>("installedName");
    QTest::addColumn<QByteArray>("installed");

    const QString offeredName = QStringLiteral("carte-230101-fr.bin");
    QTest::newRow("installed under another name")
        << "carte-230017-fr.bin" << QByteArray(700000, 'o');
    QTest::newRow("installed under the offered name, larger")
        << offeredName << QByteArray(1300000, 'o');
    QTest::newRow("installed under the offered name, smaller")
        << offeredName << QByteArray(300000, 'o');
    QTest::newRow("nothing installed") << QString() << QByteArray();
}

// At every chunk of the copy and of its read-back the device holds the
// installed version whole under its name, and the new one only beside it;
// then the new one takes its name and the installed one goes.
void TestDownloads::copyKeepsOneVersionWhole()
{
    QFETCH(QString, installedName);
    QFETCH(QByteArray, installed);

    const QByteArray content = patterned(1000000, 12);
    useLocalDownload(mapResource, content);
    const QString installedPath = devicePath + QStringLiteral("/maps/") + installedName;
    if (!installedName.isEmpty()) {
        QVERIFY(writeFile(installedPath, installed));
        mapResource->deviceFile.setFileName(installedPath);
    }
    const QString partial = mapResource->partialCopy.fileName();
    QStringList problems;
    int looks = 0;
    afterProgress = [&] {
        ++looks;
        if (!installedName.isEmpty() && readFile(installedPath) != installed)
            problems.append(QStringLiteral("installed version touched at %1").arg(looks));
        if (installedName != mapResource->fileName
            && QFile::exists(mapResource->deviceTarget.fileName()))
            problems.append(QStringLiteral("final name taken at %1").arg(looks));
        if (!content.startsWith(readFile(partial)))
            problems.append(QStringLiteral("partial copy wrong at %1").arg(looks));
    };
    // Each time the copy looks at the device before it writes, renames or
    // removes there; once, after the rename, both versions are whole.
    bool bothWhole = false;
    downloadManager->beforeDeviceCheck = [&] {
        const bool installedWhole
            = !installedName.isEmpty() && readFile(installedPath) == installed;
        const bool newWhole = readFile(mapResource->deviceTarget.fileName()) == content;
        if (!installedName.isEmpty() && !installedWhole && !newWhole)
            problems.append(QStringLiteral("neither version whole at a look at the device"));
        bothWhole = bothWhole || (installedWhole && newWhole);
    };
    copy(&DownloadManager::startCopy);
    downloadManager->beforeDeviceCheck = nullptr;

    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    QCOMPARE(bothWhole, installedName == QLatin1String("carte-230017-fr.bin"));
    // Five chunks copied, ten read back.
    QVERIFY(looks > 15);
    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()), content);
    QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230101-fr.bin 1000000") });
}

void TestDownloads::copyReadBack_data()
{
    // A stretch of zeros in the copy so far, or spoilt bytes after each of
    // the first copies' last chunk.
    QTest::addColumn<bool>("zeroedStretch");
    QTest::addColumn<int>("spoilt");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<int>("readBacks");

    QTest::newRow("read back right") << false << 0 << true << 1;
    QTest::newRow("zeroed stretch in the copy so far: copied again") << true << 0 << true << 2;
    QTest::newRow("spoilt once: copied again") << false << 1 << true << 2;
    QTest::newRow("spoilt twice: write error") << false << 2 << false << 2;
}

// A copy counts only once it reads back as the digest says; a wrong one is
// copied again from its start, and a second wrong one is a write error.
void TestDownloads::copyReadBack()
{
    QFETCH(bool, zeroedStretch);
    QFETCH(int, spoilt);
    QFETCH(bool, copied);
    QFETCH(int, readBacks);

    const QByteArray content = patterned(1000000, 13);
    useLocalDownload(mapResource, content);
    const QString installed = devicePath + QStringLiteral("/maps/carte-230017-fr.bin");
    QVERIFY(writeFile(installed, "installed map"));
    mapResource->deviceFile.setFileName(installed);
    const QString partial = mapResource->partialCopy.fileName();
    if (zeroedStretch) {
        QByteArray lost = content.left(600000);
        lost.replace(200000, 100000, QByteArray(100000, '\0'));
        QVERIFY(writeFile(partial, lost));
    }
    // The copy on the device goes wrong just before it is read back.
    int spoils = 0;
    afterCaption = [&](const QString &caption) {
        if (caption != QStringLiteral("Vérification de la copie sur l'appareil")
            || spoils >= spoilt)
            return;
        if (spoilByte(partial, 654321))
            ++spoils;
    };
    copy(&DownloadManager::resumeCopy);

    // Each copy under its own caption, also the one made again after a
    // read-back found it wrong: it starts over.
    QStringList copiesAndReadBacks;
    for (int copies = 0; copies < readBacks; ++copies) {
        copiesAndReadBacks << (copies == 0 && zeroedStretch
                                   ? QStringLiteral("Reprise de la copie du fichier")
                                   : QStringLiteral("Copie de la cartographie sur l'appareil"))
                           << QStringLiteral("Vérification de la copie sur l'appareil");
    }
    QCOMPARE(captions, copiesAndReadBacks);
    if (copied) {
        QCOMPARE(session.step, int(UpdateEnd));
        QCOMPARE(readFile(mapResource->deviceTarget.fileName()), content);
        QCOMPARE(deviceListing(),
                 QStringList { QStringLiteral("maps/carte-230101-fr.bin 1000000") });
        return;
    }
    QCOMPARE(session.phase, int(PhaseUpdate));
    QCOMPARE(session.step, int(UpdateError));
    QCOMPARE(lastMessage().text,
             QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nVous pouvez "
                            "ré-exécuter l'opération en cliquant sur 'continuer'.\nContactez le "
                            "support en cas d'échecs répétés'"));
    QCOMPARE(mapResource->transferState, 0);
    QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230017-fr.bin 13") });
}

void TestDownloads::damagedDownloadFetchedAgain_data()
{
    QTest::addColumn<bool>("resume");
    // What became of the download since a check last found it right.
    QTest::addColumn<QString>("since");

    QTest::newRow("start") << false << "no check since";
    QTest::newRow("resume beside a partial copy") << true << "no check since";
    QTest::newRow("changed since its check, its time moved") << false << "time moved";
    // The server gave no size, so any size is copied that its digest vouches for.
    QTest::newRow("grown since its check, its time kept") << false << "grown";
}

// A download that no longer matches its digest is not copied: it is
// deleted and fetched again, and the device is left as it was. The last
// check counts only for the file as it found it.
void TestDownloads::damagedDownloadFetchedAgain()
{
    QFETCH(bool, resume);
    QFETCH(QString, since);

    const QByteArray content = patterned(1000000, 14);
    useLocalDownload(mapResource, content);
    const QString path = mapResource->downloadFile.fileName();
    const QDateTime checkedAt = QFileInfo(path).lastModified();
    QByteArray damaged = content;
    damaged[777777] = char(damaged[777777] + 1);
    if (since == QLatin1String("grown")) {
        mapResource->size = 0;
        damaged.append('+');
    }
    QVERIFY(writeFile(path, damaged));
    if (since == QLatin1String("no check since")) {
        // A detection, or a manager started again.
        mapResource->takeVerifiedDownload();
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(since == QLatin1String("grown") ? checkedAt : checkedAt.addSecs(2),
                                 QFileDevice::FileModificationTime));
    }
    const QString installed = devicePath + QStringLiteral("/maps/carte-230017-fr.bin");
    QVERIFY(writeFile(installed, "installed map"));
    mapResource->deviceFile.setFileName(installed);
    if (resume)
        QVERIFY(writeFile(mapResource->partialCopy.fileName(), content.left(400000)));
    const QStringList before = deviceListing();
    copy(resume ? &DownloadManager::resumeCopy : &DownloadManager::startCopy);

    verifyFetchedAgain();
    QCOMPARE(deviceListing(), before);
    QCOMPARE(readFile(installed), QByteArray("installed map"));
}

void TestDownloads::deviceCheckedBeforeCopy_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("copied");

    QTest::newRow("another device in its place") << "other identity" << false;
    QTest::newRow("device removed") << "removed" << false;
    QTest::newRow("identity file gone") << "no identity" << false;
    QTest::newRow("maps folder missing: made under the root") << "no maps folder" << true;
}

// Before a copy starts or resumes the device must still be the one
// detected, where it was found; the copy never makes its root.
void TestDownloads::deviceCheckedBeforeCopy()
{
    QFETCH(QString, change);
    QFETCH(bool, copied);

    const QByteArray content = patterned(500000, 15);
    for (auto operation : { &DownloadManager::startCopy, &DownloadManager::resumeCopy }) {
        QDir(devicePath).removeRecursively();
        writeIdentity(devicePath);
        useLocalDownload(mapResource, content);
        const QString installed = devicePath + QStringLiteral("/maps/carte-230017-fr.bin");
        if (change != QLatin1String("no maps folder")) {
            QVERIFY(writeFile(installed, "installed map"));
            mapResource->deviceFile.setFileName(installed);
        }
        if (change == QLatin1String("other identity"))
            QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"),
                              "ICCID=9101,IMEI=101;BUILD=230017\n"));
        else if (change == QLatin1String("removed"))
            QVERIFY(QDir(devicePath).removeRecursively());
        else if (change == QLatin1String("no identity"))
            QVERIFY(QFile::remove(devicePath + QStringLiteral("/lumo/lumo.vx")));
        const QStringList before = deviceListing();
        messages.clear();
        copy(operation);

        // The record is left as detection made it.
        QCOMPARE(deviceLumo->imei, QStringLiteral("100"));
        if (copied) {
            QCOMPARE(session.step, int(UpdateEnd));
            QCOMPARE(deviceListing(),
                     QStringList { QStringLiteral("maps/carte-230101-fr.bin 500000") });
            continue;
        }
        QCOMPARE(session.phase, int(PhaseDetection));
        QCOMPARE(session.step, int(DetectionStart));
        QCOMPARE(lastMessage().text,
                 QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nL'appareil "
                                "est devenu innaccessible.\nVeuillez vérifier votre connexion et "
                                "relancer la détection.\nContactez le support en cas d'échecs "
                                "répétés'."));
        QCOMPARE(deviceListing(), before);
        QCOMPARE(QFileInfo::exists(devicePath), change != QLatin1String("removed"));
        QVERIFY(progress.isEmpty());
        session.moveTo(PhaseUpdate, UpdateCopy);
    }
}

// A click or a reply that runs the workflow while the copy or its check
// lets events in finds a download in flight and takes no step.
void TestDownloads::copyHoldsTheWorkflow()
{
    const QByteArray content = patterned(1000000, 16);
    useLocalDownload(mapResource, content);
    mapResource->takeVerifiedDownload();
    QVERIFY(writeFile(mapResource->partialCopy.fileName(), content.left(200000)));
    QList<int> held;
    afterProgress = [&] { held.append(session.pendingRequest); };
    copy(&DownloadManager::resumeCopy);

    QCOMPARE(session.step, int(UpdateEnd));
    // The download's check, the copy and the copy's read-back.
    QCOMPARE(captions.size(), 3);
    QVERIFY(held.size() > 20);
    QCOMPARE(held, QList<int>(held.size(), 1));
}

void TestDownloads::freeSpaceLimit_data()
{
    // Bytes of the copy so far beside the target (a resume), and the
    // download's size against the free space left beside them.
    QTest::addColumn<qint64>("partialSize");
    QTest::addColumn<qint64>("beyondFreeSpace");
    QTest::addColumn<qint64>("installedSize");
    QTest::addColumn<bool>("copied");
    // A file under the offered name that is no copy of the download, which
    // the new version replaces.
    QTest::addColumn<qint64>("offeredNameSize");
    // The installed version cannot be removed (a file mounted over itself).
    QTest::addColumn<bool>("installedPinned");

    const qint64 none = 0;
    QTest::newRow("free space equal to the size") << none << none << none << true << none << false;
    // The installed version stays until the new one is in place.
    QTest::newRow("free space equal to the size, beside the installed version")
        << none << none << Q_INT64_C(8192) << true << none << false;
    QTest::newRow("one byte more than free")
        << none << Q_INT64_C(1) << none << false << none << false;
    QTest::newRow("room made by the installed version")
        << none << Q_INT64_C(8192) << Q_INT64_C(8192) << true << none << false;
    QTest::newRow("installed version makes too little room")
        << none << Q_INT64_C(8193) << Q_INT64_C(8192) << false << none << false;
    // A resume needs room for what is not on the device yet, no more.
    QTest::newRow("resume: room for the rest only")
        << Q_INT64_C(300000) << Q_INT64_C(-8192) << none << true << none << false;
    QTest::newRow("resume: no room for the rest")
        << Q_INT64_C(300000) << Q_INT64_C(8192) << none << false << none << false;
    QTest::newRow("resume: room for the rest once the installed version goes")
        << Q_INT64_C(300000) << Q_INT64_C(8192) << Q_INT64_C(65536) << true << none << false;
    QTest::newRow("room made by the installed version and the file under the offered name")
        << none << Q_INT64_C(16384) << Q_INT64_C(8192) << true << Q_INT64_C(8192) << false;
    QTest::newRow("the file under the offered name makes too little room")
        << none << Q_INT64_C(16385) << Q_INT64_C(8192) << false << Q_INT64_C(8192) << false;
    // Told, with the file that stays; the device as it was, but an empty
    // partial copy.
    QTest::newRow("room made by the installed version, which cannot be removed")
        << none << Q_INT64_C(8192) << Q_INT64_C(8192) << false << none << true;
}

// On a small device of its own, where free space is exactly known. The
// installed version goes before the copy only where both cannot be held.
void TestDownloads::freeSpaceLimit()
{
    QFETCH(qint64, partialSize);
    QFETCH(qint64, beyondFreeSpace);
    QFETCH(qint64, installedSize);
    QFETCH(bool, copied);
    QFETCH(qint64, offeredNameSize);
    QFETCH(bool, installedPinned);

    if (!mountTmpfs(QStringLiteral("1m")))
        QSKIP("needs a tmpfs mount (root)");
    writeIdentity(tmpfsPath);
    QVERIFY(QDir().mkpath(tmpfsPath + QStringLiteral("/maps")));
    const QString installed = tmpfsPath + QStringLiteral("/maps/carte-230017-fr.bin");
    if (installedSize > 0)
        QVERIFY(writeFile(installed, QByteArray(installedSize, 'i')));
    const QString offeredName = tmpfsPath + QStringLiteral("/maps/carte-230101-fr.bin");
    if (offeredNameSize > 0)
        QVERIFY(writeFile(offeredName, QByteArray(offeredNameSize, 'o')));
    const QString partial = tmpfsPath + QStringLiteral("/maps/carte-230101-fr.bin.part");
    if (partialSize > 0)
        QVERIFY(writeFile(partial, QByteArray(partialSize, 'p')));
    const qint64 free = QStorageInfo(tmpfsPath).bytesAvailable();
    const QByteArray content = patterned(free + partialSize + beyondFreeSpace, 3);
    if (partialSize > 0)
        QVERIFY(writeFile(partial, content.left(partialSize)));
    useLocalDownload(mapResource, content);
    useDevice(tmpfsPath);
    mapResource->deviceFile.setFileName(installedSize > 0 ? installed : QString());
    testsupport::PinnedFile pin;
    if (installedPinned)
        QVERIFY(pin.pin(installed));
    bool removedBeforeRename = false;
    afterProgress = [&] {
        removedBeforeRename
            = removedBeforeRename || (installedSize > 0 && !QFile::exists(installed));
    };

    copy(partialSize > 0 ? &DownloadManager::resumeCopy : &DownloadManager::startCopy);
    QCOMPARE(session.step, copied ? int(UpdateEnd) : int(UpdateError));
    QCOMPARE(removedBeforeRename, installedSize > 0 && copied && beyondFreeSpace > 0);
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()),
             copied ? content : QByteArray(offeredNameSize, 'o'));
    QCOMPARE(QFile::exists(installed), installedSize > 0 && !copied);
    QCOMPARE(QFileInfo(partial).size(), copied ? 0 : partialSize);
    if (installedPinned)
        QCOMPARE(
            lastMessage().text,
            QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nLe fichier "
                           "à remplacer n'a pas pu être supprimé pour faire de la place :\n%1\n"
                           "Vous pouvez ré-exécuter l'opération en cliquant sur 'continuer'.\n"
                           "Contactez le support en cas d'échecs répétés'")
                .arg(installed));
    else if (!copied)
        QVERIFY(lastMessage().text.startsWith(
            partialSize > 0
                ? QStringLiteral("Espace insuffisant pour terminer la copie du fichier sur "
                                 "l'appareil\n")
                : QStringLiteral("Espace insuffisant pour copier le fichier sur l'appareil\n")));
}

void TestDownloads::staleDownloadedSize_data()
{
    QTest::addColumn<qint64>("stale");
    QTest::addColumn<bool>("fits");

    QTest::newRow("recorded as empty, larger than the room") << Q_INT64_C(0) << false;
    QTest::newRow("recorded as huge, fits") << Q_INT64_C(1) << true;
}

// The room is measured for the download as it is on disk, not for the size
// an earlier look recorded.
void TestDownloads::staleDownloadedSize()
{
    QFETCH(qint64, stale);
    QFETCH(bool, fits);

    if (!mountTmpfs(QStringLiteral("1m")))
        QSKIP("needs a tmpfs mount (root)");
    writeIdentity(tmpfsPath);
    const qint64 free = QStorageInfo(tmpfsPath).bytesAvailable();
    const QByteArray content = patterned(fits ? free / 2 : free + 8192, 18);
    useLocalDownload(mapResource, content);
    useDevice(tmpfsPath);
    mapResource->downloadedSize = stale == 0 ? 0 : free * 4;

    copy(&DownloadManager::startCopy);
    QCOMPARE(session.step, fits ? int(UpdateEnd) : int(UpdateError));
    QCOMPARE(readFile(mapResource->deviceTarget.fileName()), fits ? content : QByteArray());
    // Refused before anything was written, not failed on the way.
    if (!fits) {
        QCOMPARE(lastMessage().kind, int(MessageError));
        QVERIFY(progress.isEmpty());
        QVERIFY(!QFile::exists(mapResource->partialCopy.fileName()));
    }
}

// The room found before the download's check may be gone after it, which
// can take minutes: the copy measures it again before it opens the partial
// copy, and refuses without removing the installed version it would have
// had to make room.
void TestDownloads::roomMeasuredAgainAfterTheCheck()
{
    if (!mountTmpfs(QStringLiteral("1m")))
        QSKIP("needs a tmpfs mount (root)");
    writeIdentity(tmpfsPath);
    QVERIFY(QDir().mkpath(tmpfsPath + QStringLiteral("/maps")));
    const QString installed = tmpfsPath + QStringLiteral("/maps/carte-230017-fr.bin");
    const QByteArray installedMap(200000, 'i');
    QVERIFY(writeFile(installed, installedMap));
    // Room for it only once the installed version goes.
    const qint64 free = QStorageInfo(tmpfsPath).bytesAvailable();
    const QByteArray content = patterned(free + installedMap.size() - 8192, 27);
    useLocalDownload(mapResource, content);
    mapResource->takeVerifiedDownload();
    useDevice(tmpfsPath);
    mapResource->deviceFile.setFileName(installed);
    const QString filler = tmpfsPath + QStringLiteral("/filler");
    afterCaption = [&](const QString &caption) {
        if (caption == QStringLiteral("Vérification du fichier téléchargé"))
            QVERIFY(testsupport::fillUp(filler));
    };

    copy(&DownloadManager::startCopy);
    QCOMPARE(session.step, int(UpdateError));
    QVERIFY(lastMessage().text.startsWith(
        QStringLiteral("Espace insuffisant pour copier le fichier sur l'appareil\n")));
    QVERIFY(QFile::remove(filler));
    QCOMPARE(testsupport::deviceListing(tmpfsPath),
             QStringList { QStringLiteral("maps/carte-230017-fr.bin 200000") });
    QCOMPARE(readFile(installed), installedMap);
}

void TestDownloads::unreadableDownloadFailsTheCopy_data()
{
    QTest::addColumn<QByteArray>("download");
    QTest::addColumn<bool>("present");

    QTest::newRow("missing") << QByteArray() << false;
    QTest::newRow("shorter than the size") << QByteArray(300000, 's') << true;
    QTest::newRow("a folder") << QByteArray() << true;
}

// A copy that has no whole download to read fails, leaves the device as it
// was, and "Continuer" fetches the download again.
void TestDownloads::unreadableDownloadFailsTheCopy()
{
    QFETCH(QByteArray, download);
    QFETCH(bool, present);

    offer(mapResource);
    const QString installed = devicePath + QStringLiteral("/maps/carte-230017-fr.bin");
    QVERIFY(writeFile(installed, "installed map"));
    mapResource->deviceFile.setFileName(installed);
    if (present && download.isEmpty())
        QVERIFY(QDir().mkpath(mapResource->downloadFile.fileName()));
    else if (present)
        QVERIFY(writeFile(mapResource->downloadFile.fileName(), download));
    mapResource->downloadedSize = mapResource->size;

    for (auto operation : { &DownloadManager::startCopy, &DownloadManager::resumeCopy }) {
        copy(operation);
        QCOMPARE(session.step, int(UpdateError));
        QCOMPARE(
            lastMessage().text,
            QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nVous pouvez "
                           "ré-exécuter l'opération en cliquant sur 'continuer'.\nContactez le "
                           "support en cas d'échecs répétés'"));
        QCOMPARE(downloadManager->retryMode, int(RetryDownload));
        QCOMPARE(mapResource->updateStatus, int(StatusResumeDownload));
        QCOMPARE(mapResource->transferState, 0);
        QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230017-fr.bin 13") });
    }
}

void TestDownloads::somethingInTheWay_data()
{
    // What stands under the partial copy's name or the final name; a link
    // names a path beside the device's folder.
    QTest::addColumn<EntryKind>("kind");
    QTest::addColumn<QString>("linkTo");
    QTest::addColumn<bool>("underFinalName");
    QTest::addColumn<bool>("copied");

    const QString none;
    QTest::newRow("a folder under the partial copy's name")
        << EntryKind::Folder << none << false << false;
    QTest::newRow("a folder under the final name") << EntryKind::Folder << none << true << false;
    QTest::newRow("a link to a file off the device as the partial copy")
        << EntryKind::Link << "outside" << false << true;
    QTest::newRow("a link to nowhere as the partial copy")
        << EntryKind::Link << "nowhere" << false << true;
    QTest::newRow("a FIFO as the partial copy") << EntryKind::Fifo << none << false << true;
    // Written into, the owner's file would change with it.
    QTest::newRow("a second name of a file off the device as the partial copy")
        << EntryKind::HardLink << "outside" << false << true;
    QTest::newRow("a second name of a file off the device under the final name")
        << EntryKind::HardLink << "outside" << true << true;
}

// The copy never writes through a link, never into a file whose bytes
// another name shares, and never waits on a FIFO: what is not a file of its
// own under the partial copy's name is removed and the copy made afresh; a
// second name under the final name is not taken up, and the new version
// takes that name from it. A folder is left alone, nothing is written, and
// the owner is told which path is in the way. The file off the device holds
// the download's first bytes, as a copy so far would.
void TestDownloads::somethingInTheWay()
{
    QFETCH(EntryKind, kind);
    QFETCH(QString, linkTo);
    QFETCH(bool, underFinalName);
    QFETCH(bool, copied);

    const QByteArray content = patterned(500000, 19);
    const QByteArray outsideBytes = content.left(300000);
    const QString outside = rootPath + QStringLiteral("/outside");
    for (auto operation : { &DownloadManager::startCopy, &DownloadManager::resumeCopy }) {
        QDir(devicePath).removeRecursively();
        writeIdentity(devicePath);
        QFile::remove(outside);
        QVERIFY(writeFile(outside, outsideBytes));
        useLocalDownload(mapResource, content);
        const QString installed = devicePath + QLatin1Char('/') + installedMapName;
        QVERIFY(writeFile(installed, "installed map"));
        mapResource->deviceFile.setFileName(installed);
        const QString inTheWay = underFinalName ? mapResource->deviceTarget.fileName()
                                                : mapResource->partialCopy.fileName();
        QVERIFY(testsupport::makeEntry(inTheWay, kind, rootPath + QLatin1Char('/') + linkTo));
        messages.clear();
        copy(operation);

        QCOMPARE(readFile(outside), outsideBytes);
        if (copied) {
            QCOMPARE(session.step, int(UpdateEnd));
            QVERIFY(isFileOfItsOwn(mapResource->deviceTarget.fileName()));
            QCOMPARE(readFile(mapResource->deviceTarget.fileName()), content);
            QVERIFY(isFileOfItsOwn(outside));
            QVERIFY(!QFileInfo::exists(mapResource->partialCopy.fileName())
                    && !QFileInfo(mapResource->partialCopy.fileName()).isSymLink());
            QCOMPARE(deviceListing(),
                     QStringList { QStringLiteral("maps/carte-230101-fr.bin 500000") });
            session.moveTo(PhaseUpdate, UpdateCopy);
            continue;
        }
        QCOMPARE(session.step, int(UpdateError));
        QCOMPARE(lastMessage().text,
                 QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nUn dossier "
                                "de l'appareil porte le nom du fichier à écrire, supprimez-le ou "
                                "renommez-le :\n%1\nVous pouvez ré-exécuter l'opération en "
                                "cliquant sur 'continuer'.\nContactez le support en cas d'échecs "
                                "répétés'")
                     .arg(inTheWay));
        QVERIFY(QFileInfo(inTheWay).isDir());
        QVERIFY(progress.isEmpty());
        QCOMPARE(deviceListing(), QStringList { QStringLiteral("maps/carte-230017-fr.bin 13") });
    }
}

void TestDownloads::deviceReplacedDuringCopy_data()
{
    // When the device goes or changes, and what is then in its folder.
    QTest::addColumn<CopyMoment>("moment");
    QTest::addColumn<Replacement>("how");

    const QList<QPair<Replacement, const char *>> replacements {
        { Replacement::Emptied, "emptied" }, { Replacement::AnotherDevice, "another device" }
    };
    for (const auto &[how, name] : replacements) {
        QTest::addRow("during the download's check: %s", name) << CopyMoment::DownloadCheck << how;
        QTest::addRow("read-back cannot read the copy: %s", name) << CopyMoment::ReadBack << how;
        QTest::addRow("between the rename and the older file's removal: %s", name)
            << CopyMoment::AfterRename << how;
    }
    QTest::newRow("read-back finds the copy wrong, another identity in place")
        << CopyMoment::ReadBackOfSpoiltCopy << Replacement::OtherIdentity;
    QTest::newRow("read back right, another identity in place before the rename")
        << CopyMoment::BeforeRename << Replacement::OtherIdentity;
}

// Each step that writes, renames or removes on the device looks at it again
// first: a device taken away or replaced meanwhile (here a card unmounted,
// which leaves its empty mount point, or another device in the same folder)
// gets nothing, and the owner is sent back to the detection.
void TestDownloads::deviceReplacedDuringCopy()
{
    QFETCH(CopyMoment, moment);
    QFETCH(Replacement, how);

    const QByteArray content = patterned(1000000, 22);
    useLocalDownload(mapResource, content);
    if (moment == CopyMoment::DownloadCheck)
        mapResource->takeVerifiedDownload();
    const QString installed = devicePath + QLatin1Char('/') + installedMapName;
    QVERIFY(writeFile(installed, "installed map"));
    mapResource->deviceFile.setFileName(installed);
    const QString partial = mapResource->partialCopy.fileName();
    const QString target = mapResource->deviceTarget.fileName();
    bool replaced = false;
    const auto replaceOnce = [&] {
        if (!std::exchange(replaced, true))
            replaceDevice(how);
    };
    afterCaption = [&](const QString &caption) {
        if (caption != captionAt(moment))
            return;
        if (moment == CopyMoment::ReadBackOfSpoiltCopy)
            QVERIFY(spoilByte(partial, 654321));
        replaceOnce();
    };
    // The copy whole beside its final name, or under it.
    downloadManager->beforeDeviceCheck = [&] {
        if ((moment == CopyMoment::BeforeRename && readFile(partial) == content)
            || (moment == CopyMoment::AfterRename && readFile(target) == content))
            replaceOnce();
    };
    const QStringList expected = how == Replacement::OtherIdentity
        ? QStringList { QStringLiteral("maps/carte-230017-fr.bin 13"),
                        QStringLiteral("maps/carte-230101-fr.bin.part 1000000") }
        : deviceListingAfterReplacement(how);
    copy(&DownloadManager::startCopy);
    downloadManager->beforeDeviceCheck = nullptr;

    QVERIFY(replaced);
    QCOMPARE(session.phase, int(PhaseDetection));
    QCOMPARE(session.step, int(DetectionStart));
    QCOMPARE(lastMessage().text,
             QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nL'appareil "
                            "est devenu innaccessible.\nVeuillez vérifier votre connexion et "
                            "relancer la détection.\nContactez le support en cas d'échecs "
                            "répétés'."));
    QCOMPARE(deviceListing(), expected);
    if (how == Replacement::AnotherDevice)
        QCOMPARE(readFile(installed), otherDeviceMap);
    // Read back once: no second copy went onto whatever was there.
    QVERIFY(captions.count(QStringLiteral("Vérification de la copie sur l'appareil")) <= 1);
}

// The mark that a download was just found right serves the copy that
// follows it, even one refused for lack of room: "Continuer", once room is
// made, checks the download again, and a download damaged meanwhile (its
// size and time kept) is fetched again instead of being copied.
void TestDownloads::refusalSpendsTheDownloadCheck()
{
    if (!mountTmpfs(QStringLiteral("1m")))
        QSKIP("needs a tmpfs mount (root)");
    writeIdentity(tmpfsPath);
    const QString installed = tmpfsPath + QLatin1Char('/') + installedMapName;
    QVERIFY(writeFile(installed, "installed map"));
    const QString filler = tmpfsPath + QStringLiteral("/filler");
    QVERIFY(writeFile(filler, QByteArray(400000, 'f')));
    const QByteArray content = patterned(QStorageInfo(tmpfsPath).bytesAvailable() + 100000, 23);
    useLocalDownload(mapResource, content);
    useDevice(tmpfsPath);
    mapResource->deviceFile.setFileName(installed);
    copy(&DownloadManager::startCopy);
    QCOMPARE(session.step, int(UpdateError));
    QCOMPARE(lastMessage().kind, int(MessageError));

    QVERIFY(spoilByte(mapResource->downloadFile.fileName(), 300000, true));
    QVERIFY(QFile::remove(filler));
    captions.clear();
    copy(&DownloadManager::resumeCopy);

    verifyFetchedAgain();
    QCOMPARE(testsupport::deviceListing(tmpfsPath),
             QStringList { QStringLiteral("maps/carte-230017-fr.bin 13") });
}

void TestDownloads::leftoverPartialCopies_data()
{
    QTest::addColumn<QString>("name");
    // How the update completes: a copy, or a copy found on the device whole.
    QTest::addColumn<bool>("foundOnDevice");
    // Files on the device before, and those of them left after.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");

    const QStringList mapBefore { QStringLiteral("maps/carte-229999-fr.bin.part"),
                                  QStringLiteral("maps/CARTE-230050-FR.STM.PART"),
                                  QStringLiteral("maps/carte-230101-fr.bin.part"),
                                  QStringLiteral("maps/notes.txt.part"),
                                  QStringLiteral("maps/carte-229999-fr.bin.partie"),
                                  QStringLiteral("Qz_u_230010.tar.part") };
    const QStringList mapAfter { QStringLiteral("Qz_u_230010.tar.part"),
                                 QStringLiteral("maps/carte-229999-fr.bin.partie"),
                                 QStringLiteral("maps/notes.txt.part") };
    QTest::newRow("map copied") << "geo_map" << false << mapBefore << mapAfter;
    QTest::newRow("map found whole on the device") << "geo_map" << true << mapBefore << mapAfter;
    // Names that begin with a dot, such as those another computer adds
    // beside a file it wrote, are leftovers too.
    QTest::newRow("map copied, hidden leftovers")
        << "geo_map" << false
        << QStringList { QStringLiteral("maps/.carte-229999-fr.bin.part"),
                         QStringLiteral("maps/._carte-230101-fr.bin.part"),
                         QStringLiteral("maps/.notes.part") }
        << QStringList { QStringLiteral("maps/.notes.part") };
    QTest::newRow("program copied")
        << "program" << false
        << QStringList { QStringLiteral("Qz_u_230010.tar.part"),
                         QStringLiteral("QZ_U_230011.TAR.PART"),
                         QStringLiteral("Qz_e_appstop.tar.part"),
                         QStringLiteral("maps/carte-229999-fr.bin.part") }
        << QStringList { QStringLiteral("Qz_e_appstop.tar.part"),
                         QStringLiteral("maps/carte-229999-fr.bin.part") };
}

// Once an update is complete on the device, the partial copies of its kind
// that earlier attempts or offers since replaced left in its folder go, and
// nothing else does: other files, other kinds, folders.
void TestDownloads::leftoverPartialCopies()
{
    QFETCH(QString, name);
    QFETCH(bool, foundOnDevice);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    Resource *resource = Resource::named(name);
    const QByteArray content = patterned(400000, 24);
    useLocalDownload(resource, content);
    if (resource == programResource)
        offer(resource);
    resource->size = content.size();
    resource->md5 = md5Of(content);
    const QByteArray leftover(7, 'l');
    for (const QString &path : std::as_const(before))
        QVERIFY(writeFile(devicePath + QLatin1Char('/') + path, leftover));
    const QString folder
        = QFileInfo(resource->deviceTarget).absolutePath() + QStringLiteral("/dossier.bin.part");
    QVERIFY(QDir().mkpath(folder));
    if (foundOnDevice) {
        QVERIFY(writeFile(resource->deviceTarget.fileName(), content));
        resource->updateStatus = StatusCopied;
        downloadManager->selectNextResource();
    } else {
        copy(&DownloadManager::startCopy);
    }
    QCOMPARE(session.step, int(UpdateEnd));
    downloadManager->finishUpdate();

    QStringList expected {
        QStringLiteral("%1 %2")
            .arg(QDir(devicePath).relativeFilePath(resource->deviceTarget.fileName()))
            .arg(content.size())
    };
    for (const QString &path : std::as_const(after))
        expected.append(QStringLiteral("%1 %2").arg(path).arg(leftover.size()));
    expected.sort();
    QCOMPARE(deviceListing(), expected);
    QVERIFY(QFileInfo(folder).isDir());
}

void TestDownloads::updateCompletedOnTheDeviceDetected_data()
{
    // How the update reaches its end: a copy, a copy resumed from one that an
    // earlier manager left under the final name, or the copy found whole
    // under its name at detection, beside the older map and a leftover.
    QTest::addColumn<QString>("road");
    // The look at the device at which something changes: before the take-up
    // of the copy under the final name, before the older map's removal, or
    // before the leftovers' removal; and what changes then.
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("listing");
    QTest::addColumn<bool>("reported");

    const QString older = QStringLiteral("maps/carte-230017-fr.bin 13");
    const QString leftover = QStringLiteral("maps/carte-229999-fr.bin.part 7");
    const QString whole = QStringLiteral("maps/carte-230101-fr.bin 1000000");
    const int update = PhaseUpdate;
    const int lost = PhaseDetection;
    const QString none;
    for (const char *road : { "copy", "resume under the final name", "found whole" }) {
        QTest::addRow("%s", road) << road << none << none << update << int(UpdateEnd)
                                  << QStringList { whole } << true;
        QTest::addRow("%s, another device before the older map's removal", road)
            << road << "older map's removal"
            << "other identity" << lost << int(DetectionStart)
            << QStringList { leftover, older, whole } << false;
        QTest::addRow("%s, the new map gone before the older map's removal", road)
            << road << "older map's removal"
            << "new map gone" << update << int(UpdateError) << QStringList { leftover, older }
            << false;
        QTest::addRow("%s, another device before the leftovers' removal", road)
            << road << "leftovers' removal"
            << "other identity" << update << int(UpdateEnd) << QStringList { leftover, whole }
            << true;
        // Until "Continuer" once it can go.
        QTest::addRow("%s, the older map cannot be removed", road)
            << road << "older map's removal"
            << "older map pinned" << update << int(UpdateError)
            << QStringList { leftover, older, whole } << false;
    }
    QTest::newRow("resume under the final name, another device before its take-up")
        << "resume under the final name"
        << "take-up"
        << "other identity" << lost << int(DetectionStart)
        << QStringList { leftover, older, QStringLiteral("maps/carte-230101-fr.bin 400000") }
        << false;
    // The rename that takes it up fails: told, and nothing else changes.
    QTest::newRow("resume under the final name, its take-up refused")
        << "resume under the final name"
        << "take-up"
        << "copy so far pinned" << update << int(UpdateError)
        << QStringList { leftover, older, QStringLiteral("maps/carte-230101-fr.bin 400000") }
        << false;
    QTest::newRow("found whole, the new map a link to a whole copy off the device")
        << "found whole"
        << "older map's removal"
        << "new map a link" << update << int(UpdateError) << QStringList { leftover, older, whole }
        << false;
}

// Each road to the end of an update ends as a copy does: after a look at the
// device, the new map whole under its name, a file of its own, the older map
// removed, the build reported and the leftovers of its kind removed. A device
// replaced at a look gets nothing more; a new map gone from under its name
// keeps the older one.
void TestDownloads::updateCompletedOnTheDeviceDetected()
{
    QFETCH(QString, road);
    QFETCH(QString, look);
    QFETCH(QString, change);
    QFETCH(QStringList, listing);
    QFETCH(bool, reported);

    const QByteArray content = patterned(1000000, 25);
    const QString installed = devicePath + QLatin1Char('/') + installedMapName;
    QVERIFY(writeFile(installed, "installed map"));
    QVERIFY(writeFile(devicePath + QStringLiteral("/maps/carte-229999-fr.bin.part"), "partial"));
    useLocalDownload(mapResource, content);
    const QString target = mapResource->deviceTarget.fileName();
    const QString partial = mapResource->partialCopy.fileName();
    const QString elsewhere = rootPath + QStringLiteral("/whole copy");
    QVERIFY(writeFile(elsewhere, content));

    bool downloadChecked = false;
    bool finishing = false;
    bool changed = false;
    testsupport::PinnedFile pin;
    if (change.endsWith(QLatin1String("pinned")) && !testsupport::PinnedFile::canPin())
        QSKIP("needs a bind mount (root)");
    afterCaption = [&](const QString &caption) {
        downloadChecked
            = downloadChecked || caption == QStringLiteral("Vérification du fichier téléchargé");
    };
    downloadManager->beforeDeviceCheck = [&] {
        const bool now = (look == QLatin1String("take-up") && downloadChecked)
            || (look == QLatin1String("older map's removal") && !finishing
                && readFile(target) == content && !QFile::exists(partial))
            || (look == QLatin1String("leftovers' removal") && finishing);
        if (!now || std::exchange(changed, true))
            return;
        if (change == QLatin1String("other identity")) {
            replaceDevice(Replacement::OtherIdentity);
            return;
        }
        if (change.endsWith(QLatin1String("pinned"))) {
            QVERIFY(pin.pin(change == QLatin1String("older map pinned") ? installed : target));
            return;
        }
        QFile::remove(target);
        if (change == QLatin1String("new map a link"))
            QFile::link(elsewhere, target);
    };
    if (road == QLatin1String("found whole")) {
        QVERIFY(QFile::remove(mapResource->downloadFile.fileName()));
        QVERIFY(writeFile(target, content));
        mapResource->checkOnDevice(-1);
        QVERIFY(mapResource->copyFoundWhole);
        downloadManager->selectNextResource();
    } else if (road == QLatin1String("copy")) {
        mapResource->deviceFile.setFileName(installed);
        copy(&DownloadManager::startCopy);
    } else {
        QVERIFY(writeFile(target, content.left(400000)));
        mapResource->deviceFile.setFileName(installed);
        mapResource->takeVerifiedDownload();
        copy(&DownloadManager::resumeCopy);
    }
    if (session.isAt(PhaseUpdate, UpdateEnd)) {
        finishing = true;
        downloadManager->finishUpdate();
    }
    downloadManager->beforeDeviceCheck = nullptr;

    QCOMPARE(changed, !look.isEmpty());
    QTEST(session.phase, "phase");
    QTEST(session.step, "step");
    QCOMPARE(deviceListing(), listing);
    QCOMPARE(QFileInfo(target).isSymLink(), change == QLatin1String("new map a link"));
    QCOMPARE(reports.contains(Report { 10, 0, 230101 }), reported);
    if (change == QLatin1String("older map pinned")) {
        QCOMPARE(lastMessage().text,
                 QStringLiteral("La nouvelle version est copiée sur l'appareil, mais l'ancienne "
                                "version n'a pas pu être supprimée :\n%1\nVous pouvez "
                                "ré-exécuter l'opération en cliquant sur 'continuer'.\nContactez "
                                "le support en cas d'échecs répétés'")
                     .arg(installed));
        QCOMPARE(readFile(installed), QByteArray("installed map"));
        QCOMPARE(downloadManager->retryMode, int(RetryCopy));
        // "Continuer": the older map goes now, and the update ends.
        pin.unpin();
        session.moveTo(PhaseUpdate, UpdateResumeCopy);
        copy(&DownloadManager::resumeCopy);
        QCOMPARE(session.step, int(UpdateEnd));
        downloadManager->finishUpdate();
        QCOMPARE(deviceListing(),
                 QStringList { QStringLiteral("maps/carte-230101-fr.bin 1000000") });
        QCOMPARE(readFile(target), content);
        QCOMPARE(reports, (QList<Report> { Report { 10, 0, 230101 } }));
    } else if (session.step == UpdateError) {
        QVERIFY2(lastMessage().text.startsWith(
                     QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\n")),
                 qPrintable(lastMessage().text));
    } else if (session.phase == PhaseDetection) {
        QCOMPARE(lastMessage().text, deviceLostText);
    }
}

void TestDownloads::letterCaseOnExfat_data()
{
    QTest::addColumn<QString>("name");
    // The device's files before.
    QTest::addColumn<DeviceFiles>("files");
    // A build found at detection, or 0.
    QTest::addColumn<int>("reportedAtDetection");

    const int none = 0;
    const DeviceFile olderMap { QStringLiteral("maps/carte-230017-fr.bin"), DeviceFile::Older };
    const DeviceFile olderProgram { QStringLiteral("Qz_u_230017.tar"), DeviceFile::Older };
    const QString offeredMap = QStringLiteral("maps/CARTE-230101-FR.BIN");
    const QString offeredProgram = QStringLiteral("QZ_U_230018.TAR");
    QTest::newRow("offered map in capitals, damaged, beside the older map")
        << "geo_map" << DeviceFiles { olderMap, { offeredMap, DeviceFile::Damaged } } << 230017;
    QTest::newRow("offered map in capitals, short, beside the older map")
        << "geo_map" << DeviceFiles { olderMap, { offeredMap, DeviceFile::Start } } << 230017;
    QTest::newRow("offered map in capitals, short, alone")
        << "geo_map" << DeviceFiles { { offeredMap, DeviceFile::Other } } << none;
    QTest::newRow("older map in capitals")
        << "geo_map"
        << DeviceFiles { { QStringLiteral("maps/CARTE-230017-FR.BIN"), DeviceFile::Older } }
        << 230017;
    QTest::newRow("offered program in capitals, damaged, beside the older one")
        << "program" << DeviceFiles { olderProgram, { offeredProgram, DeviceFile::Damaged } }
        << none;
    QTest::newRow("offered program in capitals, damaged, alone")
        << "program" << DeviceFiles { { offeredProgram, DeviceFile::Damaged } } << none;
    QTest::newRow("offered program in capitals, short, beside the older one")
        << "program" << DeviceFiles { olderProgram, { offeredProgram, DeviceFile::Start } } << none;
    // An update stopped after its rename, by a tool that wrote capitals.
    QTest::newRow("offered map in capitals, whole, beside the older map")
        << "geo_map" << DeviceFiles { olderMap, { offeredMap, DeviceFile::Whole } } << 230017;
    QTest::newRow("offered map in capitals, whole, alone, beside a leftover")
        << "geo_map"
        << DeviceFiles { { offeredMap, DeviceFile::Whole },
                         { QStringLiteral("maps/carte-229999-fr.bin.part"), DeviceFile::Start } }
        << 230101;
    QTest::newRow("offered program in capitals, whole, beside the older one")
        << "program" << DeviceFiles { olderProgram, { offeredProgram, DeviceFile::Whole } } << none;
}

// On the device's own file system, which finds a name in any letter case: a
// file of another tool's capitals under the offered name is replaced by the
// update, which then removes the older version only, and the device ends
// with the new version whole, from detection to the end of the update.
void TestDownloads::letterCaseOnExfat()
{
    QFETCH(QString, name);
    QFETCH(DeviceFiles, files);
    QFETCH(int, reportedAtDetection);

    const QString mountPoint = rootPath + QStringLiteral("/exfat");
    QVERIFY(QDir().mkpath(mountPoint));
    if (!exfat.mount(rootPath + QStringLiteral("/exfat.img"), 32 << 20, mountPoint))
        QSKIP("needs root, loop devices, FUSE, exfatprogs and exfat-fuse");
    // One folder below the mount, out of sight of other tests' detections.
    const QString root = mountPoint + QStringLiteral("/device");
    writeIdentity(root);
    deviceLumo->rootPath = root;
    Resource *resource = Resource::named(name);
    const QByteArray content = offered(name, QStringLiteral("p")).content;
    useLocalDownload(resource, content);
    for (const DeviceFile &file : std::as_const(files))
        QVERIFY(writeFile(root + QLatin1Char('/') + file.path, file.bytes(content)));

    QSignalSpy found(resource, &Resource::unrecordedBuildFound);
    resource->checkOnDevice(resource == programResource ? deviceLumo->build : -1);
    QList<int> foundBuilds;
    for (const QList<QVariant> &report : std::as_const(found))
        foundBuilds.append(report.at(2).toInt());
    QCOMPARE(foundBuilds,
             reportedAtDetection > 0 ? QList<int> { reportedAtDetection } : QList<int> {});
    // The owner asks for the update where it is offered.
    if (resource->updateStatus == StatusUpdateAvailable)
        resource->setUpdateStatus(StatusUpdateRequested);
    for (int turn = 0; turn < 4 && session.step != UpdateEnd; ++turn) {
        downloadManager->selectNextResource();
        if (session.step == UpdateCopy)
            copy(&DownloadManager::startCopy);
        else if (session.step == UpdateResumeCopy)
            copy(&DownloadManager::resumeCopy);
        else
            QCOMPARE(session.step, int(UpdateEnd));
    }
    QCOMPARE(session.step, int(UpdateEnd));
    downloadManager->finishUpdate();

    const QString finalName
        = (name == QLatin1String("geo_map") ? QStringLiteral("maps/") : QString())
        + resource->fileName;
    QStringList listing = testsupport::deviceListing(root);
    for (QString &line : listing)
        line = line.toLower();
    QCOMPARE(listing,
             QStringList { QStringLiteral("%1 %2").arg(finalName.toLower()).arg(content.size()) });
    QCOMPARE(readFile(root + QLatin1Char('/') + finalName), content);
    const Report installedBuild
        = name == QLatin1String("geo_map") ? Report { 10, 0, 230101 } : Report { 10, 230018, 0 };
    QCOMPARE(reports.value(0), installedBuild);
}

void TestDownloads::deviceLostDuringCopy_data()
{
    QTest::addColumn<bool>("wholeDevice");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("message");

    QTest::newRow("device removed: detection again")
        << true << int(PhaseDetection) << int(DetectionStart)
        << "La copie du nouveau logiciel sur l'appareil a échoué\nL'appareil est devenu "
           "innaccessible.\nVeuillez vérifier votre connexion et relancer la détection.\n"
           "Contactez le support en cas d'échecs répétés'.";
    QTest::newRow("file removed, device still there: copy again")
        << false << int(PhaseUpdate) << int(UpdateError)
        << "La copie du nouveau logiciel sur l'appareil a échoué\nVous pouvez ré-exécuter "
           "l'opération en cliquant sur 'continuer'.\nContactez le support en cas d'échecs "
           "répétés'";
}

void TestDownloads::deviceLostDuringCopy()
{
    QFETCH(bool, wholeDevice);
    QFETCH(int, phase);
    QFETCH(int, step);
    QFETCH(QString, message);

    useLocalDownload(mapResource, patterned(1000000, 4));
    const QString partial = mapResource->partialCopy.fileName();
    afterProgress = [&] {
        if (progress.size() != 2)
            return;
        if (wholeDevice)
            QDir(devicePath).removeRecursively();
        else
            QFile::remove(partial);
    };
    copy(&DownloadManager::startCopy);
    QCOMPARE(session.phase, phase);
    QCOMPARE(session.step, step);
    QCOMPARE(lastMessage().text, message);
    QCOMPARE(lastMessage().kind, int(MessageInfo));
    QCOMPARE(mapResource->transferState, 0);
    QCOMPARE(progress.size(), 2);
    QVERIFY(!QFile::exists(mapResource->deviceTarget.fileName()));
    QCOMPARE(QFileInfo::exists(devicePath), !wholeDevice);
}

// A device that fills up meanwhile: a real write error.
void TestDownloads::deviceFullDuringCopy()
{
    if (!mountTmpfs(QStringLiteral("1m")))
        QSKIP("needs a tmpfs mount (root)");
    writeIdentity(tmpfsPath);
    const QByteArray content = patterned(600000, 5);
    useLocalDownload(mapResource, content);
    useDevice(tmpfsPath);
    afterProgress = [&] {
        if (progress.size() == 2)
            QVERIFY(testsupport::fillLeaving(tmpfsPath + QStringLiteral("/filler"), 0));
    };
    copy(&DownloadManager::startCopy);
    QCOMPARE(session.phase, int(PhaseUpdate));
    QCOMPARE(session.step, int(UpdateError));
    QVERIFY(lastMessage().text.startsWith(
        QStringLiteral("La copie du nouveau logiciel sur l'appareil a échoué\nVous pouvez")));
    // What was written stays beside the target, for the resume.
    const QByteArray written = readFile(mapResource->partialCopy.fileName());
    QVERIFY(written.size() >= 200000 && content.startsWith(written));
    QVERIFY(!QFile::exists(mapResource->deviceTarget.fileName()));
}

void TestDownloads::slowCardPacing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("slow");
    QTest::addColumn<qint64>("sinceDetection");
    QTest::addColumn<int>("pauseCount");
    QTest::addColumn<int>("earlyPause");
    // The bounds of each pause after the fifth.
    QTest::addColumn<int>("laterPauseFrom");
    QTest::addColumn<int>("laterPauseTo");

    // Ten chunks: five early pauses, four computed ones, none after the last.
    // The later ones spread the time left until 900000 ms after detection
    // over the four chunks still to copy.
    QTest::newRow("program, slow card")
        << "program" << true << Q_INT64_C(0) << 9 << 1300 << 200000 << 240000;
    // No pause runs past 900000 ms after detection (the clock stands still here).
    QTest::newRow("program, slow card, 899999 ms after detection")
        << "program" << true << Q_INT64_C(899999) << 9 << 1 << 1 << 1;
    QTest::newRow("program, slow card, 900000 ms after detection")
        << "program" << true << Q_INT64_C(900000) << 0 << 0 << 0 << 0;
    QTest::newRow("map, slow card") << "geo_map" << true << Q_INT64_C(0) << 0 << 0 << 0 << 0;
    QTest::newRow("program, fast card") << "program" << false << Q_INT64_C(0) << 0 << 0 << 0 << 0;
}

void TestDownloads::slowCardPacing()
{
    QFETCH(QString, name);
    QFETCH(bool, slow);
    QFETCH(qint64, sinceDetection);
    QFETCH(int, pauseCount);
    QFETCH(int, earlyPause);
    QFETCH(int, laterPauseFrom);
    QFETCH(int, laterPauseTo);

    deviceLumo->sdcardSlow = slow;
    fakeSinceDetection = sinceDetection;
    Resource *resource = Resource::named(name);
    const QByteArray content = patterned(2000000, 6);
    useLocalDownload(resource, content);
    copy(&DownloadManager::startCopy);

    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(readFile(resource->deviceTarget.fileName()), content);
    QCOMPARE(pauses.size(), pauseCount);
    for (int i = 0; i < qMin(5, pauses.size()); ++i)
        QCOMPARE(pauses.at(i), earlyPause);
    for (int pause : std::as_const(pauses))
        QVERIFY(pause <= 900000 - sinceDetection);
    for (int i = 5; i < pauses.size(); ++i)
        QVERIFY2(pauses.at(i) >= laterPauseFrom && pauses.at(i) <= laterPauseTo,
                 qPrintable(QString::number(pauses.at(i))));
}

// A program of ten chunks and one byte, with clocks that move with the
// writes and the pauses: no pause outlasts the time left until 900000 ms
// after detection, not even the one before the short last chunk, whose
// share of a chunk once multiplied the time left.
void TestDownloads::pacingNeverPastTheDeadline_data()
{
    QTest::addColumn<qint64>("startedAt");
    QTest::addColumn<int>("writeMs");

    QTest::newRow("at detection, fast writes") << Q_INT64_C(0) << 40;
    QTest::newRow("at detection, slow writes") << Q_INT64_C(0) << 7000;
    QTest::newRow("some minutes after") << Q_INT64_C(600000) << 40;
    QTest::newRow("seconds before the end") << Q_INT64_C(897000) << 40;
}

void TestDownloads::pacingNeverPastTheDeadline()
{
    QFETCH(qint64, startedAt);
    QFETCH(int, writeMs);

    const qint64 size = 10 * 200000 + 1;
    CopyPacing pacing(true, size, 200000);
    qint64 sinceDetection = startedAt;
    qint64 elapsed = 0;
    int pausesTaken = 0;
    for (int written = 1; written <= 11; ++written) {
        elapsed += writeMs;
        sinceDetection += writeMs;
        const qint64 copied = qMin<qint64>(qint64(written) * 200000, size);
        const float pause = pacing.pauseAfterChunk(written, copied, elapsed, sinceDetection);
        const qint64 timeLeft = 900000 - sinceDetection;
        QVERIFY2(pause <= qMax<qint64>(timeLeft, 0),
                 qPrintable(QStringLiteral("pause of %1 ms after chunk %2 with %3 ms left")
                                .arg(double(pause))
                                .arg(written)
                                .arg(timeLeft)));
        if (pause > 0)
            ++pausesTaken;
        elapsed += qint64(pause);
        sinceDetection += qint64(pause);
        pacing.pauseOver(written, elapsed);
    }
    QVERIFY(pausesTaken > 0);
    QVERIFY(sinceDetection <= qMax<qint64>(900000, startedAt) + 11 * writeMs);
}

// A slow-card program copy is never taken up where it stopped: it starts
// over, paced from its first chunk.
void TestDownloads::pacedCopyStartsOver()
{
    deviceLumo->sdcardSlow = true;
    const QByteArray content = patterned(2000000, 21);
    useLocalDownload(programResource, content);
    QVERIFY(writeFile(programResource->partialCopy.fileName(), content.left(400000)));
    copy(&DownloadManager::resumeCopy);

    QCOMPARE(session.step, int(UpdateEnd));
    QCOMPARE(readFile(programResource->deviceTarget.fileName()), content);
    QCOMPARE(pauses.size(), 9);
    QCOMPARE(figureStarts.value(0), 0.0f);
}

void TestDownloads::pacingEstimate()
{
    // A program of 20000000 bytes: 100 chunks.
    CopyPacing pacing(true, 20000000, 200000);
    for (int written = 1; written <= 5; ++written) {
        QCOMPARE(pacing.pauseAfterChunk(written, written * 200000, written * 1700, 1000), 1300.0f);
        pacing.pauseOver(written, written == 5 ? 8500 : written * 1700);
    }
    // The estimate: the five chunks took 8500 - 6500 ms, the whole file 20
    // times that, 40000 ms. (900000 - 100000 - (40000 - (8600 - 6500))) / 94 chunks.
    QCOMPARE(pacing.pauseAfterChunk(6, 1200000, 8600, 100000), (800000.0f - 37900.0f) / 94.0f);
    // Nothing after the last chunk.
    QCOMPARE(pacing.pauseAfterChunk(100, 20000000, 900000, 200000), 0.0f);
}

void TestDownloads::pacingEndsWithPauseOfZero()
{
    CopyPacing pacing(true, 20000000, 200000);
    for (int written = 1; written <= 5; ++written) {
        pacing.pauseAfterChunk(written, written * 200000, 0, 0);
        pacing.pauseOver(written, written == 5 ? 106500 : 0);
    }
    // The estimate (2000000 ms) leaves no time: no pause, and none later.
    QCOMPARE(pacing.pauseAfterChunk(6, 1200000, 106600, 10000), 0.0f);
    QCOMPARE(pacing.pauseAfterChunk(7, 1400000, 106700, 10000), 0.0f);
    QCOMPARE(CopyPacing(false, 2000000, 200000).pauseAfterChunk(1, 200000, 0, 0), 0.0f);
}

// ---- The next item and the end of an update ----

void TestDownloads::selectNextResource_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("mapStatus");
    QTest::addColumn<int>("programStatus");
    QTest::addColumn<QString>("programDownload");
    QTest::addColumn<int>("certificateState");
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");

    const int update = PhaseUpdate;
    const int await = PhaseAwaitUser;
    QTest::newRow("map 1, program 3, no download")
        << "r" << 230017 << 1 << 3 << "none" << 0 << "program" << update << int(UpdateDownload);
    QTest::newRow("map 1, program 3, complete download")
        << "r" << 230017 << 1 << 3 << "complete" << 0 << "program" << update << int(UpdateCopy);
    QTest::newRow("map 1, program 3, complete download with a wrong digest")
        << "r" << 230017 << 1 << 3 << "spoilt" << 0 << "program" << update
        << int(UpdateResumeDownload);
    QTest::newRow("map 1, program 3, partial download")
        << "r" << 230017 << 1 << 3 << "partial" << 0 << "program" << update
        << int(UpdateResumeDownload);
    QTest::newRow("map 2 first") << "r" << 230017 << 2 << 3 << "none" << 0 << "geo_map" << update
                                 << int(UpdateDownload);
    QTest::newRow("map 4") << "r" << 230017 << 4 << 0 << "none" << 0 << "geo_map" << update
                           << int(UpdateResumeDownload);
    QTest::newRow("map 5") << "r" << 230017 << 5 << 0 << "none" << 0 << "geo_map" << update
                           << int(UpdateCopy);
    QTest::newRow("map 6") << "r" << 230017 << 6 << 0 << "none" << 0 << "geo_map" << update
                           << int(UpdateResumeCopy);
    QTest::newRow("map 7, the copy on the device reads back right")
        << "r" << 230017 << 7 << 0 << "copied" << 0 << "geo_map" << update << int(UpdateEnd);
    QTest::newRow("map 7, the copy on the device differs: copied again")
        << "r" << 230017 << 7 << 0 << "none" << 0 << "geo_map" << update << int(UpdateResumeCopy);
    QTest::newRow("program 3, build 1259: two-step update")
        << "r" << 1259 << 2 << 3 << "complete" << 0 << "program" << update
        << int(UpdateTwoStepPackage);
    QTest::newRow("# program 0, map 2: the map is not looked at")
        << "#" << 230017 << 2 << 0 << "none" << 0 << "program" << await << int(AwaitDevicePage);
    QTest::newRow("program 8 and 9 have nothing to do")
        << "r" << 230017 << 8 << 9 << "none" << 0 << "program" << await << int(AwaitDevicePage);
    QTest::newRow("nothing, certificate 2") << "r" << 230017 << 0 << 0 << "none" << 2 << "program"
                                            << int(PhaseCertificate) << int(CertificatePage);
    QTest::newRow("nothing, certificate 3") << "r" << 230017 << 0 << 0 << "none" << 3 << "program"
                                            << int(PhaseCertificate) << int(CertificatePage);
    QTest::newRow("nothing, certificate 4")
        << "r" << 230017 << 0 << 0 << "none" << 4 << "program" << await << int(AwaitDevicePage);
    QTest::newRow("nothing, certificate 1")
        << "r" << 230017 << 0 << 0 << "none" << 1 << "program" << await << int(AwaitDevicePage);
    QTest::newRow("nothing, certificate 5")
        << "r" << 230017 << 0 << 0 << "none" << 5 << "program" << await << int(AwaitDevicePage);
}

void TestDownloads::selectNextResource()
{
    QFETCH(QString, letter);
    QFETCH(int, build);
    QFETCH(int, mapStatus);
    QFETCH(int, programStatus);
    QFETCH(QString, programDownload);
    QFETCH(int, certificateState);
    QFETCH(QString, current);
    QFETCH(int, phase);
    QFETCH(int, step);

    deviceLumo->status = letter;
    deviceLumo->build = build;
    deviceLumo->certificateState = certificateState;
    offer(mapResource);
    offer(programResource);
    const QByteArray content = offered(QStringLiteral("program"), QStringLiteral("p")).content;
    if (programDownload == QLatin1String("complete"))
        QVERIFY(writeFile(programResource->downloadFile.fileName(), content));
    else if (programDownload == QLatin1String("spoilt"))
        QVERIFY(
            writeFile(programResource->downloadFile.fileName(), QByteArray(content.size(), 'x')));
    else if (programDownload == QLatin1String("partial"))
        QVERIFY(writeFile(programResource->downloadFile.fileName(), content.left(300000)));
    else if (programDownload == QLatin1String("copied"))
        QVERIFY(writeFile(mapResource->deviceTarget.fileName(),
                          offered(QStringLiteral("geo_map"), QStringLiteral("p")).content));
    mapResource->updateStatus = mapStatus;
    programResource->updateStatus = programStatus;
    downloadManager->selectNextResource();

    QCOMPARE(downloadManager->currentResource->name, current);
    QCOMPARE(session.phase, phase);
    QCOMPARE(session.step, step);
    QCOMPARE(certificateSavedShown, certificateState == 4 && phase == PhaseAwaitUser ? 1 : 0);
}

void TestDownloads::finishUpdate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("letter");
    QTest::addColumn<int>("certificateState");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("deviceId");
    QTest::addColumn<int>("mapStatus");
    QTest::addColumn<int>("programStatus");
    QTest::addColumn<bool>("packageOnDevice");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("left");
    QTest::addColumn<int>("certificateAfter");
    QTest::addColumn<int>("redetection");
    QTest::addColumn<QList<Report>>("reported");
    QTest::addColumn<int>("statusAfter");

    const QString restart
        = QStringLiteral("Ejectez et déconnectez votre appareil sans l'éteindre.\n"
                         "Patientez quelques instants que le programme se "
                         "réinitialise.");
    const QString mapLines
        = QStringLiteral("Veuillez effectuer la mise à jour de la cartographie\nsi vous disposez "
                         "du temps nécessaire (20 à 40 mn),\npuis éjectez et déconnectez votre "
                         "appareil sans l'éteindre.\n");
    const QString done = QStringLiteral("Le chargement du nouveau programme est achevé.\n");
    const QString conform = QStringLiteral("Le chargement du nouveau programme est achevé. Votre "
                                           "appareil est conforme à la législation.\n");
    const QString mapDone = QStringLiteral("Le chargement de la cartographie est achevé.\n");
    const int notice = MessageNotice;
    const int info = MessageInfo;

    QTest::newRow("program, device #")
        << "program"
        << "#" << 0 << 230018 << 10 << 0 << 2 << true
        << "Le chargement du nouveau programme est achevé et votre appareil est conforme.\n"
           "Ejectez et déconnectez l'appareil sans l'éteindre\nPatientez jusqu'à ce que le "
           "programme se réinitialise.\nAttention la mise à jour peut prendre jusqu'à 10 mn, "
           "soyez patient.\nAprès le redémarrage complet de l'appareil, reconnectez-le \nsans "
           "l'éteindre puis cliquez sur 'relancer la détection'"
        << notice << true << 0 << 1 << QList<Report> { { 10, 230018, 0 } } << 9;
    QTest::newRow("program 230016, certificate 0")
        << "program"
        << "r" << 0 << 230016 << 10 << 0 << 2 << true << done + restart << notice << true << 0 << 0
        << QList<Report> { { 10, 230016, 0 } } << 9;
    QTest::newRow("program 230016, certificate 0, map update available")
        << "program"
        << "r" << 0 << 230016 << 10 << 1 << 2 << true << done + mapLines + restart << notice << true
        << 0 << 0 << QList<Report> { { 10, 230016, 0 } } << 9;
    QTest::newRow("program 230017, certificate 0 becomes 1")
        << "program"
        << "r" << 0 << 230017 << 10 << 1 << 2 << true
        << done
            + "Ejectez et déconnectez votre appareil sans l'éteindre.\nPatientez quelques "
              "instants que le programme se réinitialise.\nAttention la mise à jour peut prendre "
              "jusqu'à 10 min, soyez patient.\nAprès redémarrage complet, votre appareil sera "
              "conforme à la législation.\nReconnectez-le sans l'éteindre puis cliquez sur "
              "'relancer la détection'\nafin d'obtenir votre certificat de conformité"
        << notice << true << 1 << 1 << QList<Report> { { 10, 230017, 0 } } << 9;
    QTest::newRow("program, certificate 3")
        << "program"
        << "r" << 3 << 230018 << 10 << 0 << 2 << true << conform + restart << notice << true << 3
        << 0 << QList<Report> { { 10, 230018, 0 } } << 9;
    QTest::newRow("program, certificate 5: a single line break")
        << "program"
        << "r" << 5 << 230018 << 10 << 0 << 2 << true << "\n"
        << notice << true << 5 << 0 << QList<Report> { { 10, 230018, 0 } } << 9;
    QTest::newRow("program, unknown device: no report")
        << "program"
        << "r" << 2 << 230018 << 0 << 0 << 2 << true << conform + restart << notice << true << 2
        << 0 << QList<Report> {} << 9;
    QTest::newRow("map, program update available: program next, no message")
        << "geo_map"
        << "r" << 0 << 230101 << 10 << 2 << 1 << true << QString() << -1 << false << 0 << 0
        << QList<Report> { { 10, 0, 230101 } } << 7;
    QTest::newRow("map, program package on the device")
        << "geo_map"
        << "r" << 0 << 230101 << 10 << 2 << 0 << true
        << mapDone
            + "Ejectez et déconnectez votre appareil sans l'éteindre.\nPatientez quelques "
              "instants que le programme se réinitialise.\nAttention la mise à jour peut "
              "prendre jusqu'à 10 mn, soyez patient.\n"
        << info << false << 0 << 0 << QList<Report> { { 10, 0, 230101 } } << 7;
    QTest::newRow("map, program being updated, no package")
        << "geo_map"
        << "r" << 0 << 230101 << 10 << 2 << 3 << false << mapDone << info << false << 0 << 0
        << QList<Report> { { 10, 0, 230101 } } << 7;
    QTest::newRow("map, no package and nothing to update: reset instructions")
        << "geo_map"
        << "r" << 0 << 230101 << 0 << 2 << 0 << false
        << mapDone
            + "La mise à jour nécessite maintenant un reset de l'appareil\n1) Ejectez et "
              "déconnectez votre appareil.\n2) Introduisez un trombone dans le petit trou rond "
              "situé sur le dessous de l'appareil\n3) Appuyez jusqu'au clic et attendez jusqu'à "
              "entendre \"Kestrane, la route en toute sécurité\n"
        << info << true << 0 << 0 << QList<Report> { { 0, 0, 230101 } } << 7;
}

void TestDownloads::finishUpdate()
{
    QFETCH(QString, name);
    QFETCH(QString, letter);
    QFETCH(int, certificateState);
    QFETCH(int, build);
    QFETCH(int, deviceId);
    QFETCH(int, mapStatus);
    QFETCH(int, programStatus);
    QFETCH(bool, packageOnDevice);
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(bool, left);
    QFETCH(int, certificateAfter);
    QFETCH(int, redetection);
    QFETCH(QList<Report>, reported);
    QFETCH(int, statusAfter);

    deviceLumo->status = letter;
    deviceLumo->certificateState = certificateState;
    deviceLumo->deviceId = deviceId;
    Resource *resource = Resource::named(name);
    resource->buildNumber = build;
    mapResource->updateStatus = mapStatus;
    programResource->updateStatus = programStatus;
    if (packageOnDevice) {
        const QString package = devicePath + QStringLiteral("/Qz_u_230017.tar");
        QVERIFY(writeFile(package, "package"));
        programResource->deviceFile.setFileName(package);
    }
    resource->updateStatus = name == QLatin1String("program") ? programStatus : mapStatus;
    downloadManager->currentResource = resource;
    downloadManager->retryMode = RetryCopy;
    session.pendingUpdates = 1;
    downloadManager->finishUpdate();

    if (text.isNull()) {
        QVERIFY(messages.isEmpty());
        QCOMPARE(programResource->updateStatus, int(StatusUpdateMandatory));
        QCOMPARE(session.pendingUpdates, 2);
    } else {
        QCOMPARE(lastMessage().text, text);
        QCOMPARE(lastMessage().kind, kind);
        QCOMPARE(lastMessage().left, left);
        QCOMPARE(session.pendingUpdates, 1);
    }
    QCOMPARE(deviceLumo->certificateState, certificateAfter);
    QCOMPARE(redetections, redetection);
    QCOMPARE(reports, reported);
    QCOMPARE(resource->installedBuild, build);
    QCOMPARE(resource->updateStatus, statusAfter);
    QCOMPARE(updateStatusShown, 1);
    QCOMPARE(downloadManager->retryMode, int(RetryNothing));
}

// ---- The certificate ----

void TestDownloads::certificate_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("step");

    QTest::newRow("saved") << 200 << int(CertificateDownloaded);
    QTest::newRow("missing page") << 404 << int(CertificateDownloadError);
    QTest::newRow("server error") << 503 << int(CertificateDownloadError);
    // A certificate address that names a local file is not read.
    QTest::newRow("local file") << 0 << int(CertificateDownloadError);
}

void TestDownloads::certificate()
{
    QFETCH(int, status);
    QFETCH(int, step);

    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-1234.pdf");
    const QString file = workPath + QLatin1Char('/') + deviceLumo->certificateFileName;
    QVERIFY(writeFile(file, "earlier certificate"));
    const QString path = StandinServices::certificatePath(1234);
    if (status == 0) {
        const QString local = workPath + QStringLiteral("/secret.pdf");
        QVERIFY(writeFile(local, "secret"));
        session.moveTo(PhaseAwaitUser, AwaitDevicePage);
        downloadManager->prepareDocument(QUrl::fromLocalFile(local).toString(), 0, 157000);
        download(&DownloadManager::downloadDocument);
        QCOMPARE(session.step, step);
        QCOMPARE(readFile(file), QByteArray("earlier certificate"));
        QVERIFY(server->requests().isEmpty());
        return;
    }
    if (status != 200) {
        StandinMisbehaviour refusal
            = StandinMisbehaviour::ofKind(StandinMisbehaviour::HttpStatus, path);
        refusal.httpStatus = status;
        server->misbehave(refusal);
    }
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    downloadManager->prepareDocument(server->baseUrl() + path, 0, 157000);
    download(&DownloadManager::downloadDocument);

    QCOMPARE(session.phase, int(PhaseCertificate));
    QCOMPARE(session.step, step);
    QCOMPARE(downloadPaths(), QStringList { path });
    // Nothing of the reply lies beside the certificate.
    QCOMPARE(QDir(workPath).entryList(QDir::Files),
             QStringList { deviceLumo->certificateFileName });
    if (step == CertificateDownloadError) {
        QCOMPARE(readFile(file), QByteArray("earlier certificate"));
        downloadManager->showCertificateDownloadError();
        QCOMPARE(lastMessage().kind, int(MessageError));
        QVERIFY(lastMessage().text.endsWith(QStringLiteral("depuis votre compte sur notre site ")
                                            + server->baseUrl() + QStringLiteral("' \n")));
        QVERIFY(downloadManager->documentMode);
        return;
    }
    QVERIFY(readFile(file).startsWith("%PDF-"));
    downloadManager->showCertificateDownloaded();
    QCOMPARE(deviceLumo->certificateState, int(CertificatePresent));
    QCOMPARE(lastMessage().kind, int(MessageNotice));
    QCOMPARE(lastMessage().text,
             QStringLiteral("Votre certificat a été téléchargé dans le dossier %1\n sous le nom de "
                            "KESTRANE-veldrin-certificat-1234.pdf\n")
                 .arg(QDir::toNativeSeparators(QString(workPath).replace(
                     QLatin1String("Users"), QLatin1String("Utilisateurs")))));
    QVERIFY(!downloadManager->documentMode);
}

// The owner can press the button again: nothing was sent, nothing waits.
void TestDownloads::certificateFileCannotBeOpened()
{
    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-1234.pdf");
    QVERIFY(QDir().mkpath(workPath + QLatin1Char('/') + deviceLumo->certificateFileName));
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    downloadManager->prepareDocument(server->baseUrl() + StandinServices::certificatePath(1234), 0,
                                     157000);
    downloadManager->downloadDocument();

    QCOMPARE(session.pendingRequest, 0);
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDevicePage));
    QVERIFY(server->requests().isEmpty());
    QCOMPARE(lastMessage().kind, int(MessageError));
    QCOMPARE(lastMessage().text,
             QStringLiteral("Le fichier à télécharger ne peut pas être sauvé sur votre ordinateur\n"
                            "Un fichier du même nom est peut-etre ouvert dans une autre "
                            "application\n"));
}

void TestDownloads::certificateFaults_data()
{
    QTest::addColumn<StandinMisbehaviour>("misbehaviour");
    QTest::addColumn<bool>("saved");

    const QString path = StandinServices::certificatePath(1234);
    QTest::newRow("cut without a length") << cutWithoutLength(path, 100) << false;
    QTest::newRow("cut") << fault(StandinMisbehaviour::CutConnection, path) << false;
    QTest::newRow("cut in chunks") << inChunks(cutWithoutLength(path, 100)) << false;
    QTest::newRow("a maintenance page") << webPage(path, maintenancePage) << false;
    QTest::newRow("empty") << webPage(path, QByteArray()) << false;
    QTest::newRow("trickling") << trickle(path) << false;
    // The timeout is 1 s.
    QTest::newRow("answered after 0.5 s")
        << late(fault(StandinMisbehaviour::Delay, path), 500) << true;
    QTest::newRow("answered after 3 s")
        << late(fault(StandinMisbehaviour::Delay, path), 3000) << false;
    QTest::newRow("in chunks") << inChunks(fault(StandinMisbehaviour::Delay, path)) << true;
}

// Only a whole PDF takes the certificate's name: anything else leaves the
// earlier file as it was and nothing beside it, and the next press saves
// the certificate.
void TestDownloads::certificateFaults()
{
    QFETCH(StandinMisbehaviour, misbehaviour);
    QFETCH(bool, saved);

    loadSettings(1);
    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-1234.pdf");
    const QString file = workPath + QLatin1Char('/') + deviceLumo->certificateFileName;
    QVERIFY(writeFile(file, "earlier certificate"));
    server->misbehave(misbehaviour);
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    downloadManager->prepareDocument(server->baseUrl() + StandinServices::certificatePath(1234), 0,
                                     157000);
    download(&DownloadManager::downloadDocument);

    QCOMPARE(session.phase, int(PhaseCertificate));
    QCOMPARE(session.step, saved ? int(CertificateDownloaded) : int(CertificateDownloadError));
    QCOMPARE(QDir(workPath).entryList(QDir::Files),
             QStringList { deviceLumo->certificateFileName });
    if (saved) {
        QVERIFY(readFile(file).startsWith("%PDF-"));
        return;
    }
    QCOMPARE(readFile(file), QByteArray("earlier certificate"));

    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    download(&DownloadManager::downloadDocument);
    QCOMPARE(session.step, int(CertificateDownloaded));
    QVERIFY(readFile(file).startsWith("%PDF-"));
}

// A press while the certificate comes asks for nothing more: the first
// download ends as it would have, once.
void TestDownloads::secondCertificatePressWaitsForTheFirst()
{
    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-1234.pdf");
    const QString path = StandinServices::certificatePath(1234);
    server->misbehave(fault(StandinMisbehaviour::Hold, path));
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    downloadManager->prepareDocument(server->baseUrl() + path, 0, 157000);
    downloadManager->downloadDocument();
    QTRY_COMPARE(server->heldAnswerCount(), 1);
    downloadManager->downloadDocument();
    QCOMPARE(session.pendingRequest, 1);

    server->releaseHeldAnswers();
    QTRY_COMPARE(session.pendingRequest, 0);
    QCOMPARE(downloadPaths(), QStringList { path });
    QCOMPARE(session.step, int(CertificateDownloaded));
    QVERIFY(readFile(workPath + QLatin1Char('/') + deviceLumo->certificateFileName)
                .startsWith("%PDF-"));
}

KESTRANE_TEST_MAIN(QCoreApplication, TestDownloads)

#include "tst_downloads.moc"
