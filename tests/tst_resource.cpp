/*
 * Tests Resource, for the names program, geo_map and kxm, through Qt Test's data-driven slots.
 * Each slot fills a Resource from a built reply or by hand, lays out files in a temporary device
 * root and a temporary work directory, then calls setFromDom, setUpdateStatus, resetDownloadState,
 * checkMd5 or checkOnDevice. It then compares the fields, the shared session.pendingUpdates count,
 * the unrecordedBuildFound signals and the files left on disk. init gives each test fresh folders
 * and points dataDirectory and the device's rootPath at them, and cleanup unmounts the card before
 * deleting those folders, so nothing crosses from one row to the next. Rows that need names
 * matched in any letter case mount an exFAT image through ExfatMount and skip where the host
 * cannot, and the last test checks that killing a helper holding such a mount leaves no FUSE
 * process or loop device behind.
 */
#include <QCryptographicHash>
#include <QDirIterator>
#include <QDomDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"
#include "tests/support/ExfatMount.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"

using namespace testsupport;

namespace {
// Ten bytes from which offered files are built: a complete copy holds all of them, a short target
// the first 4, a partial download the first 3 and a long target two copies, so each variant
// differs from the offered size in a known way.
const QByteArray fileContents("0123456789");

// Lower-case hex digest, the form Resource::md5 holds in these tests; the checkMd5 rows upper-case
// it to show the comparison ignores letter case.
QByteArray md5Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// The offer of the search's tests: the map of build 400000 or the program
// of build 300000, whose content is fileContents.
void offerFileContents(Resource &resource)
{
    // Only geo_map gets a map name; any other resource name gets the program package name. In
    // both, the build in the name equals buildNumber.
    const bool isMap = resource.name == QLatin1String("geo_map");
    resource.fileName
        = isMap ? QStringLiteral("carte-400000-fr.bin") : QStringLiteral("Qz_u_300000.tar");
    resource.buildNumber = isMap ? 400000 : 300000;
    // Size and digest are those of fileContents, so a file written with fileContents matches the
    // offer exactly and any slice of it is short.
    resource.size = fileContents.size();
    resource.md5 = md5Of(fileContents);
}

// Builds the document setFromDom reads: the given XML fragment goes inside Envelope, Body and
// getResourceDetail_langResponse, beside a service element. An empty fragment gives a response
// with no resource fields at all, as the missing-fields row needs. The fragment must be
// well-formed XML, since the result of setContent is not looked at.
QDomDocument replyWith(const QString &fields)
{
    QDomDocument document;
    document.setContent(QStringLiteral("<Envelope><Body><getResourceDetail_langResponse>"
                                       "<service>getResourceDetail_lang</service>%1"
                                       "</getResourceDetail_langResponse></Body></Envelope>")
                            .arg(fields));
    return document;
}

// The loop devices attached to the file.
QStringList loopDevicesOf(const QString &image)
{
    // Canonical path, to compare with the kernel's backing_file text, so an image reached through
    // a symbolic link in the temporary folder's path still matches.
    const QString path = QFileInfo(image).canonicalFilePath();
    QStringList devices;
    // Each attached loopN entry under /sys/block has a loop/backing_file holding the path of its
    // file.
    QDirIterator loops(QStringLiteral("/sys/block"), { QStringLiteral("loop*") }, QDir::Dirs);
    while (loops.hasNext()) {
        const QString loop = loops.next();
        // Trimming drops the trailing newline of the sysfs text before the comparison; the full
        // sysfs path of each match is collected, though callers only count them.
        if (readFile(loop + QStringLiteral("/loop/backing_file")).trimmed() == path.toUtf8())
            devices << loop;
    }
    return devices;
}

// The processes that have the path as one of their arguments.
QList<int> processesNaming(const QString &path)
{
    QList<int> found;
    // Each numeric directory under /proc is a running process; names such as self give toInt 0 and
    // are passed over by the pid test below.
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs);
    while (processes.hasNext()) {
        const QFileInfo process(processes.next());
        const int pid = process.fileName().toInt();
        // cmdline holds the arguments separated by NUL bytes, so the split yields whole arguments
        // and the path must equal one of them exactly, not only appear inside one.
        if (pid > 0
            && readFile(process.filePath() + QStringLiteral("/cmdline"))
                   .split('\0')
                   .contains(path.toUtf8()))
            found << pid;
    }
    return found;
}
} // namespace

// Qt Test runs the private slots in declaration order, calling init before and cleanup after each
// test function and each of its data rows; each _data slot supplies the rows of the slot with the
// same name, read there with QFETCH or compared with QTEST.
class TestResource : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void setFromDom_data();
    void setFromDom();
    void firstElementWins();

    void setUpdateStatus_data();
    void setUpdateStatus();
    void resetDownloadState();

    void checkMd5_data();
    void checkMd5();

    void checkOnDevice_data();
    void checkOnDevice();
    void unknownSizeLeavesTheDeviceAlone_data();
    void unknownSizeLeavesTheDeviceAlone();
    void mapFilesInListingOrder();
    void partialCopyBesideTheTarget_data();
    void partialCopyBesideTheTarget();
    void copyFoundWholeBesideWhatItReplaces_data();
    void copyFoundWholeBesideWhatItReplaces();
    void programVersionLabel_data();
    void programVersionLabel();
    void fileNameThatIsNotPlainOffersNothing_data();
    void fileNameThatIsNotPlainOffersNothing();
    void fileNameOfAnotherKindIsRefused_data();
    void fileNameOfAnotherKindIsRefused();
    void sameNameOnTheCard_data();
    void sameNameOnTheCard();
    void cardEndsWithItsTest_data();
    void cardEndsWithItsTest();

private:
    // Returns through root the folder standing for the device on the mounted card; false when the
    // mount point, the image mount or that folder cannot be made, which callers turn into a skip.
    bool mountCard(QString *root);

    // Temporary folder standing for the device's root; a new one per test, deleted in cleanup.
    QTemporaryDir *device = nullptr;
    // Temporary folder made the work directory (dataDirectory) per test; downloads are written and
    // expected there.
    QTemporaryDir *work = nullptr;
    // The exFAT card; mounted only by rows that need it and unmounted in every cleanup.
    ExfatMount card;
};

void TestResource::initTestCase()
{
    // Runs once before any test, while dataDirectory still holds the value it had before init
    // repoints it per test.
    createObjectsBelowWebServices(dataDirectory);
}

void TestResource::init()
{
    // Two fresh folders per test, so files written by one row never reach the next; the QVERIFY
    // ends the test early if either could not be made.
    device = new QTemporaryDir;
    work = new QTemporaryDir;
    QVERIFY(device->isValid() && work->isValid());
    // checkOnDevice rows expect downloadFile at work/<fileName>, and that file is looked for in
    // this directory.
    dataDirectory = work->path();
    // Reset comes first and the root after it, so the new device folder is the root the shared
    // device object keeps.
    deviceLumo->reset();
    deviceLumo->rootPath = device->path();
    // The pending count is shared by every Resource; zeroing it makes each row's pendingUpdates
    // the count that row's call alone adds.
    session.pendingUpdates = 0;
}

void TestResource::cleanup()
{
    // Unmount before the folders go: the card image and its mount point lie inside the device
    // folder, which deleting the QTemporaryDir removes with all it holds.
    card.unmount();
    delete device;
    delete work;
    // Cleared so no later code reaches a folder of a finished test.
    device = work = nullptr;
}

// The device's own file system, as on its card, where a name is found in
// any letter case; the device lies one folder below the mount.
bool TestResource::mountCard(QString *root)
{
    // Image and mount point sit inside the per-test device folder, so cleanup has to unmount
    // before deleting it.
    const QString mountPoint = device->filePath(QStringLiteral("card"));
    *root = mountPoint + QStringLiteral("/device");
    // Steps run in order and stop at the first failure: the mount point is made, a 32 MiB image
    // (32 << 20 bytes) is mounted there, then the device folder is made on the card itself, where
    // names are found in any letter case.
    return QDir().mkpath(mountPoint)
        && card.mount(device->filePath(QStringLiteral("card.img")), 32 << 20, mountPoint)
        && QDir().mkpath(*root);
}

