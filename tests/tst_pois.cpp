/*
 * Exercises how poisAdmin reads a device's points file and how os backs that file up or clears it,
 * against a device folder made afresh in a QTemporaryDir for each test. init registers that folder
 * as the detected device's root in deviceLumo and os. Each test then writes "poi.vx", and
 * sometimes "poi.bkp", calls os->setPoiFilePaths, and only then calls poisAdmin->loadPois or
 * os->backupAndRemovePoiFile. Results are checked through describe, the returned count or
 * DeviceAct::Outcome, and the bytes left on disk. poisAdmin is shared by all tests, so init
 * empties its points and cleanup drops the beforeDeviceCheck hook that deviceChangedAtALook sets.
 */
#include <QBuffer>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/Os.h"
#include "device/Pois.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/ProcessObjects.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"

using namespace testsupport;

namespace {
// One point as "fixSec|dateTime|longitude|latitude|speed|track|roadName".
QString describe(const Pois *point)
{
    // Longitude comes before latitude here, so LAT=48.85,LON=2.35 in the "one full point" row
    // reads back as "...|2.35|48.85|...". The rows expect an empty field for a dateTime or
    // roadName that no line set, hence the many "0||0|0|..." strings.
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(point->fixSec)
        .arg(point->dateTime)
        .arg(point->longitude)
        .arg(point->latitude)
        .arg(point->speed)
        .arg(point->track)
        .arg(point->roadName);
}

// Keeps the order of poisAdmin->pois, so comparing the result with a QStringList checks the order
// of the points as well as their values.
QStringList describeAll(const QList<Pois *> &points)
{
    QStringList result;
    for (const Pois *point : points)
        result.append(describe(point));
    return result;
}

using Files = QMap<QString, QByteArray>;

// The identity of the device as detected. Its ICCID and IMEI differ from those in
// otherDeviceFiles, and deviceChangedAtALook expects it back, unchanged, in the folder moved
// aside.
const QByteArray detectedIdentity("ICCID=9100,IMEI=100;BUILD=12000\n");

// Another device, put at the drive of the one detected: its own points and
// an earlier backup of 20 lines.
Files otherDeviceFiles()
{
    // Twenty backup lines, FIX_SEC 1 to 20, so that any rewrite of this backup shows in the exact
    // comparison made by deviceChangedAtALook.
    QByteArray earlier;
    for (int i = 1; i <= 20; ++i)
        earlier += "TYPE=POI;FIX_SEC=" + QByteArray::number(i) + ";TRANSFER=true\n";
    return { { QStringLiteral("lumo/lumo.vx"), "ICCID=9101,IMEI=101;BUILD=12000\n" },
             { QStringLiteral("poi.vx"), "TYPE=POI,FIX_SEC=31,RNAME=B1\nTYPE=POI,FIX_SEC=32\n" },
             { QStringLiteral("poi.bkp"), earlier } };
}
} // namespace

// Qt Test runs the private slots in the order declared, and each _data slot fills the rows of the
// test slot of the same name. init and cleanup run around every row.
class TestPois : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void loadPois_data();
    void loadPois();
    void secondLoadLeavesTheFilesAlone();
    void unreadablePointsFile();
    void badInputNeverCrashes_data();
    void badInputNeverCrashes();
    void linesAreReadUpTo64KiB_data();
    void linesAreReadUpTo64KiB();
    void clearPoisEmptiesTheList();

    void setPoiFilePaths();
    void backupAndRemove();
    void pointsSurviveAFailedBackup_data();
    void pointsSurviveAFailedBackup();
    void fullOrProtectedDeviceKeepsTheBackup_data();
    void fullOrProtectedDeviceKeepsTheBackup();
    void backupWithoutPointsFile();
    void pointsFifoReadsAsAbsent();
    void backupNotAFileIsNotFollowed_data();
    void backupNotAFileIsNotFollowed();
    void deviceChangedAtALook_data();
    void deviceChangedAtALook();

private:
    // Names are relative to the temporary device folder. When TmpfsMount mounts over that folder,
    // the same paths reach the mounted files.
    QString devicePath(const QString &name) const { return device->filePath(name); }
    void placeDetectedDevice();
    void takeDeviceAway(const QString &aside, bool otherDevice);

    // Owned here: made in init and deleted, with its files, in cleanup, so no test sees the files
    // of another.
    QTemporaryDir *device = nullptr;
};

void TestPois::initTestCase()
{
    createObjectsBelowWebServices(dataDirectory);
}