void TestResource::setFromDom_data()
{
    // Expected values of each field setFromDom fills, read back by QTEST under these column names.
    QTest::addColumn<QString>("fields");
    QTest::addColumn<qint64>("resourceId");
    QTest::addColumn<int>("buildNumber");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("partSize");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QByteArray>("md5");
    // resource_type, release, date, host_url, location and status, as stored.
    QTest::addColumn<QStringList>("texts");

    // The six text fields every full row shares; commonTexts lists their stored values in the
    // order the test reads them.
    const QString common = QStringLiteral(
        "<resource_type>L</resource_type><release>2.3</release><date>2012-03-01</date>"
        "<host_url>http://dl.example/files</host_url><location>prog_230017</location>"
        "<status>ok</status>");
    const QStringList commonTexts { "L",           "2.3", "2012-03-01", "http://dl.example/files",
                                    "prog_230017", "ok" };
    // Six null strings, the expected texts when the reply holds none of those fields.
    const QStringList noTexts(6, QString());
    // part_size 0: the expected url is host_url, a slash and file_name. 2147483647, the largest
    // 32-bit int, is kept whole.
    QTest::newRow("one piece") << common
            + "<resource_id>12</resource_id><build_number>230017</build_number>"
              "<file_name>Qz_u_230017.tar</file_name><size>2147483647</size>"
              "<part_size>0</part_size><md5>0a1b</md5>"
                               << qint64(12) << 230017 << qint64(2147483647) << qint64(0)
                               << "Qz_u_230017.tar"
                               << "http://dl.example/files/Qz_u_230017.tar" << QByteArray("0a1b")
                               << commonTexts;
    // A non-zero part_size gives a url of host_url, a slash and location instead; with no
    // build_number the build is 0, and with no md5 the digest is empty, replacing the stale value
    // the test sets first.
    QTest::newRow("in parts") << common
            + "<resource_id>12</resource_id><file_name>Qz_u_230017.tar</file_name>"
              "<size>5000000</size><part_size>1048576</part_size>"
                              << qint64(12) << 0 << qint64(5000000) << qint64(1048576)
                              << "Qz_u_230017.tar"
                              << "http://dl.example/files/prog_230017" << QByteArray()
                              << commonTexts;
    // Size and part size beyond 32 bits are kept as 64-bit values, while an id of -2147483649, one
    // below the 32-bit range, is expected as 0.
    QTest::newRow("sizes beyond 32 bits")
        << common
            + "<file_name>Qz_u_1.tar</file_name><size>3000000000</size><resource_id>-2147483649</"
              "resource_id><part_size>2147483648</part_size>"
        << qint64(0) << 0 << qint64(3000000000LL) << qint64(2147483648LL) << "Qz_u_1.tar"
        << "http://dl.example/files/prog_230017" << QByteArray() << commonTexts;
    // Text that is not a number gives 0 for size and part size; part size 0 then gives the
    // file_name form of url.
    QTest::newRow("sizes that are not numbers")
        << common + "<file_name>Qz_u_1.tar</file_name><size>10 MB</size><part_size>x</part_size>"
        << qint64(0) << 0 << qint64(0) << qint64(0) << "Qz_u_1.tar"
        << "http://dl.example/files/Qz_u_1.tar" << QByteArray() << commonTexts;
    // No fields: every number is 0 and every string empty, md5 included, so setFromDom clears what
    // the reply lacks rather than keeping the old value.
    QTest::newRow("missing fields") << QString() << qint64(0) << 0 << qint64(0) << qint64(0) << ""
                                    << "" << QByteArray() << noTexts;
    // Empty elements give the same result as absent ones.
    QTest::newRow("empty elements") << QStringLiteral("<file_name/><md5></md5><size/>") << qint64(0)
                                    << 0 << qint64(0) << qint64(0) << ""
                                    << "" << QByteArray() << noTexts;
    // The name is stored as given, but a name with a path gets no url, even with part_size 0.
    QTest::newRow("file name with a path offers no address")
        << common + "<file_name>../../Qz_u_1.tar</file_name><part_size>0</part_size>" << qint64(0)
        << 0 << qint64(0) << qint64(0) << "../../Qz_u_1.tar"
        << "" << QByteArray() << commonTexts;
}

void TestResource::setFromDom()
{
    QFETCH(QString, fields);
    Resource resource(QStringLiteral("program"));
    // Set beforehand so the rows without an md5 element show that it is cleared.
    resource.md5 = "stale";
    resource.setFromDom(replyWith(fields));
    QTEST(resource.resourceId, "resourceId");
    QTEST(resource.buildNumber, "buildNumber");
    QTEST(resource.size, "size");
    QTEST(resource.partSize, "partSize");
    QTEST(resource.fileName, "fileName");
    QTEST(resource.url, "url");
    QTEST(resource.md5, "md5");
    // The six texts compared as one list, in the order of commonTexts.
    QTEST(QStringList({ resource.resourceType, resource.release, resource.date, resource.hostUrl,
                        resource.location, resource.serverStatus }),
          "texts");
}

void TestResource::firstElementWins()
{
    Resource resource(QStringLiteral("geo_map"));
    // A size nested in another element comes before the direct one; expecting 5, not 7, shows the
    // first size in document order is taken, whatever its depth.
    resource.setFromDom(replyWith(QStringLiteral("<a><size>5</size></a><size>7</size>"
                                                 "<file_name>m.bin</file_name>")));
    QCOMPARE(resource.size, qint64(5));
}

void TestResource::setUpdateStatus_data()
{
    QTest::addColumn<QString>("name");
    // given is passed to setUpdateStatus, and stored is what updateStatus must then hold.
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("stored");
    // For program, 7 is stored as 9; for geo_map and kxm, 7 stays 7, and 2 stays 2 for program.
    QTest::newRow("program copied is pending on the device") << "program" << 7 << 9;
    QTest::newRow("map copied stays copied") << "geo_map" << 7 << 7;
    QTest::newRow("program requested") << "program" << 2 << 2;
    QTest::newRow("kxm copied") << "kxm" << 7 << 7;
}

void TestResource::setUpdateStatus()
{
    QFETCH(QString, name);
    QFETCH(int, given);
    Resource resource(name);
    resource.setUpdateStatus(given);
    QTEST(resource.updateStatus, "stored");
}

void TestResource::resetDownloadState()
{
    Resource resource(QStringLiteral("program"));
    // Every field gets a value other than its default before the reset.
    resource.installedBuild = 5;
    resource.deviceFileSize = 6;
    resource.updateStatus = StatusResumeCopy;
    resource.transferState = 3;
    resource.deviceFileName = QStringLiteral("Qz_u_5.tar");
    resource.versionLabel = QStringLiteral("5");
    resource.deviceFile.setFileName(QStringLiteral("/d/Qz_u_5.tar"));
    resource.downloadFile.setFileName(QStringLiteral("/w/Qz_u_6.tar"));
    resource.deviceTarget.setFileName(QStringLiteral("/d/Qz_u_6.tar"));
    resource.downloadedSize = 7;
    resource.buildNumber = 6;
    // The reset is expected to set installedBuild to -1, the device size, status and transfer
    // state to 0 and every name and file path to empty, while downloadedSize and buildNumber keep
    // their values.
    resource.resetDownloadState();
    QCOMPARE(resource.installedBuild, -1);
    QCOMPARE(resource.deviceFileSize, qint64(0));
    QCOMPARE(resource.updateStatus, 0);
    QCOMPARE(resource.transferState, 0);
    QVERIFY(resource.deviceFileName.isEmpty());
    QVERIFY(resource.versionLabel.isEmpty());
    QVERIFY(resource.deviceFile.fileName().isEmpty());
    QVERIFY(resource.downloadFile.fileName().isEmpty());
    QVERIFY(resource.deviceTarget.fileName().isEmpty());
    QCOMPARE(resource.downloadedSize, qint64(7));
    QCOMPARE(resource.buildNumber, 6);
}