void TestPois::init()
{
    device = new QTemporaryDir;
    QVERIFY(device->isValid());
    // Without this, points loaded by an earlier test would stay in poisAdmin, and
    // secondLoadLeavesTheFilesAlone shows that a later loadPois then keeps them instead of reading
    // the file.
    poisAdmin->clearPois();
    placeDetectedDevice();
}

// The device as its detection leaves it: its identity read, its root known.
void TestPois::placeDetectedDevice()
{
    // The identity file is written first and read only after reset, so deviceLumo holds exactly
    // this device, and rootPath and the os device root are both set to the same folder.
    // fullOrProtectedDeviceKeepsTheBackup calls this again because the tmpfs mounted over the
    // folder hides the files written in init.
    QVERIFY(writeFile(devicePath("lumo/lumo.vx"), detectedIdentity));
    deviceLumo->reset();
    QVERIFY(deviceLumo->readIdentityFile(devicePath("lumo/lumo.vx")));
    deviceLumo->rootPath = device->path();
    os->setDeviceRoot(device->path());
}

// As a card unmounted leaves its empty folder, or another device put in
// its place: the device's folder is moved aside, and what takes its place
// is made afresh.
void TestPois::takeDeviceAway(const QString &aside, bool otherDevice)
{
    // Renaming keeps the original files together at aside. Recreating the folder at the same path
    // lets device->path() and cleanup keep working, and it leaves the folder empty when no other
    // device is put there.
    QVERIFY(QDir().rename(device->path(), aside));
    QVERIFY(QDir().mkpath(device->path()));
    if (!otherDevice)
        return;
    const Files files = otherDeviceFiles();
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        QVERIFY(writeFile(devicePath(file.key()), file.value()));
}

void TestPois::cleanup()
{
    // The hook set by deviceChangedAtALook captures that test's locals by reference, so it must
    // not be left set past the end of that test.
    poisAdmin->beforeDeviceCheck = nullptr;
    delete device;
    device = nullptr;
}

void TestPois::loadPois_data()
{
    // contents is written as "poi.vx", and points lists describe() of each point read. backup is
    // the expected "poi.bkp": each line with ',' turned into ';', a ";TRANSFER=true" tag added
    // only to lines read as points, and every line ended by "\n".
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("points");
    QTest::addColumn<QByteArray>("backup");

    QTest::newRow("one full point")
        << QByteArray("TYPE=POI,FIX_SEC=1300000000,DATETIME=2011-03-13 07:06:40,LAT=48.85,"
                      "LON=2.35,ALT=35,SPEED=50.5,TRACK=270,RNAME=A6\n")
        << QStringList { "1300000000|2011-03-13 07:06:40|2.35|48.85|50.5|270|A6" }
        << QByteArray("TYPE=POI;FIX_SEC=1300000000;DATETIME=2011-03-13 07:06:40;LAT=48.85;"
                      "LON=2.35;ALT=35;SPEED=50.5;TRACK=270;RNAME=A6;TRANSFER=true\n");
    // Values carry from line to line: the second line sets only FIX_SEC=5, yet it keeps SPEED 90,
    // TRACK 10 and RNAME N7 from the first.
    QTest::newRow("values kept from earlier lines")
        << QByteArray("TYPE=POI;SPEED=90;TRACK=10;RNAME=N7\nTYPE=POI;FIX_SEC=5\n")
        << QStringList { "0||0|0|90|10|N7", "5||0|0|90|10|N7" }
        << QByteArray("TYPE=POI;SPEED=90;TRACK=10;RNAME=N7;TRANSFER=true\n"
                      "TYPE=POI;FIX_SEC=5;TRANSFER=true\n");
    QTest::newRow("no speed yet gives 0")
        << QByteArray("TYPE=POI;LAT=1.5\n") << QStringList { "0||0|1.5|0|0|" }
        << QByteArray("TYPE=POI;LAT=1.5;TRANSFER=true\n");
    // Items before TYPE=TRK (SPEED=30) still count for the next point, while items after it
    // (SPEED=99) are dropped, and the TRK line gets no tag.
    QTest::newRow("non-POI type: no record, items before it kept")
        << QByteArray("SPEED=30;TYPE=TRK;SPEED=99;TRACK=5\nTYPE=POI\n")
        << QStringList { "0||0|0|30|0|" }
        << QByteArray("SPEED=30;TYPE=TRK;SPEED=99;TRACK=5\nTYPE=POI;TRANSFER=true\n");
    QTest::newRow("POI before another type is a point")
        << QByteArray("TYPE=POI;TYPE=TRK;SPEED=99\n") << QStringList { "0||0|0|0|0|" }
        << QByteArray("TYPE=POI;TYPE=TRK;SPEED=99;TRANSFER=true\n");
    // Items on a line without TYPE carry over, so FIX_SEC=8 becomes the fix time of the point on
    // the next line.
    QTest::newRow("line without type is no point")
        << QByteArray("FIX_SEC=8\nTYPE=POI\n") << QStringList { "8||0|0|0|0|" }
        << QByteArray("FIX_SEC=8\nTYPE=POI;TRANSFER=true\n");
    // A fractional fix time is cut, not rounded: 12.75 gives 12.
    QTest::newRow("fractional fix time")
        << QByteArray("TYPE=POI;FIX_SEC=12.75\n") << QStringList { "12||0|0|0|0|" }
        << QByteArray("TYPE=POI;FIX_SEC=12.75;TRANSFER=true\n");
    // Unparsable values give 0, and TRACK takes no fraction: "1.5" gives 0, while FIX_SEC accepted
    // 12.75 in the row above. The backup keeps every item as written, even "SPEED=" with no value.
    QTest::newRow("numbers that are not numbers give 0")
        << QByteArray("TYPE=POI;FIX_SEC=x1;LAT=north;TRACK=1.5;SPEED=\n")
        << QStringList { "0||0|0|0|0|" }
        << QByteArray("TYPE=POI;FIX_SEC=x1;LAT=north;TRACK=1.5;SPEED=;TRANSFER=true\n");
    QTest::newRow("nan and inf are not numbers")
        << QByteArray("TYPE=POI;LAT=nan;LON=inf;SPEED=-inf\n") << QStringList { "0||0|0|0|0|" }
        << QByteArray("TYPE=POI;LAT=nan;LON=inf;SPEED=-inf;TRANSFER=true\n");
    QTest::newRow("accented road name")
        << QByteArray("TYPE=POI;RNAME=Route de l'\xc3\x89glise \xc3\xa0 Besan\xc3\xa7on\n")
        << QStringList { QString::fromUtf8("0||0|0|0|0|Route de l'Église à Besançon") }
        << QByteArray("TYPE=POI;RNAME=Route de l'\xc3\x89glise \xc3\xa0 Besan\xc3\xa7on;"
                      "TRANSFER=true\n");
    // The comma splits the value as well, so RNAME is "Rue Haute", and " Bruxelles" stays in the
    // backup as an item of its own after ';'.
    QTest::newRow("comma splits the road name")
        << QByteArray("TYPE=POI,RNAME=Rue Haute, Bruxelles\n")
        << QStringList { "0||0|0|0|0|Rue Haute" }
        << QByteArray("TYPE=POI;RNAME=Rue Haute; Bruxelles;TRANSFER=true\n");
    // The tag is added whatever the line already holds, so a line read twice carries two tags.
    QTest::newRow("already transferred is tagged again")
        << QByteArray("TYPE=POI;TRANSFER=true\n") << QStringList { "0||0|0|0|0|" }
        << QByteArray("TYPE=POI;TRANSFER=true;TRANSFER=true\n");
    // CR LF endings become "\n" in the backup, and a last line without an end gets one.
    QTest::newRow("CR LF lines and a last line without end")
        << QByteArray("TYPE=POI;TRACK=1\r\nTYPE=POI;TRACK=2")
        << QStringList { "0||0|0|0|1|", "0||0|0|0|2|" }
        << QByteArray("TYPE=POI;TRACK=1;TRANSFER=true\nTYPE=POI;TRACK=2;TRANSFER=true\n");
    QTest::newRow("empty lines are copied")
        << QByteArray("\n\nTYPE=POI\n") << QStringList { "0||0|0|0|0|" }
        << QByteArray("\n\nTYPE=POI;TRANSFER=true\n");
    // An empty file gives no points and an empty backup.
    QTest::newRow("empty file") << QByteArray() << QStringList() << QByteArray();
}

void TestPois::loadPois()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, points);
    QVERIFY(writeFile(devicePath("poi.vx"), contents));
    // A longer earlier backup checks that the new one replaces it whole rather than being written
    // over its first bytes.
    QVERIFY(writeFile(devicePath("poi.bkp"), "old backup that is longer than the new one\n"));
    // setPoiFilePaths returns false when no "poi.vx" exists, as the setPoiFilePaths test shows, so
    // it is called only after the file is written.
    QVERIFY(os->setPoiFilePaths());

    QCOMPARE(poisAdmin->loadPois(), points.size());
    QCOMPARE(describeAll(poisAdmin->pois), points);
    QTEST(readFile(devicePath("poi.bkp")), "backup");
    // loadPois leaves the device's points file as it was, and only the backup carries the tags.
    // Both files are closed once loading returns, whatever the row.
    QCOMPARE(readFile(devicePath("poi.vx")), contents);
    QVERIFY(!poisAdmin->poiFile.isOpen());
    QVERIFY(!poisAdmin->backupFile.isOpen());
}