void TestResource::checkMd5_data()
{
    // contents is written to one path; which picks the file checkMd5 reads; match is the expected
    // answer, asked twice.
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("match");

    // 250001 bytes repeating 0 to 250, so a chunk read twice, skipped or cut short changes the
    // digest.
    QByteArray large(250001, '\0');
    for (int i = 0; i < large.size(); ++i)
        large[i] = char(i % 251);
    // which 0 reads downloadFile and which 1 deviceTarget; both point at the same file in the
    // test, so the rows differ only by which.
    QTest::newRow("download matches") << fileContents << md5Of(fileContents) << 0 << true;
    QTest::newRow("over several chunks") << large << md5Of(large) << 0 << true;
    QTest::newRow("device target matches") << fileContents << md5Of(fileContents) << 1 << true;
    QTest::newRow("uppercase digest matches")
        << fileContents << md5Of(fileContents).toUpper() << 0 << true;
    QTest::newRow("other digest") << fileContents << md5Of("other") << 0 << false;
    // An empty expected digest does not match a file that has content.
    QTest::newRow("empty digest") << fileContents << QByteArray() << 0 << false;
    // No file at all: a missing file does not match even the digest of empty bytes.
    QTest::newRow("missing file") << QByteArray() << md5Of("") << 0 << false;
    // 2 picks neither file, so the answer is false though the file on disk matches.
    QTest::newRow("no file for other values") << fileContents << md5Of(fileContents) << 2 << false;
}

void TestResource::checkMd5()
{
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, expected);
    QFETCH(int, which);
    Resource resource(QStringLiteral("program"));
    resource.md5 = expected;
    const QString path = work->filePath(QStringLiteral("file.tar"));
    // A null contents, as in the missing-file row, writes no file; fileContents and large are
    // never null.
    if (!contents.isNull())
        QVERIFY(writeFile(path, contents));
    resource.downloadFile.setFileName(path);
    // Both point at one path, so whichever file a which value picks, it sees the same bytes.
    resource.deviceTarget.setFileName(path);
    QTEST(resource.checkMd5(which), "match");
    // The same object answers the same way again: the hash starts afresh.
    QTEST(resource.checkMd5(which), "match");
}

void TestResource::checkOnDevice_data()
{
    QTest::addColumn<QString>("name");
    // programBuild is the device's program build, build the one passed to checkOnDevice (-1 for
    // every map row), buildNumber the server's offer; deviceFiles are written under the device
    // root holding the bytes "device file".
    QTest::addColumn<int>("programBuild");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("buildNumber");
    QTest::addColumn<QStringList>("deviceFiles");
    // Target on the device: none, complete, short or long; "short, in
    // capitals" is the short one named in capitals on the device's own file
    // system (exFAT), which finds it under the offered name.
    QTest::addColumn<QString>("target");
    // Download in the work directory: none, complete, corrupt or partial.
    QTest::addColumn<QString>("download");
    // Expected updateStatus and shared pending count, then whether the target and the download
    // still exist afterwards.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("pendingUpdates");
    QTest::addColumn<bool>("targetKept");
    QTest::addColumn<bool>("downloadKept");
    // The file taken as the installed version, or none; the build found;
    // the builds reported to the server meanwhile.
    QTest::addColumn<QString>("installed");
    QTest::addColumn<int>("installedBuild");
    QTest::addColumn<QList<int>>("reported");

    // The reported list of rows in which no unrecordedBuildFound signal is expected.
    const QList<int> none;
    // A package of an older build already on the device, expected as the installed version in the
    // rows that have it.
    const QString older("Qz_u_1258.tar");
    const QStringList package { older };
    // Whole beside the older package: an update to complete, counted.
    QTest::newRow("program 1258, target complete")
        << "program" << 1258 << 1258 << 300000 << package << "complete"
        << "none" << 7 << 1 << true << false << older << 1258 << none;
    // The 1258 rows differ from the 200000 rows below in the build alone; with nothing yet they
    // give status 3 and one pending update instead of status 1 and none.
    QTest::newRow("program 1258, nothing yet")
        << "program" << 1258 << 1258 << 300000 << package << "none"
        << "none" << 3 << 1 << false << false << older << 1258 << none;
    QTest::newRow("program 1258, good download")
        << "program" << 1258 << 1258 << 300000 << package << "none"
        << "complete" << 5 << 2 << false << true << older << 1258 << none;
    // A download of the right size with wrong bytes is expected to be removed, while a partial one
    // stays and its 3 bytes become downloadedSize.
    QTest::newRow("program 1258, corrupt download")
        << "program" << 1258 << 1258 << 300000 << package << "none"
        << "corrupt" << 3 << 1 << false << false << older << 1258 << none;
    QTest::newRow("program 1258, partial download")
        << "program" << 1258 << 1258 << 300000 << package << "none"
        << "partial" << 4 << 2 << false << true << older << 1258 << none;
    // A short target beside a partial download is kept, and so is the partial download.
    QTest::newRow("program 1258, short target, partial download")
        << "program" << 1258 << 1258 << 300000 << package << "short"
        << "partial" << 4 << 2 << true << true << older << 1258 << none;
    // No package on the device, yet installedBuild is the device's build, which the rows for
    // programs expect throughout.
    QTest::newRow("program 191892 is withdrawn")
        << "program" << 191892 << 191892 << 300000 << QStringList() << "none"
        << "none" << 3 << 1 << false << false << "" << 191892 << none;
    // The device on the offered build: status 0, nothing counted, and a complete download is left
    // in place.
    QTest::newRow("program up to date")
        << "program" << 300000 << 300000 << 300000 << QStringList() << "none"
        << "complete" << 0 << 0 << false << true << "" << 300000 << none;
    // Even on the offered build, a short copy under the offered name with a complete download is
    // still an update to run and is kept.
    QTest::newRow("program up to date, short target, complete download")
        << "program" << 300000 << 300000 << 300000 << QStringList() << "short"
        << "complete" << 6 << 1 << true << true << "" << 300000 << none;
    // A file of the offered name stays until its successor is on the device.
    QTest::newRow("program up to date, long target is kept")
        << "program" << 300000 << 300000 << 300000 << QStringList() << "long"
        << "none" << 3 << 1 << true << false << "" << 300000 << none;
    // A complete target under the offered name is taken as the installed file, while
    // installedBuild stays the device's 200000.
    QTest::newRow("program older, target already complete")
        << "program" << 200000 << 200000 << 300000 << QStringList() << "complete"
        << "none" << 7 << 1 << true << false << "Qz_u_300000.tar" << 200000 << none;
    QTest::newRow("program older, nothing yet")
        << "program" << 200000 << 200000 << 300000 << QStringList() << "none"
        << "none" << 1 << 0 << false << false << "" << 200000 << none;
    // With a build older than the offer but not 1258, a complete download gives status 1 and
    // nothing counted.
    QTest::newRow("program older, good download")
        << "program" << 200000 << 200000 << 300000 << QStringList() << "none"
        << "complete" << 1 << 0 << false << true << "" << 200000 << none;
    QTest::newRow("program older, partial download")
        << "program" << 200000 << 200000 << 300000 << QStringList() << "none"
        << "partial" << 4 << 1 << false << true << "" << 200000 << none;
    // A device build above the offer gives status 0 and nothing counted.
    QTest::newRow("program newer than the server's")
        << "program" << 400000 << 400000 << 300000 << QStringList() << "none"
        << "none" << 0 << 0 << false << false << "" << 400000 << none;
    // A copy under the offered name left unfinished is no installed version.
    QTest::newRow("program older, short target, complete download")
        << "program" << 200000 << 200000 << 300000 << QStringList() << "short"
        << "complete" << 6 << 1 << true << true << "" << 200000 << none;
    // The older package stays the installed version while the short copy of the offered name is
    // kept beside it.
    QTest::newRow("program older, short target beside the older package, partial download")
        << "program" << 200000 << 200000 << 300000 << QStringList { "Qz_u_200000.tar" } << "short"
        << "partial" << 4 << 1 << true << true << "Qz_u_200000.tar" << 200000 << none;
    // The target is written in capitals on the card and must be found and kept under the offered
    // name.
    QTest::newRow("program older, short target in capitals, nothing downloaded")
        << "program" << 200000 << 200000 << 300000 << QStringList() << "short, in capitals"
        << "none" << 3 << 1 << true << false << "" << 200000 << none;

    // Maps lie in a maps folder under the device root, and their build is read from the file name.
    const QString olderMap("maps/carte-300000-fr.bin");
    const QList<int> olderBuild { 300000 };
    // With no map on the device installedBuild stays -1, and status 3 is counted once.
    QTest::newRow("map missing from the device")
        << "geo_map" << 300000 << -1 << 400000 << QStringList() << "none"
        << "none" << 3 << 1 << false << false << "" << -1 << none;
    QTest::newRow("map missing, good download")
        << "geo_map" << 300000 << -1 << 400000 << QStringList() << "none"
        << "complete" << 5 << 2 << false << true << "" << -1 << none;
    // The build read from the older map's name, 300000, is reported once through
    // unrecordedBuildFound.
    QTest::newRow("map older") << "geo_map" << 300000 << -1 << 400000 << QStringList { olderMap }
                               << "none"
                               << "none" << 1 << 0 << false << false << olderMap << 300000
                               << olderBuild;
    // The same older map with the device's program at 1259 instead of 300000 gives status 8 and
    // nothing counted.
    QTest::newRow("map blocked until the new program runs")
        << "geo_map" << 1259 << -1 << 400000 << QStringList { olderMap } << "none"
        << "none" << 8 << 0 << false << false << olderMap << 300000 << olderBuild;
    // A zone map of the offered build is up to date, though its name and suffix differ from the
    // offered carte file.
    QTest::newRow("map up to date") << "geo_map" << 300000 << -1 << 400000
                                    << QStringList { "maps/zone-400000-fr.stm" } << "none"
                                    << "none" << 0 << 0 << false << false
                                    << "maps/zone-400000-fr.stm" << 400000 << QList<int> { 400000 };
    // Without the -fr part the name gives build 0 and no report, so its 123456 is not read as a
    // build.
    QTest::newRow("map name without a build field")
        << "geo_map" << 300000 << -1 << 400000 << QStringList { "maps/carte-123456.bin" } << "none"
        << "none" << 3 << 1 << false << false << "maps/carte-123456.bin" << 0 << none;
    // Beside the older map, the offered one whole is the copy that replaces
    // it: the older one is the installed version, reported once, and the
    // update is to complete.
    QTest::newRow("map older, target complete")
        << "geo_map" << 300000 << -1 << 400000 << QStringList { olderMap } << "complete"
        << "none" << 7 << 1 << true << false << olderMap << 300000 << olderBuild;
    // With no older map the whole offered file is itself taken as installed, with build 400000,
    // and reported.
    QTest::newRow("map: the offered file whole, alone, is the installed version")
        << "geo_map" << 300000 << -1 << 400000 << QStringList() << "complete"
        << "none" << 0 << 0 << true << false << "maps/carte-400000-fr.bin" << 400000
        << QList<int> { 400000 };
    // Shorter than offered, in any letter case: a copy to take up, whose
    // build is not the device's.
    for (const char *target : { "short", "short, in capitals" }) {
        // addRow puts the target word into the tag, giving one set of rows for the short target in
        // the offered case and one in capitals on the card.
        QTest::addRow("map: offered name %s, alone, complete download", target)
            << "geo_map" << 300000 << -1 << 400000 << QStringList() << target << "complete" << 6
            << 2 << true << true << "" << -1 << none;
        QTest::addRow("map: offered name %s, alone, partial download", target)
            << "geo_map" << 300000 << -1 << 400000 << QStringList() << target << "partial" << 4 << 2
            << true << true << "" << -1 << none;
        QTest::addRow("map: offered name %s, alone, nothing downloaded", target)
            << "geo_map" << 300000 << -1 << 400000 << QStringList() << target << "none" << 3 << 2
            << true << false << "" << -1 << none;
        // Beside an older map, the short copy leaves the older map as the installed version, and
        // that map is reported.
        QTest::addRow("map: offered name %s beside an older map, complete download", target)
            << "geo_map" << 300000 << -1 << 400000 << QStringList { olderMap } << target
            << "complete" << 6 << 1 << true << true << olderMap << 300000 << olderBuild;
    }
}