void TestPois::secondLoadLeavesTheFilesAlone()
{
    QVERIFY(writeFile(devicePath("poi.vx"), "TYPE=POI;FIX_SEC=1\nTYPE=POI;FIX_SEC=2\n"));
    QVERIFY(os->setPoiFilePaths());
    QCOMPARE(poisAdmin->loadPois(), 2);
    const QByteArray backup = readFile(devicePath("poi.bkp"));
    QVERIFY(writeFile(devicePath("poi.vx"), "TYPE=POI;FIX_SEC=3\n"));

    // The list from the first load is kept: the new single line is not read, the count stays 2,
    // the backup is not rewritten and the second point still has fix time 2.
    QCOMPARE(poisAdmin->loadPois(), 2);
    QCOMPARE(readFile(devicePath("poi.bkp")), backup);
    QCOMPARE(poisAdmin->pois.at(1)->fixSec, qint64(2));
}

void TestPois::unreadablePointsFile()
{
    QVERIFY(writeFile(devicePath("poi.vx"), "TYPE=POI\n"));
    // The paths are set while the file exists and the file is removed afterwards, so loadPois is
    // given a name that cannot be opened.
    QVERIFY(os->setPoiFilePaths());
    QVERIFY(QFile::remove(devicePath("poi.vx")));
    QVERIFY(writeFile(devicePath("poi.bkp"), "kept"));
    QCOMPARE(poisAdmin->loadPois(), 0);
    // Nothing read, nothing overwritten.
    QCOMPARE(readFile(devicePath("poi.bkp")), QByteArray("kept"));

    // A backup that cannot be written: nothing is read.
    QVERIFY(writeFile(devicePath("poi.vx"), "TYPE=POI\n"));
    QVERIFY(QFile::remove(devicePath("poi.bkp")));
    QVERIFY(QDir(device->path()).mkdir(QStringLiteral("poi.bkp")));
    // ignoreMessage also requires the warning: the test fails if no message matching "^cannot
    // write .*poi" is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write .*poi")));
    // outcome starts as Done, so the comparison below proves that loadPois reported
    // FolderInTheWay.
    DeviceAct::Outcome outcome = DeviceAct::Done;
    QCOMPARE(poisAdmin->loadPois(&outcome), 0);
    QCOMPARE(outcome, DeviceAct::FolderInTheWay);
    QVERIFY(poisAdmin->pois.isEmpty());
    QVERIFY(!poisAdmin->poiFile.isOpen());
}

void TestPois::badInputNeverCrashes_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("count");

    // 65,536 bytes from a fixed formula, the same on every run. The count -1 means neither the
    // number of points nor the backup is compared, only that the load returns and leaves "poi.vx"
    // as written.
    QByteArray binary;
    for (int i = 0; i < 65536; ++i)
        binary.append(char((i * 131) ^ (i >> 3)));
    QTest::newRow("binary") << binary << -1;
    // The last item has no '=' and no line end, yet the line still gives one point.
    QTest::newRow("truncated item") << QByteArray("TYPE=POI;FIX_SEC=12;RNA") << 1;
    QTest::newRow("not UTF-8 road name") << QByteArray("TYPE=POI;RNAME=\xe9t\xe9\n") << 1;
    QByteArray manyLines;
    // 200,000 identical lines, so that both the count and the whole backup are checked on a large
    // file.
    for (int i = 0; i < 200000; ++i)
        manyLines.append("TYPE=POI;FIX_SEC=1300000000;LAT=48.1;LON=2.2;SPEED=4;RNAME=D9\n");
    QTest::newRow("many lines") << manyLines << 200000;
}

void TestPois::badInputNeverCrashes()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, count);
    QVERIFY(writeFile(devicePath("poi.vx"), contents));
    QVERIFY(os->setPoiFilePaths());
    const int loaded = poisAdmin->loadPois();
    if (count >= 0)
        QCOMPARE(loaded, count);
    QCOMPARE(readFile(devicePath("poi.vx")), contents);
    // Every byte of the device's lines reaches the backup, bar the
    // separators and the tags.
    QByteArray expected = contents;
    // For example, "TYPE=POI;FIX_SEC=12;RNA" gives the backup
    // "TYPE=POI;FIX_SEC=12;RNA;TRANSFER=true\n", and dropping the tag and the line end leaves the
    // same bytes as contents. CR LF is turned into LF before all line ends go, so the CR of each
    // pair goes with it.
    expected.replace(',', ';');
    QByteArray backup = readFile(devicePath("poi.bkp"));
    backup.replace(";TRANSFER=true", "");
    backup.replace("\n", "");
    expected.replace("\r\n", "\n");
    expected.replace("\n", "");
    if (count >= 0)
        QCOMPARE(backup, expected);
}

void TestPois::linesAreReadUpTo64KiB_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("points");
    QTest::addColumn<QByteArray>("backup");

    // bound is 64 KiB, that is 65,536 bytes. start is 15 bytes, so start + road is exactly 65,536:
    // the "zzz;SPEED=9" past it is not read, the road name is the 65,521 'z' of road, and the next
    // line inherits that name.
    const int bound = 64 * 1024;
    const QByteArray start("TYPE=POI;RNAME=");
    const QByteArray road(bound - start.size(), 'z');
    QTest::newRow("the tail of a long line is ignored, the next line is read")
        << start + road + "zzz;SPEED=9\nTYPE=POI;TRACK=3\n"
        << QStringList { "0||0|0|0|0|" + road, "0||0|0|0|3|" + road }
        << start + road + ";TRANSFER=true\nTYPE=POI;TRACK=3;TRANSFER=true\n";
    // "SPEED=4;X=" is 10 bytes and filler is 65,526 bytes, again 65,536 before ";TYPE=POI", so
    // that type is never seen. The line makes no point and gets no tag, but SPEED=4 carries to the
    // next line.
    const QByteArray speed("SPEED=4;X=");
    const QByteArray filler(bound - speed.size(), 'y');
    QTest::newRow("a type beyond the bound makes no point")
        << speed + filler + ";TYPE=POI\nTYPE=POI\n"
        << QStringList { "0||0|0|4|0|" } << speed + filler + "\nTYPE=POI;TRANSFER=true\n";
    // 11 + 65,517 + 8 = 65,536 bytes, and the trailing CR LF is not counted, so TRACK=5, the last
    // item, is still read.
    const QByteArray exact = "TYPE=POI;X=" + QByteArray(bound - 19, 'w') + ";TRACK=5";
    QTest::newRow("a line of exactly 64 KiB is read whole") << exact
            + "\r\n" << QStringList { "0||0|0|0|5|" } << exact + ";TRANSFER=true\n";
}

void TestPois::linesAreReadUpTo64KiB()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, points);
    QVERIFY(writeFile(devicePath("poi.vx"), contents));
    QVERIFY(os->setPoiFilePaths());
    QCOMPARE(poisAdmin->loadPois(), points.size());
    QCOMPARE(describeAll(poisAdmin->pois), points);
    QTEST(readFile(devicePath("poi.bkp")), "backup");
}

void TestPois::clearPoisEmptiesTheList()
{
    QBuffer source;
    source.setData("TYPE=POI\nTYPE=POI\n");
    QBuffer backup;
    QVERIFY(source.open(QIODevice::ReadOnly));
    QVERIFY(backup.open(QIODevice::WriteOnly));
    // readPoints takes the two open devices directly, so no file on the device and no
    // setPoiFilePaths call are needed.
    QCOMPARE(poisAdmin->readPoints(source, backup), 2);
    // QPointer turns null when its QObject is deleted, so the check below shows that clearPois
    // deletes the points rather than only dropping them from the list.
    QPointer<Pois> first = poisAdmin->pois.first();
    poisAdmin->clearPois();
    QVERIFY(poisAdmin->pois.isEmpty());
    QVERIFY(first.isNull());
}

void TestPois::setPoiFilePaths()
{
    poisAdmin->poiFile.setFileName(QStringLiteral("/earlier/poi.vx"));
    poisAdmin->backupFile.setFileName(QStringLiteral("/earlier/poi.bkp"));
    // Without "poi.vx" the call fails and leaves in place the names set earlier.
    QVERIFY(!os->setPoiFilePaths());
    QCOMPARE(poisAdmin->poiFile.fileName(), QStringLiteral("/earlier/poi.vx"));
    QCOMPARE(poisAdmin->backupFile.fileName(), QStringLiteral("/earlier/poi.bkp"));

    QVERIFY(writeFile(devicePath("poi.vx"), ""));
    // An empty file is enough, and both names then lie under the device root.
    QVERIFY(os->setPoiFilePaths());
    QCOMPARE(poisAdmin->poiFile.fileName(), devicePath("poi.vx"));
    QCOMPARE(poisAdmin->backupFile.fileName(), devicePath("poi.bkp"));
}