void TestResource::checkOnDevice()
{
    QFETCH(QString, name);
    QFETCH(int, programBuild);
    QFETCH(int, build);
    QFETCH(int, buildNumber);
    QFETCH(QStringList, deviceFiles);
    QFETCH(QString, target);
    QFETCH(QString, download);
    QFETCH(bool, targetKept);
    QFETCH(bool, downloadKept);
    QFETCH(QString, installed);

    Resource resource(name);
    const bool isMap = name == QLatin1String("geo_map");
    // The same offer as offerFileContents gives, but with buildNumber taken from the row.
    resource.fileName
        = isMap ? QStringLiteral("carte-400000-fr.bin") : QStringLiteral("Qz_u_300000.tar");
    resource.buildNumber = buildNumber;
    resource.size = fileContents.size();
    resource.md5 = md5Of(fileContents);
    deviceLumo->build = programBuild;
    // Comes back as the first argument of every report, checked below.
    deviceLumo->deviceId = 17;

    const bool inCapitals = target.endsWith(QLatin1String(", in capitals"));
    QString rootPath = device->path();
    // Rows in capitals need the exFAT card; without it they skip rather than test a folder that
    // matches names by exact case.
    if (inCapitals && !mountCard(&rootPath))
        QSKIP("needs root, loop devices, FUSE, exfatprogs and exfat-fuse");
    deviceLumo->rootPath = rootPath;
    QDir root(rootPath);
    for (const QString &file : deviceFiles)
        QVERIFY(writeFile(root.filePath(file), "device file"));
    const QString folder = isMap ? QStringLiteral("maps/") : QString();
    // Built on the canonical root because deviceTarget is expected in that form, while the
    // device's other files are checked under the root as given.
    const QString targetPath = QDir(root.canonicalPath()).filePath(folder + resource.fileName);
    // In capitals the file is written under the upper-cased name, and the card then also answers
    // for the offered name.
    const QString writtenTarget = inCapitals
        ? QDir(root.canonicalPath()).filePath(folder + resource.fileName.toUpper())
        : targetPath;
    QByteArray targetBytes;
    if (target == QLatin1String("complete"))
        targetBytes = fileContents;
    else if (target.startsWith(QLatin1String("short")))
        targetBytes = fileContents.left(4);
    else if (target == QLatin1String("long"))
        targetBytes = fileContents + fileContents;
    // none, and any word not matched above, writes no target.
    if (!targetBytes.isEmpty())
        QVERIFY(writeFile(writtenTarget, targetBytes));
    // The download's name is the offered file name in the work directory.
    const QString downloadPath = QDir(work->path()).filePath(resource.fileName);
    if (download == QLatin1String("complete"))
        QVERIFY(writeFile(downloadPath, fileContents));
    else if (download == QLatin1String("corrupt"))
        QVERIFY(writeFile(downloadPath, QByteArray(fileContents.size(), 'x')));
    else if (download == QLatin1String("partial"))
        QVERIFY(writeFile(downloadPath, fileContents.left(3)));

    // Connected before the call, so every report made during it is recorded.
    QSignalSpy reports(&resource, &Resource::unrecordedBuildFound);
    resource.checkOnDevice(build);

    QTEST(resource.updateStatus, "status");
    QTEST(session.pendingUpdates, "pendingUpdates");
    // Target and download paths are expected to be set even when neither file exists.
    QCOMPARE(resource.deviceTarget.fileName(), targetPath);
    QCOMPARE(resource.downloadFile.fileName(), downloadPath);
    // Existence is checked under the offered name, which on the card finds the capitalised file.
    QCOMPARE(QFile::exists(targetPath), targetKept);
    // A kept target still holds the bytes written, so nothing rewrote it in place.
    if (targetKept)
        QCOMPARE(readFile(writtenTarget), targetBytes);
    // The device's other files keep their bytes in every row.
    for (const QString &file : deviceFiles)
        QCOMPARE(readFile(root.filePath(file)), QByteArray("device file"));
    QCOMPARE(QFile::exists(downloadPath), downloadKept);
    // With no download the downloaded size is 0, and with a partial one it is its 3 bytes;
    // complete and corrupt rows are not checked here.
    if (download == QLatin1String("none"))
        QCOMPARE(resource.downloadedSize, qint64(0));
    if (download == QLatin1String("partial"))
        QCOMPARE(resource.downloadedSize, qint64(3));

    // deviceFile is the installed file under the root as given, or empty when the row names none.
    QCOMPARE(resource.deviceFile.fileName(),
             installed.isEmpty() ? QString() : root.filePath(installed));
    QCOMPARE(resource.deviceFileName, QFileInfo(installed).fileName());
    QTEST(resource.installedBuild, "installedBuild");
    // For maps the label is the installed name without its suffix, e.g. maps/carte-300000-fr.bin
    // gives carte-300000-fr; with no installed map it is empty.
    if (isMap)
        QCOMPARE(resource.versionLabel, QFileInfo(installed).completeBaseName());
    QList<int> reportedBuilds;
    // Each report carries the device id, 0 and the build found; only the builds are compared with
    // the row's list.
    for (const QList<QVariant> &report : std::as_const(reports)) {
        QCOMPARE(report.value(0).toInt(), 17);
        QCOMPARE(report.value(1).toInt(), 0);
        reportedBuilds.append(report.value(2).toInt());
    }
    QTEST(reportedBuilds, "reported");
}

void TestResource::unknownSizeLeavesTheDeviceAlone_data()
{
    // sizeField goes into the reply as it stands; targetSize is the length of the offered file
    // already on the device; size is what setFromDom must read.
    QTest::addColumn<QString>("sizeField");
    QTest::addColumn<int>("programBuild");
    QTest::addColumn<qint64>("targetSize");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("pendingUpdates");

    // On the offered build, a missing, negative or zero size gives status 0 and nothing counted,
    // and the 10-byte target is left as it is.
    QTest::newRow("size missing, up to date") << "" << 300000 << qint64(10) << qint64(0) << 0 << 0;
    QTest::newRow("negative size, up to date")
        << "<size>-10</size>" << 300000 << qint64(10) << qint64(-10) << 0 << 0;
    QTest::newRow("size 0, up to date")
        << "<size>0</size>" << 300000 << qint64(10) << qint64(0) << 0 << 0;
    // A 3000000000-byte target of exactly the offered size, checking sizes past 32 bits.
    QTest::newRow("size of 3 000 000 000, up to date")
        << "<size>3000000000</size>" << 300000 << qint64(3000000000LL) << qint64(3000000000LL) << 0
        << 0;
    // Mandatory by the device's build, not by a size it cannot check.
    QTest::newRow("size missing, build to be replaced")
        << "" << 1258 << qint64(10) << qint64(0) << 3 << 1;
    // An empty target with size -1 stays too, while the 1258 build still counts the update.
    QTest::newRow("negative size, build to be replaced, empty target")
        << "<size>-1</size>" << 1258 << qint64(0) << qint64(-1) << 3 << 1;
}

// The reply's size decides what the search may do with the file on the
// device: a size it cannot use never removes the file.
void TestResource::unknownSizeLeavesTheDeviceAlone()
{
    QFETCH(QString, sizeField);
    QFETCH(int, programBuild);
    QFETCH(qint64, targetSize);
    const QString fileName = QStringLiteral("Qz_u_300000.tar");
    // Canonical root as in checkOnDevice; the file has the offered name, so it is the file the
    // search could delete.
    const QString targetPath = QDir(QDir(device->path()).canonicalPath()).filePath(fileName);
    QFile target(targetPath);
    // Sparse: no test writes gigabytes.
    QVERIFY(target.open(QIODevice::WriteOnly) && target.resize(targetSize));
    target.close();
    Resource resource(QStringLiteral("program"));
    // The digest is that of fileContents, which the zero-filled target never matches.
    resource.setFromDom(
        replyWith(QStringLiteral("<build_number>300000</build_number>"
                                 "<file_name>%1</file_name>%2<md5>%3</md5>")
                      .arg(fileName, sizeField, QString::fromLatin1(md5Of(fileContents)))));
    // The parsed size is checked before checkOnDevice runs, so a wrong parse shows up here first.
    QTEST(resource.size, "size");
    deviceLumo->build = programBuild;

    // The device's build is also the build passed in.
    resource.checkOnDevice(programBuild);

    QTEST(resource.updateStatus, "status");
    QTEST(session.pendingUpdates, "pendingUpdates");
    QVERIFY(QFile::exists(targetPath));
    // The file is still there at its first length, whatever status was reached.
    QCOMPARE(QFileInfo(targetPath).size(), targetSize);
}

// Three files in the maps folder: a zone map, a carte map whose name starts with a capital, and a
// text file that is no map. The expectations take installedBuild, 123456, from the carte file, but
// deviceFile, its size of 8 bytes ("zone map") and the label from the zone file.
void TestResource::mapFilesInListingOrder()
{
    QDir root(device->path());
    QVERIFY(writeFile(root.filePath(QStringLiteral("maps/zone-230017-fr.stm")), "zone map"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("maps/Carte-123456-fr.bin")), "map"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("maps/notes.txt")), "not a map"));
    Resource resource(QStringLiteral("geo_map"));
    resource.fileName = QStringLiteral("carte-400000-fr.bin");
    resource.buildNumber = 400000;
    deviceLumo->build = 300000;
    deviceLumo->deviceId = 17;

    // -1, as for every map.
    resource.checkOnDevice(-1);

    QCOMPARE(resource.installedBuild, 123456);
    QCOMPARE(resource.deviceFileName, QStringLiteral("zone-230017-fr.stm"));
    QCOMPARE(resource.deviceFile.fileName(),
             root.filePath(QStringLiteral("maps/zone-230017-fr.stm")));
    QCOMPARE(resource.deviceFileSize, qint64(8));
    QCOMPARE(resource.versionLabel, QStringLiteral("zone-230017-fr"));
    // deviceDir is the maps folder under the root as given, not canonicalised.
    QCOMPARE(resource.deviceDir.path(), device->path() + QStringLiteral("/maps"));
    // A device build of 300000 against an offer of 400000 gives StatusUpdateAvailable.
    QCOMPARE(resource.updateStatus, int(StatusUpdateAvailable));
}

void TestResource::partialCopyBesideTheTarget_data()
{
    QTest::addColumn<QString>("name");
    // installed is an older file written with the bytes "installed", empty for none;
    // installedBuild is the build expected afterwards.
    QTest::addColumn<QString>("installed");
    // A file, a folder, or nothing beside the target.
    QTest::addColumn<QString>("partial");
    QTest::addColumn<QString>("download");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("pendingUpdates");
    QTest::addColumn<int>("installedBuild");

    // A 4-byte .part file beside an older map, with a complete download: status 6, one pending.
    QTest::newRow("map: copy to take up") << "geo_map"
                                          << "maps/carte-300000-fr.bin"
                                          << "file"
                                          << "complete" << 6 << 1 << 300000;
    QTest::newRow("map: copy to take up, download partial") << "geo_map"
                                                            << "maps/carte-300000-fr.bin"
                                                            << "file"
                                                            << "partial" << 4 << 1 << 300000;
    // With no older map the .part does not count as a map: installedBuild stays -1 and two updates
    // are pending.
    QTest::newRow("map: the partial copy alone is no map") << "geo_map"
                                                           << ""
                                                           << "file"
                                                           << "none" << 3 << 2 << -1;
    // A folder under the .part name is no copy: status 1, nothing pending.
    QTest::newRow("map: a folder of that name is no copy") << "geo_map"
                                                           << "maps/carte-300000-fr.bin"
                                                           << "folder"
                                                           << "none" << 1 << 0 << 300000;
    // For a program, the device's build, 200000, is the installed build whether or not a package
    // is there.
    QTest::newRow("program: copy to take up") << "program"
                                              << "Qz_u_200000.tar"
                                              << "file"
                                              << "complete" << 6 << 1 << 200000;
    QTest::newRow("program: the partial copy alone is no package") << "program"
                                                                   << ""
                                                                   << "file"
                                                                   << "none" << 3 << 1 << 200000;
}