void TestPois::backupAndRemove()
{
    // Commas and CR LF are used so the check shows that the clearing backup is a byte copy, unlike
    // the tagged backup that loadPois writes.
    const QByteArray points("TYPE=POI,FIX_SEC=1\r\nTYPE=TRK\n");
    QVERIFY(writeFile(devicePath("poi.vx"), points));
    QVERIFY(writeFile(devicePath("poi.bkp"), "older backup"));
    QVERIFY(os->setPoiFilePaths());
    QCOMPARE(os->backupAndRemovePoiFile(), DeviceAct::Done);
    QVERIFY(!QFile::exists(devicePath("poi.vx")));
    QCOMPARE(readFile(devicePath("poi.bkp")), points);
}

void TestPois::pointsSurviveAFailedBackup_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("backup cannot be replaced") << "backup is a folder";
    QTest::newRow("points file named from another device") << "stale points file";
}

void TestPois::pointsSurviveAFailedBackup()
{
    QFETCH(QString, failure);
    const QByteArray points("TYPE=POI;FIX_SEC=1\n");
    QVERIFY(writeFile(devicePath("poi.vx"), points));
    QVERIFY(os->setPoiFilePaths());
    QTemporaryDir other;
    if (failure == QLatin1String("backup is a folder")) {
        // A folder with an entry inside it stands where the backup goes, which gives
        // FolderInTheWay.
        QVERIFY(QDir(device->path()).mkpath(QStringLiteral("poi.bkp/inside")));
    } else {
        QVERIFY(writeFile(devicePath("poi.bkp"), "older backup"));
        QVERIFY(writeFile(other.filePath(QStringLiteral("poi.vx")), "TYPE=POI;FIX_SEC=2\n"));
        // poiFile now names a file outside the device folder, and its points must not become this
        // device's backup, which gives Failed.
        poisAdmin->poiFile.setFileName(other.filePath(QStringLiteral("poi.vx")));
    }
    QCOMPARE(os->backupAndRemovePoiFile(),
             failure == QLatin1String("backup is a folder") ? DeviceAct::FolderInTheWay
                                                            : DeviceAct::Failed);
    QCOMPARE(readFile(devicePath("poi.vx")), points);
    // Nor is the earlier backup replaced by another device's points.
    if (failure != QLatin1String("backup is a folder"))
        QCOMPARE(readFile(devicePath("poi.bkp")), QByteArray("older backup"));
}

void TestPois::fullOrProtectedDeviceKeepsTheBackup_data()
{
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<bool>("protectedDevice");
    QTest::newRow("full, clearing the points") << true << false;
    QTest::newRow("full, reading them for a transfer") << false << false;
    QTest::newRow("write-protected, clearing the points") << true << true;
    QTest::newRow("write-protected, reading them for a transfer") << false << true;
}

// The earlier backup gives way only to a complete new one: on a device with
// no room left, or that cannot be written, both files keep their bytes and
// no half backup is left. A reading says that the backup was refused.
void TestPois::fullOrProtectedDeviceKeepsTheBackup()
{
    QFETCH(bool, clearing);
    QFETCH(bool, protectedDevice);
    // A 64k tmpfs is mounted over the device folder. fillUp then leaves it no room, or the
    // read-only remount forbids writes, while every path stays the same.
    TmpfsMount mount;
    if (!mount.mount(device->path(), QStringLiteral("64k")))
        QSKIP("needs a tmpfs mount (root)");
    placeDetectedDevice();
    const QByteArray points("TYPE=POI,FIX_SEC=1,RNAME=A6\nTYPE=POI,FIX_SEC=2,RNAME=A7\n");
    const QByteArray earlier("TYPE=POI;FIX_SEC=0;TRANSFER=true\n");
    QVERIFY(writeFile(devicePath("poi.vx"), points));
    QVERIFY(writeFile(devicePath("poi.bkp"), earlier));
    QVERIFY(os->setPoiFilePaths());
    QStringList files({ "poi.bkp", "poi.vx" });
    if (protectedDevice) {
        QVERIFY(mount.remount(QStringLiteral("ro")));
    } else {
        QVERIFY(fillUp(devicePath("filler")));
        // "filler" sorts before the "poi." names, so prepending keeps the list in the QDir::Name
        // order compared below. With QDir::Hidden included, that comparison also shows that no
        // other file, such as a partial backup, was left.
        files.prepend(QStringLiteral("filler"));
    }

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot .*poi")));
    if (clearing) {
        QCOMPARE(os->backupAndRemovePoiFile(), DeviceAct::Failed);
    } else {
        DeviceAct::Outcome outcome = DeviceAct::Done;
        QCOMPARE(poisAdmin->loadPois(&outcome), 0);
        QCOMPARE(outcome, DeviceAct::Failed);
        // Read again once there is room.
        QVERIFY(poisAdmin->pois.isEmpty());
    }
    QCOMPARE(readFile(devicePath("poi.vx")), points);
    QCOMPARE(readFile(devicePath("poi.bkp")), earlier);
    QCOMPARE(QDir(device->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
}

void TestPois::backupWithoutPointsFile()
{
    // The paths are set while "poi.vx" exists and the file is then removed. A backup needs the
    // points file, so the call fails.
    QVERIFY(writeFile(devicePath("poi.vx"), "x"));
    QVERIFY(os->setPoiFilePaths());
    QVERIFY(QFile::remove(devicePath("poi.vx")));
    QCOMPARE(os->backupAndRemovePoiFile(), DeviceAct::Failed);
}

// A FIFO in place of "poi.vx" would block its opening for good.
void TestPois::pointsFifoReadsAsAbsent()
{
    const QString path = devicePath("poi.vx");
    QVERIFY(makeFifo(path));
    // A FIFO counts as no points file.
    QVERIFY(!os->setPoiFilePaths());
    // The names are set by hand so that both calls still reach the FIFO. Each call must return, as
    // returnsBesideFifo checks, loading nothing, failing the clearing and leaving the FIFO in
    // place.
    poisAdmin->poiFile.setFileName(path);
    poisAdmin->backupFile.setFileName(devicePath("poi.bkp"));
    int count = -1;
    DeviceAct::Outcome removal = DeviceAct::Done;
    QVERIFY(returnsBesideFifo(path, [&] { count = poisAdmin->loadPois(); }));
    QVERIFY(returnsBesideFifo(path, [&] { removal = os->backupAndRemovePoiFile(); }));
    QCOMPARE(count, 0);
    QCOMPARE(removal, DeviceAct::Failed);
    QVERIFY(isFifo(path));
}

void TestPois::backupNotAFileIsNotFollowed_data()
{
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<EntryKind>("inTheWay");
    // What a link points to, in a folder of the owner's.
    QTest::addColumn<QString>("linkTo");
    const struct
    {
        const char *name;
        EntryKind kind;
        const char *linkTo;
    } entries[] = { { "link to a file", EntryKind::Link, "notes.txt" },
                    { "link to a folder", EntryKind::Link, "folder" },
                    { "link to nothing", EntryKind::Link, "nowhere" },
                    { "FIFO", EntryKind::Fifo, "" },
                    { "folder", EntryKind::Folder, "" } };
    // Ten rows: each of the five entries, once while reading for a transfer and once while
    // clearing.
    for (const bool clearing : { false, true }) {
        const char *road = clearing ? "clearing" : "reading";
        for (const auto &entry : entries)
            QTest::addRow("%s, %s", road, entry.name)
                << clearing << entry.kind << QString::fromLatin1(entry.linkTo);
    }
}

// What is written as the backup stays on the device, under its name: a
// link there is never written through (the owner's file it names keeps its
// bytes), a FIFO never opened; both give way to the new backup. A folder
// there is left as it is, and so are the points.
void TestPois::backupNotAFileIsNotFollowed()
{
    QFETCH(bool, clearing);
    QFETCH(EntryKind, inTheWay);
    QFETCH(QString, linkTo);
    const QByteArray points("TYPE=POI,FIX_SEC=1\n");
    QVERIFY(writeFile(devicePath("poi.vx"), points));
    QVERIFY(os->setPoiFilePaths());
    QTemporaryDir owner;
    const Files ownersFiles { { QStringLiteral("notes.txt"), "the owner's own notes\n" },
                              { QStringLiteral("folder/inside.txt"), "kept\n" } };
    for (auto file = ownersFiles.cbegin(); file != ownersFiles.cend(); ++file)
        QVERIFY(writeFile(owner.filePath(file.key()), file.value()));
    const QString backupPath = devicePath("poi.bkp");
    // linkTo is a name inside owner, the folder whose files must keep their bytes. "nowhere" does
    // not exist there, so that link leads to nothing.
    QVERIFY(makeEntry(backupPath, inTheWay, owner.filePath(linkTo)));
    const bool folder = inTheWay == EntryKind::Folder;
    if (folder) {
        QVERIFY(writeFile(backupPath + QStringLiteral("/inside.txt"), "the device's own\n"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot .*poi")));
    }

    int count = -1;
    // No row expects DeviceNotDetected, so a call that never sets outcome fails the comparison.
    DeviceAct::Outcome outcome = DeviceAct::DeviceNotDetected;
    QVERIFY(returnsBesideFifo(backupPath, [&] {
        if (clearing)
            outcome = os->backupAndRemovePoiFile();
        else
            count = poisAdmin->loadPois(&outcome);
    }));

    // filesUnder compares the owner's folder whole, so a byte written through a link, or a file
    // added, fails here.
    QCOMPARE(filesUnder(owner.path()), ownersFiles);
    QCOMPARE(outcome, folder ? DeviceAct::FolderInTheWay : DeviceAct::Done);
    if (!clearing)
        QCOMPARE(count, folder ? 0 : 1);
    if (folder) {
        QVERIFY(isPlainFolder(backupPath));
        QCOMPARE(readFile(backupPath + QStringLiteral("/inside.txt")),
                 QByteArray("the device's own\n"));
        QCOMPARE(readFile(devicePath("poi.vx")), points);
        return;
    }
    QVERIFY(isPlainFile(backupPath));
    // Clearing copies "poi.vx" as it is, commas kept, while reading writes the tagged form with
    // ';'. Only clearing removes "poi.vx".
    QCOMPARE(readFile(backupPath),
             clearing ? points : QByteArray("TYPE=POI;FIX_SEC=1;TRANSFER=true\n"));
    QCOMPARE(QFile::exists(devicePath("poi.vx")), !clearing);
}

void TestPois::deviceChangedAtALook_data()
{
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<int>("look");
    QTest::addColumn<bool>("otherDevice");
    // Eight rows: reading or clearing, another device or none, with the change made at the first
    // or the second device check.
    for (const bool clearing : { false, true }) {
        const char *road = clearing ? "clearing" : "reading";
        const char *secondLook = clearing ? "before poi.vx goes" : "before the backup is put";
        for (const bool otherDevice : { true, false }) {
            const char *change = otherDevice ? "another device" : "device gone";
            QTest::addRow("%s, %s before the backup is written", road, change)
                << clearing << 1 << otherDevice;
            QTest::addRow("%s, %s %s", road, change, secondLook) << clearing << 2 << otherDevice;
        }
    }
}

// The device is looked at before the backup is written and again before
// the backup is put in place (reading) or "poi.vx" removed (clearing). A
// device taken away, or another one in its place, by then: nothing more is
// written or removed, on either.
void TestPois::deviceChangedAtALook()
{
    QFETCH(bool, clearing);
    QFETCH(int, look);
    QFETCH(bool, otherDevice);
    const QByteArray points("TYPE=POI,FIX_SEC=1,RNAME=A6\nTYPE=POI,FIX_SEC=2,RNAME=A7\n");
    const QByteArray earlier("TYPE=POI;FIX_SEC=0;TRANSFER=true\n");
    QVERIFY(writeFile(devicePath("poi.vx"), points));
    QVERIFY(writeFile(devicePath("poi.bkp"), earlier));
    QVERIFY(os->setPoiFilePaths());
    QTemporaryDir elsewhere;
    const QString aside = elsewhere.filePath(QStringLiteral("unplugged"));
    int looks = 0;
    // The hook runs before each device check. On the check numbered look it moves the device away,
    // so the call under test meets the change at exactly that check.
    poisAdmin->beforeDeviceCheck = [&] {
        if (++looks == look)
            takeDeviceAway(aside, otherDevice);
    };

    if (clearing) {
        QCOMPARE(os->backupAndRemovePoiFile(), DeviceAct::DeviceNotDetected);
    } else {
        DeviceAct::Outcome outcome = DeviceAct::Done;
        QCOMPARE(poisAdmin->loadPois(&outcome), 0);
        QCOMPARE(outcome, DeviceAct::DeviceNotDetected);
        QVERIFY(poisAdmin->pois.isEmpty());
    }
    // looks equal to look shows that the call stopped at the check that saw the change and made no
    // further one.
    QCOMPARE(looks, look);
    // The drive then holds exactly what takeDeviceAway put there: the other device's three files,
    // untouched, or nothing.
    QCOMPARE(filesUnder(device->path()), otherDevice ? otherDeviceFiles() : Files());
    // The device taken away keeps its points, and the earlier backup unless
    // the complete copy had replaced it before the last look.
    const Files kept { { QStringLiteral("lumo/lumo.vx"), detectedIdentity },
                       { QStringLiteral("poi.vx"), points },
                       { QStringLiteral("poi.bkp"), clearing && look == 2 ? points : earlier } };
    // For example, clearing with look 2: the first check passed and the byte copy of points
    // replaced the backup, then the second check stopped the removal, so the aside folder holds
    // points in both "poi.vx" and "poi.bkp".
    QCOMPARE(filesUnder(aside), kept);
}

KESTRANE_TEST_MAIN(QCoreApplication, TestPois)
#include "tst_pois.moc"