// A copy under way lies beside the target under a name that the search
// does not take for the installed version; the next detection takes it up.
void TestResource::partialCopyBesideTheTarget()
{
    QFETCH(QString, name);
    QFETCH(QString, installed);
    QFETCH(QString, partial);
    QFETCH(QString, download);
    QFETCH(int, installedBuild);

    const bool isMap = name == QLatin1String("geo_map");
    Resource resource(name);
    offerFileContents(resource);
    // The device's program build for every row; program rows pass it to checkOnDevice, map rows
    // pass -1.
    deviceLumo->build = 200000;
    QDir root(device->path());
    if (!installed.isEmpty())
        QVERIFY(writeFile(root.filePath(installed), "installed"));
    // The partial copy's name is the offered name plus .part, in the same folder as the target.
    const QString partialPath = root.filePath((isMap ? QStringLiteral("maps/") : QString())
                                              + resource.fileName + QStringLiteral(".part"));
    if (partial == QLatin1String("file"))
        QVERIFY(writeFile(partialPath, fileContents.left(4)));
    else
        QVERIFY(QDir().mkpath(partialPath));
    if (download == QLatin1String("complete"))
        QVERIFY(writeFile(work->filePath(resource.fileName), fileContents));
    else if (download == QLatin1String("partial"))
        QVERIFY(writeFile(work->filePath(resource.fileName), fileContents.left(3)));

    resource.checkOnDevice(isMap ? -1 : 200000);

    QTEST(resource.updateStatus, "status");
    QTEST(session.pendingUpdates, "pendingUpdates");
    QCOMPARE(resource.installedBuild, installedBuild);
    QCOMPARE(resource.deviceFile.fileName(),
             installed.isEmpty() ? QString() : root.filePath(installed));
    // partialCopy is expected to point at the .part entry, file or folder; canonical paths make
    // the comparison independent of symbolic links.
    QCOMPARE(QFileInfo(resource.partialCopy.fileName()).canonicalFilePath(),
             QFileInfo(partialPath).canonicalFilePath());
    // The partial entry is still on the device after the detection.
    QVERIFY(QFileInfo::exists(partialPath));
    // The older file keeps its bytes.
    if (!installed.isEmpty())
        QCOMPARE(readFile(root.filePath(installed)), QByteArray("installed"));
}

void TestResource::copyFoundWholeBesideWhatItReplaces_data()
{
    QTest::addColumn<QString>("name");
    // programBuild is the device's build; toComplete is the copyFoundWhole value expected
    // afterwards.
    QTest::addColumn<int>("programBuild");
    // What lies on the device beside the offered file.
    QTest::addColumn<QStringList>("beside");
    // The offered file: "whole" under its name, or "link" there to a whole
    // copy off the device.
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("toComplete");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("pendingUpdates");

    // The older map that the rows beside the older map write.
    const QString older("maps/carte-300000-fr.bin");
    QTest::newRow("map beside the older map")
        << "geo_map" << 300000 << QStringList { older } << "whole" << true << 7 << 1;
    QTest::newRow("map beside a map without a build")
        << "geo_map" << 300000 << QStringList { "maps/old.bin" } << "whole" << true << 7 << 1;
    // A .part of an earlier offer, even with another suffix, counts as a copy beside the offered
    // map.
    QTest::newRow("map alone with a partial copy of an earlier offer")
        << "geo_map" << 300000 << QStringList { "maps/carte-299999-fr.stm.part" } << "whole" << true
        << 7 << 1;
    // A hidden name starting with ._ and ending in .part still counts for a map.
    QTest::newRow("map alone with a hidden partial copy of its kind")
        << "geo_map" << 300000 << QStringList { "maps/._carte-400000-fr.bin.part" } << "whole"
        << true << 7 << 1;
    // .part files of other kinds or outside the maps folder do not count: nothing to complete and
    // status 0.
    QTest::newRow("map alone, partial copies of other kinds only")
        << "geo_map" << 300000
        << QStringList { "maps/notes.txt.part", "Qz_u_200000.tar.part", "carte-1-fr.bin.part" }
        << "whole" << false << 0 << 0;
    // With the device on 1259 the whole map is not marked: status 8, nothing counted.
    QTest::newRow("map beside the older map, waiting for the new program")
        << "geo_map" << 1259 << QStringList { older } << "whole" << false << 8 << 0;
    // A link is no version on the device: the update is still to run.
    QTest::newRow("map: a link under the offered name, beside the older map")
        << "geo_map" << 300000 << QStringList { older } << "link" << false << 1 << 0;
    // A link beside a map without a build, or alone, gives status 3 and one pending rather than
    // status 1.
    QTest::newRow("map: a link under the offered name, beside a map without a build")
        << "geo_map" << 300000 << QStringList { "maps/old.bin" } << "link" << false << 3 << 1;
    QTest::newRow("map: a link under the offered name alone")
        << "geo_map" << 300000 << QStringList() << "link" << false << 3 << 1;
    QTest::newRow("program: a link under the offered name, beside the older package")
        << "program" << 200000 << QStringList { "Qz_u_200000.tar" } << "link" << false << 1 << 0;
    QTest::newRow("program beside the older package")
        << "program" << 200000 << QStringList { "Qz_u_200000.tar" } << "whole" << true << 7 << 1;
    QTest::newRow("program to replace, beside the older package")
        << "program" << 1258 << QStringList { "Qz_u_1258.tar" } << "whole" << true << 7 << 1;
    // A .part of a program package counts though its letter case differs.
    QTest::newRow("program alone with a partial copy of its kind")
        << "program" << 200000 << QStringList { "qz_u_200001.TAR.part" } << "whole" << true << 7
        << 1;
    // When the device's build already equals the offer, the whole package is not marked and
    // nothing is counted.
    QTest::newRow("program beside the older package, the device already on it")
        << "program" << 300000 << QStringList { "Qz_u_200000.tar" } << "whole" << false << 0 << 0;
}

// An update stopped between its rename and the removal of what it replaces
// leaves the offered file whole beside an older version or partial copies:
// the detection marks it, once counted, for the update phase to complete,
// and removes nothing.
void TestResource::copyFoundWholeBesideWhatItReplaces()
{
    QFETCH(QString, name);
    QFETCH(int, programBuild);
    QFETCH(QStringList, beside);
    QFETCH(QString, offered);

    const bool isMap = name == QLatin1String("geo_map");
    Resource resource(name);
    offerFileContents(resource);
    deviceLumo->build = programBuild;
    QDir root(device->path());
    for (const QString &file : std::as_const(beside))
        QVERIFY(writeFile(root.filePath(file), "beside"));
    const QString target
        = root.filePath((isMap ? QStringLiteral("maps/") : QString()) + resource.fileName);
    if (offered == QLatin1String("link")) {
        // The whole copy lies in the work folder, outside the device root, so only the link is on
        // the device.
        const QString elsewhere = work->filePath(QStringLiteral("whole copy"));
        QVERIFY(writeFile(elsewhere, fileContents));
        // The maps folder may not exist yet when nothing beside it was written.
        QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
        QVERIFY(QFile::link(elsewhere, target));
    } else {
        QVERIFY(writeFile(target, fileContents));
    }
    // The listing taken before the call; the same listing afterwards shows nothing was created,
    // removed or renamed.
    const QStringList before = deviceListing(root.path());

    // Maps pass -1; programs pass the device's build.
    resource.checkOnDevice(isMap ? -1 : programBuild);

    QTEST(resource.copyFoundWhole, "toComplete");
    QTEST(resource.updateStatus, "status");
    QTEST(session.pendingUpdates, "pendingUpdates");
    QCOMPARE(deviceListing(root.path()), before);
}

void TestResource::programVersionLabel_data()
{
    // build is set as the device's build and passed to checkOnDevice; label is the versionLabel
    // expected.
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("label");
    // Six digits are shown as first digit, dot, second digit, dash, last four: 230017 gives
    // 2.3-0017.
    QTest::newRow("six digits") << 230017 << "2.3-0017";
    // Fewer digits, and -1, are shown as the plain number.
    QTest::newRow("five digits") << 15599 << "15599";
    QTest::newRow("none") << -1 << "-1";
}

void TestResource::programVersionLabel()
{
    QFETCH(int, build);
    QDir root(device->path());
    // Two packages with different bytes, so the size shows which one was taken.
    QVERIFY(writeFile(root.filePath(QStringLiteral("Qz_u_b.tar")), "second"));
    QVERIFY(writeFile(root.filePath(QStringLiteral("qz_u_a.tar")), "first"));
    Resource resource(QStringLiteral("program"));
    resource.fileName = QStringLiteral("Qz_u_300000.tar");
    deviceLumo->build = build;
    resource.checkOnDevice(build);
    QTEST(resource.versionLabel, "label");
    // qz_u_a.tar, 5 bytes, is expected although Qz_u_b.tar comes first in plain byte order, where
    // Q sorts before q.
    QCOMPARE(resource.deviceFileName, QStringLiteral("qz_u_a.tar"));
    QCOMPARE(resource.deviceFileSize, qint64(5));
}

void TestResource::fileNameThatIsNotPlainOffersNothing_data()
{
    // Names that are not one plain file name, each expected to offer nothing.
    QTest::addColumn<QString>("fileName");
    QTest::newRow("parent folder") << "../Qz_u_300000.tar";
    QTest::newRow("absolute path") << "/tmp/Qz_u_300000.tar";
    QTest::newRow("backslash") << "..\\Qz_u_300000.tar";
    QTest::newRow("dot dot") << "..";
    QTest::newRow("dot") << ".";
    QTest::newRow("empty") << "";
}

void TestResource::fileNameThatIsNotPlainOffersNothing()
{
    QFETCH(QString, fileName);
    // A download beside the work directory that a bad name would point at.
    QVERIFY(writeFile(work->filePath(QStringLiteral("sub/x")), "x"));
    dataDirectory = work->filePath(QStringLiteral("sub"));
    // A 20-byte file beside sub, longer than the offered 10 bytes: the name ../Qz_u_300000.tar
    // joined to sub points at it, and it must survive.
    QVERIFY(writeFile(work->filePath(QStringLiteral("Qz_u_300000.tar")), QByteArray(20, 'x')));
    Resource resource(QStringLiteral("program"));
    resource.fileName = fileName;
    resource.size = 10;
    resource.buildNumber = 300000;
    // With a good name the 1258 build counts an update, as in checkOnDevice; here the bad name
    // must keep it from being counted.
    deviceLumo->build = 1258;

    resource.checkOnDevice(1258);

    QCOMPARE(resource.updateStatus, int(StatusNone));
    QCOMPARE(session.pendingUpdates, 0);
    // No target and no download path are set, so no file is named for reading or removal.
    QVERIFY(resource.deviceTarget.fileName().isEmpty());
    QVERIFY(resource.downloadFile.fileName().isEmpty());
    QVERIFY(QFile::exists(work->filePath(QStringLiteral("Qz_u_300000.tar"))));
    // The label is still the device's build, shown as the plain number for fewer than six digits.
    QCOMPARE(resource.versionLabel, QStringLiteral("1258"));
}

void TestResource::fileNameOfAnotherKindIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("fileName");
    // refused is expected from isFileNameRefused, and an empty url goes with it.
    QTest::addColumn<bool>("refused");

    // Program names are accepted as packages in any letter case.
    QTest::newRow("program package") << "program"
                                     << "Qz_u_300000.tar" << false;
    QTest::newRow("program package, other case") << "program"
                                                 << "qz_u_300000.TAR" << false;
    // Names of other device files, a map name or another package are refused for the program.
    QTest::newRow("program named poi.vx") << "program"
                                          << "poi.vx" << true;
    QTest::newRow("program named poi.bkp") << "program"
                                           << "poi.bkp" << true;
    QTest::newRow("program named kxm.ini") << "program"
                                           << "kxm.ini" << true;
    QTest::newRow("program named lumo") << "program"
                                        << "lumo" << true;
    QTest::newRow("program named as a map") << "program"
                                            << "carte-300000-fr.bin" << true;
    QTest::newRow("program named as the two-step package") << "program"
                                                           << "Qz_e_appstop.tar" << true;
    QTest::newRow("program with a path") << "program"
                                         << "../Qz_u_300000.tar" << true;
    // Map names, carte or zone, are accepted in any letter case of the suffix.
    QTest::newRow("map file") << "geo_map"
                              << "carte-300000-fr.bin" << false;
    QTest::newRow("zone map, other case") << "geo_map"
                                          << "zone-300000-fr.STM" << false;
    QTest::newRow("map named poi.vx") << "geo_map"
                                      << "poi.vx" << true;
    QTest::newRow("map named lumo.vx") << "geo_map"
                                       << "lumo.vx" << true;
    QTest::newRow("map named as the program") << "geo_map"
                                              << "Qz_u_300000.tar" << true;
    // kxm takes any plain name, even one other resources refuse, but not a path, an empty name or
    // an overlong one.
    QTest::newRow("manager, any plain name") << "kxm"
                                             << "KestraneLumoManager" << false;
    QTest::newRow("manager named poi.vx, not for the device") << "kxm"
                                                              << "poi.vx" << false;
    QTest::newRow("manager with a path") << "kxm"
                                         << "../KestraneLumoManager" << true;
    QTest::newRow("empty name") << "kxm"
                                << "" << true;
    // A name beside which the copy's temporary name still fits: 223 bytes.
    const QString e = QStringLiteral("\u00e9");
    // 15 + 281 + 4 characters make 300.
    QTest::newRow("map name of 300 characters")
        << "geo_map"
        << "carte-300000-fr" + QString(281, 'x') + ".bin" << true;
    // 16 + 203 + 4 bytes make 223, the largest accepted; one more x gives 224 and is refused.
    QTest::newRow("map name of 223 bytes")
        << "geo_map"
        << "carte-300000-fr-" + QString(203, 'x') + ".bin" << false;
    QTest::newRow("map name of 224 bytes")
        << "geo_map"
        << "carte-300000-fr-" + QString(204, 'x') + ".bin" << true;
    // 5 + 107 × 2 + 4 = 223 bytes in 116 letters, accepted; 108 é give 225 bytes, refused.
    QTest::newRow("program name of 116 letters, 223 bytes")
        << "program"
        << "Qz_u_" + e.repeated(107) + ".tar" << false;
    QTest::newRow("program name of 117 letters, 225 bytes")
        << "program"
        << "Qz_u_" + e.repeated(108) + ".tar" << true;
    QTest::newRow("manager name of 300 characters") << "kxm" << QString(300, 'k') << true;
}

// The server's name picks the file that the search may delete: a name not
// of the resource's kind is refused, and said so, and the device's files of
// that name stay whatever the size offered.
void TestResource::fileNameOfAnotherKindIsRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, fileName);
    QFETCH(bool, refused);
    Resource resource(name);
    // A refused name must print exactly this warning, with the resource and the file name filled
    // in.
    if (refused)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Resource \"%1\": the server's file name "
                                                       "\"%2\" is refused, no update is offered")
                                            .arg(name, fileName)));
    resource.setFromDom(replyWith(QStringLiteral("<build_number>300000</build_number>"
                                                 "<file_name>%1</file_name><size>1</size>"
                                                 "<host_url>http://dl.example</host_url>")
                                      .arg(fileName)));
    QTEST(resource.isFileNameRefused(), "refused");
    // A refused name leaves url empty even though host_url is given, so nothing can be downloaded
    // under it.
    QCOMPARE(resource.url.isEmpty(), refused);
    // A name too long for any file system names no file on the device.
    if (name == QLatin1String("kxm") || !refused || !isPlainFileName(fileName)
        || fileName.toUtf8().size() > 255)
        return;

    // Bytes of another kind of file, put on the device under the refused name; they must come out
    // byte for byte.
    const QByteArray ownersFile("TYPE=POI;RNAME=not yet transferred\n");
    const QString folder = name == QLatin1String("geo_map") ? QStringLiteral("maps/") : QString();
    const QString path = device->filePath(folder + fileName);
    QVERIFY(writeFile(path, ownersFile));
    // Device and offer both on 300000.
    deviceLumo->build = 300000;

    resource.checkOnDevice(300000);

    QCOMPARE(readFile(path), ownersFile);
    QCOMPARE(resource.updateStatus, int(StatusNone));
    QCOMPARE(session.pendingUpdates, 0);
    // No target is set for the refused name.
    QVERIFY(resource.deviceTarget.fileName().isEmpty());
}

void TestResource::sameNameOnTheCard_data()
{
    QTest::addColumn<QString>("name");
    // Two names compared in one folder; oneOnTheCard says whether they are expected to be one
    // file.
    QTest::addColumn<QString>("other");
    // Whether the device's card takes the two names for one.
    QTest::addColumn<bool>("oneOnTheCard");

    QTest::newRow("ASCII capitals")
        << QStringLiteral("carte-230101-fr.bin") << QStringLiteral("CARTE-230101-FR.Bin") << true;
    // Different characters, not only in case, stay two.
    QTest::newRow("another build")
        << QStringLiteral("carte-230101-fr.bin") << QStringLiteral("carte-230102-fr.bin") << false;
    // An added accent is no case difference.
    QTest::newRow("an accent more")
        << QStringLiteral("carte-é.bin") << QStringLiteral("carte-e.bin") << false;
    // The pairs beyond ASCII that the card was seen to take for one. Those
    // that it keeps apart and case folding does not (the Kelvin sign and K,
    // ß and ẞ, ſ and s, ǅ and Ǆ, ẛ and Ṡ) are no rows: taken for one, they
    // err on the safe side.
    QTest::newRow("é and É") << QStringLiteral("carte-é.bin") << QStringLiteral("carte-É.bin")
                             << true;
    QTest::newRow("σ and Σ") << QStringLiteral("σ.bin") << QStringLiteral("Σ.bin") << true;
    QTest::newRow("ς and Σ") << QStringLiteral("ς.bin") << QStringLiteral("Σ.bin") << true;
    QTest::newRow("ǆ and Ǆ") << QStringLiteral("ǆ.bin") << QStringLiteral("Ǆ.bin") << true;
    QTest::newRow("ÿ and Ÿ") << QStringLiteral("ÿ.bin") << QStringLiteral("Ÿ.bin") << true;
    QTest::newRow("ā and Ā") << QStringLiteral("ā.bin") << QStringLiteral("Ā.bin") << true;
    QTest::newRow("Cyrillic а and А")
        << QStringLiteral("карта.bin") << QStringLiteral("КАРТА.bin") << true;
    QTest::newRow("ⓐ and Ⓐ") << QStringLiteral("ⓐ.bin") << QStringLiteral("Ⓐ.bin") << true;
    QTest::newRow("fullwidth ａ and Ａ")
        << QStringLiteral("ａ.bin") << QStringLiteral("Ａ.bin") << true;
}

// Two names that the card takes for one are one file here too: else an
// update would remove, under the installed version's name, the new version
// it has just put in its place. Names that differ beyond letter case, or
// files of two folders, stay two.
void TestResource::sameNameOnTheCard()
{
    QFETCH(QString, name);
    QFETCH(QString, other);
    QFETCH(bool, oneOnTheCard);

    const QString maps = device->filePath(QStringLiteral("maps/"));
    // isSameDeviceFile is first checked on the paths alone, with no card needed.
    QCOMPARE(isSameDeviceFile(maps + name, maps + other), oneOnTheCard);
    // In different folders the two names are never one file, in any row.
    QVERIFY(!isSameDeviceFile(maps + name, device->filePath(QStringLiteral("other/")) + other));

    QString root;
    // The rest needs the card and skips without it.
    if (!mountCard(&root))
        QSKIP("needs root, loop devices, FUSE, exfatprogs and exfat-fuse");
    const QString onCard = root + QLatin1Char('/');
    // Written under one name, the file must show under the other exactly when the row says the
    // card takes them for one.
    QVERIFY(writeFile(onCard + name, "one file"));
    QCOMPARE(QFileInfo::exists(onCard + other), oneOnTheCard);
    // The same answer for paths on the real card.
    QCOMPARE(isSameDeviceFile(onCard + name, onCard + other), oneOnTheCard);
}

// A test killed with its card mounted, alone or with its process group (as
// on a time-out), leaves neither the FUSE daemon running nor the loop
// device attached, out of sight among the mounts it made its own.
void TestResource::cardEndsWithItsTest_data()
{
    // Whether SIGKILL goes to the holder alone or to its whole process group.
    QTest::addColumn<bool>("wholeGroup");
    QTest::newRow("the test killed") << false;
    QTest::newRow("its process group killed") << true;
}

void TestResource::cardEndsWithItsTest()
{
    QFETCH(bool, wholeGroup);
    // The holder makes card.img and the card folder in here.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcess holder;
    // In the child, before the program starts, setpgid(0, 0) makes the holder lead a new process
    // group, so killing the group by its negative id reaches the holder and what it started but
    // not the test runner.
    holder.setChildProcessModifier([] { ::setpgid(0, 0); });
    // The helper program; it is given the folder to mount in.
    holder.start(QStringLiteral(CARD_HOLDER), { folder.path() });
    QVERIFY(holder.waitForStarted());
    // Waits up to 30 s for the holder's first line, in 100 ms steps, stopping early if the holder
    // exits.
    const QDeadlineTimer deadline(30000);
    while (!holder.canReadLine() && holder.state() == QProcess::Running && !deadline.hasExpired())
        holder.waitForReadyRead(100);
    // No line: the holder must have ended on its own with exit code 77, which the test takes as
    // unable to mount, and the test skips.
    if (!holder.canReadLine()) {
        holder.waitForFinished();
        QCOMPARE(holder.state(), QProcess::NotRunning);
        QCOMPARE(holder.exitCode(), 77);
        QSKIP("needs root, loop devices, FUSE, exfatprogs and exfat-fuse");
    }
    const QString image = folder.filePath(QStringLiteral("card.img"));
    const QString mountPoint = folder.filePath(QStringLiteral("card"));
    // While it holds the card, exactly one loop device backs the image and one process has the
    // mount point among its arguments.
    QCOMPARE(loopDevicesOf(image).size(), 1);
    QCOMPARE(processesNaming(mountPoint).size(), 1);

    // A negative pid sends the signal to the process group. SIGKILL cannot be caught, so the
    // holder gets no chance to unmount.
    QCOMPARE(::kill(wholeGroup ? -pid_t(holder.processId()) : pid_t(holder.processId()), SIGKILL),
             0);
    QVERIFY(holder.waitForFinished());
    // The FUSE process and the loop device go away asynchronously, so each is polled for up to 10
    // s.
    QTRY_VERIFY_WITH_TIMEOUT(processesNaming(mountPoint).isEmpty(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(loopDevicesOf(image).isEmpty(), 10000);
}

KESTRANE_TEST_MAIN(QCoreApplication, TestResource)
#include "tst_resource.moc"
