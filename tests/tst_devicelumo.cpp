/*
 * Tests the shared device record: parsing its identity line and identity file, choosing the
 * detection step from the identity, resetting between devices, judging certificate age, removing
 * certificate files and refreshing the program and map resources from the device root. Every test
 * works on the global deviceLumo, session, poisAdmin, programResource and mapResource objects, so
 * state carries from one test to the next unless init or the test clears it. initTestCase runs
 * once and points dataDirectory at a temporary directory first. Some tests change the process's
 * current directory, and the refresh test puts it back before any check can fail.
 */
#include <QDateTime>
#include <QTest>

#include "device/DeviceLumo.h"
#include "device/Pois.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"

using namespace testsupport;

class TestDeviceLumo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests. The data directory must be set before the objects below it are
    // created.
    void initTestCase();
    // Runs before every test and data row, so each row starts from a freshly reset record.
    void init();

    void identityLine_data();
    void identityLine();
    void identityFile_data();
    void identityFile();
    void missingIdentityFileChangesNothing();
    void identityFifoIsNotOpened();
    void identityItemsReadOverEarlierOnes();

    void checkIdentity_data();
    void checkIdentity();

    void resetEmptiesTheRecord();

    void certificateTime_data();
    void certificateTime();
    void removeCertificateFiles();
    void certificateNameOutsideWorkDirectoryIsLeftAlone();

    void refreshResource_data();
    void refreshResource();
    void refreshWithoutDeviceRootChangesNothing_data();
    void refreshWithoutDeviceRootChangesNothing();
    void setResourceBuild();
    void latin1Accessors();

private:
    // Temporary directory kept for the whole run. It is the data directory, and identity and
    // certificate files are written inside it.
    QTemporaryDir workDir;
    // Points at the global deviceLumo and does not own it.
    DeviceLumo *record = nullptr;
};

void TestDeviceLumo::initTestCase()
{
    QVERIFY(workDir.isValid());
    dataDirectory = workDir.path();
    createObjectsBelowWebServices(dataDirectory);
}

void TestDeviceLumo::init()
{
    record = deviceLumo;
    record->reset();
    // reset keeps sdSize, as resetEmptiesTheRecord shows, so it is cleared here to keep rows
    // independent.
    record->sdSize = 0;
}

void TestDeviceLumo::identityLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("iccid");
    QTest::addColumn<QString>("imsi");
    QTest::addColumn<QString>("imei");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("sdSize");

    // Items split on both ',' and ';'. A key that is absent keeps its reset value: an empty
    // string, build -1 or sdSize 0.
    QTest::newRow("comma and semicolon separators")
        << QByteArray("ICCID=1,IMEI=2;BUILD=300000") << "1"
        << ""
        << "2" << 300000 << 0;
    QTest::newRow("every key") << QByteArray("ICCID=89,IMSI=208,IMEI=35,BUILD=15600,SDSIZE=4096")
                               << "89"
                               << "208"
                               << "35" << 15600 << 4096;
    // An empty or non-numeric BUILD value sets build to 0 rather than leaving the reset value of
    // -1.
    QTest::newRow("empty build gives 0") << QByteArray("BUILD=") << ""
                                         << ""
                                         << "" << 0 << 0;
    QTest::newRow("build not a number") << QByteArray("BUILD=abc") << ""
                                        << ""
                                        << "" << 0 << 0;
    // Only the text up to the second '=' is kept, so "BUILD=1=2" gives 1 and "IMEI=a=b" gives "a".
    QTest::newRow("value cut at the second equals") << QByteArray("BUILD=1=2;IMEI=a=b") << ""
                                                    << ""
                                                    << "a" << 1 << 0;
    // 3000000000 does not fit in an int, so the conversion fails and build becomes 0.
    QTest::newRow("build out of 32-bit range") << QByteArray("BUILD=3000000000") << ""
                                               << ""
                                               << "" << 0 << 0;
    QTest::newRow("negative build") << QByteArray("BUILD=-5") << ""
                                    << ""
                                    << "" << -5 << 0;
    // " IMEI" keeps its leading space, so it matches no key and IMEI stays empty.
    QTest::newRow("key with a leading space is not a key") << QByteArray("ICCID=1; IMEI=2") << "1"
                                                           << ""
                                                           << "" << -1 << 0;
    QTest::newRow("keys compared with case") << QByteArray("imei=2;Build=7") << ""
                                             << ""
                                             << "" << -1 << 0;
    QTest::newRow("values kept untrimmed") << QByteArray("IMEI= 35 ") << ""
                                           << ""
                                           << " 35 " << -1 << 0;
    QTest::newRow("later item wins") << QByteArray("IMEI=1;IMEI=2") << ""
                                     << ""
                                     << "2" << -1 << 0;
    QTest::newRow("empty items between separators") << QByteArray(";,IMEI=7;;,") << ""
                                                    << ""
                                                    << "7" << -1 << 0;
    // A bare key with no '=' still assigns, and it assigns an empty value.
    QTest::newRow("item without equals sets an empty value") << QByteArray("IMEI") << ""
                                                             << ""
                                                             << "" << -1 << 0;
    QTest::newRow("empty line") << QByteArray() << ""
                                << ""
                                << "" << -1 << 0;
    QTest::newRow("sdsize not a number") << QByteArray("SDSIZE=big") << ""
                                         << ""
                                         << "" << -1 << 0;
    // The 12-byte line holds NUL bytes. The first item's key matches nothing, and the IMEI value
    // keeps its NUL byte instead of stopping there.
    QTest::newRow("binary bytes") << QByteArray("\x00\xff=\x01;IMEI=\x00x", 12) << ""
                                  << "" << QString::fromUtf8(QByteArray("\x00x", 2)) << -1 << 0;
}

void TestDeviceLumo::identityLine()
{
    QFETCH(QByteArray, line);
    // Only the keys found in the line are written. All other fields keep their values.
    record->readIdentityLine(line);
    QTEST(record->iccid, "iccid");
    QTEST(record->imsi, "imsi");
    QTEST(record->imei, "imei");
    QTEST(record->build, "build");
    QTEST(record->sdSize, "sdSize");
}

void TestDeviceLumo::identityFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("imei");
    QTest::addColumn<int>("build");

    // Only the first line of the file is parsed.
    QTest::newRow("second line ignored") << QByteArray("IMEI=1\nIMEI=2;BUILD=9\n") << "1" << -1;
    // The CR before the LF is dropped, so "BUILD=42" still converts to 42.
    QTest::newRow("CR LF line end") << QByteArray("IMEI=1;BUILD=42\r\nBUILD=7\r\n") << "1" << 42;
    QTest::newRow("no line end") << QByteArray("BUILD=15600") << "" << 15600;
    QTest::newRow("empty file") << QByteArray() << "" << -1;
    QTest::newRow("empty first line") << QByteArray("\nIMEI=5\n") << "" << -1;
    // Each invalid UTF-8 byte becomes one replacement character, while the BUILD item after it
    // still parses.
    QTest::newRow("not UTF-8") << QByteArray("IMEI=\xe9\xff;BUILD=3")
                               << QString(QChar(0xfffd)).repeated(2) << 3;
    // Lines are read up to 64 KiB; the items beyond are not seen.
    const int bound = 64 * 1024;
    const QByteArray padding("PAD=");
    QByteArray overlong = "BUILD=8;" + padding;
    // "BUILD=8;PAD=" is 12 bytes. 65536 - 12 - 1 = 65523 'x' bytes bring the line to 65535 bytes,
    // so byte 65536 is the ';' and the IMEI item lies beyond the bound. Build is 8 and imei is
    // empty.
    overlong += QByteArray(bound - overlong.size() - 1, 'x') + ";IMEI=9;BUILD=7\nIMEI=5\n";
    QTest::newRow("beyond 64 KiB ignored") << overlong << "" << 8;
    QByteArray exact = "BUILD=8;" + padding;
    // 65536 - 12 - 7 = 65517 'x' bytes, then the 7 bytes of ";IMEI=9" end exactly at 65536 before
    // the CR LF, so the whole item is read.
    exact += QByteArray(bound - exact.size() - 7, 'x') + ";IMEI=9\r\n";
    QTest::newRow("exactly 64 KiB read whole") << exact << "9" << 8;
    QByteArray cut = "BUILD=8;" + padding;
    // 65515 'x' bytes bring the line to 65527 bytes. The 9 bytes ";IMEI=123" then reach the bound,
    // so the IMEI value is cut to "123" and the 100000 bytes after it are not read.
    cut += QByteArray(bound - cut.size() - 9, 'x') + ";IMEI=1234567";
    cut += QByteArray(100000, '8') + "\n";
    QTest::newRow("item cut at 64 KiB") << cut << "123" << 8;
    QByteArray binary;
    // Byte values from i * 37 wrap through all 256 values. They form no known key, so build stays
    // -1.
    for (int i = 0; i < 4096; ++i)
        binary.append(char(i * 37));
    QTest::newRow("binary") << binary << "" << -1;
}

void TestDeviceLumo::identityFile()
{
    QFETCH(QByteArray, contents);
    const QString path = workDir.filePath(QStringLiteral("lumo/lumo.vx"));
    QVERIFY(writeFile(path, contents));
    // Reading returns true for an existing file even when no key is found.
    QVERIFY(record->readIdentityFile(path));
    QTEST(record->imei, "imei");
    QTEST(record->build, "build");
    QCOMPARE(record->identityFile.fileName(), path);
    // The file handle stays named after the path but is closed once reading ends.
    QVERIFY(!record->identityFile.isOpen());
    // Reading leaves the file's bytes unchanged.
    QCOMPARE(readFile(path), contents);
}

void TestDeviceLumo::missingIdentityFileChangesNothing()
{
    record->imei = QStringLiteral("kept");
    // A missing file and a directory both return false. imei keeps its value, and build stays at
    // the -1 from reset.
    QVERIFY(!record->readIdentityFile(workDir.filePath(QStringLiteral("absent/lumo.vx"))));
    QVERIFY(!record->readIdentityFile(workDir.path()));
    QCOMPARE(record->imei, QStringLiteral("kept"));
    QCOMPARE(record->build, -1);
}

void TestDeviceLumo::identityFifoIsNotOpened()
{
    const QString path = workDir.filePath(QStringLiteral("fifo/lumo.vx"));
    QVERIFY(makeFifo(path));
    record->imei = QStringLiteral("kept");
    bool opened = true;
    // The read runs through returnsBesideFifo, which must succeed. The read must then return false
    // without touching imei.
    QVERIFY(returnsBesideFifo(path, [&] { opened = record->readIdentityFile(path); }));
    QVERIFY(!opened);
    QCOMPARE(record->imei, QStringLiteral("kept"));
}

void TestDeviceLumo::identityItemsReadOverEarlierOnes()
{
    // A later line overwrites only the items it names, so ICCID and BUILD from the first line
    // remain.
    record->readIdentityLine("ICCID=1;IMEI=2;BUILD=5");
    record->readIdentityLine("IMEI=3");
    QCOMPARE(record->iccid, QStringLiteral("1"));
    QCOMPARE(record->imei, QStringLiteral("3"));
    QCOMPARE(record->build, 5);
}

void TestDeviceLumo::checkIdentity_data()
{
    QTest::addColumn<QString>("iccid");
    QTest::addColumn<QString>("imei");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("status");

    // With both ICCID and IMEI present the device is shown whatever the build. With only one of
    // them, the rows show that build 15600 is enough and 15599 or no build is not.
    QTest::newRow("both numbers, no build") << "1"
                                            << "2" << -1 << int(DetectionShowDevice) << "-";
    QTest::newRow("IMEI alone, build 15600") << ""
                                             << "2" << 15600 << int(DetectionShowDevice) << "-";
    QTest::newRow("ICCID alone, build 15600") << "1"
                                              << "" << 15600 << int(DetectionShowDevice) << "-";
    QTest::newRow("IMEI alone, build 15599") << ""
                                             << "2" << 15599 << int(DetectionCheckVersions) << "#";
    QTest::newRow("IMEI alone, no build") << ""
                                          << "2" << -1 << int(DetectionCheckVersions) << "#";
    QTest::newRow("none, high build") << ""
                                      << "" << 300000 << int(DetectionCheckVersions) << "#";
}

void TestDeviceLumo::checkIdentity()
{
    QFETCH(QString, iccid);
    QFETCH(QString, imei);
    QFETCH(int, build);
    record->iccid = iccid;
    record->imei = imei;
    record->build = build;
    // Each row starts at the identity-check step. The check moves only the step, and the phase
    // stays PhaseDetection.
    session.moveTo(PhaseDetection, DetectionCheckIdentity);
    record->checkIdentity();
    QTEST(session.step, "step");
    QTEST(record->status, "status");
    QCOMPARE(session.phase, int(PhaseDetection));
}

void TestDeviceLumo::resetEmptiesTheRecord()
{
    // Fills every field that reset clears, and also some that it keeps, so both sets are checked
    // after the one call.
    record->readIdentityLine("ICCID=1;IMSI=2;IMEI=3;BUILD=4;SDSIZE=5");
    record->deviceId = 6;
    record->status = QStringLiteral("r");
    record->rootPath = QStringLiteral("E:");
    record->certificateState = 4;
    record->certificateId = 7;
    record->mapBuild = 8;
    record->sponsorId = QStringLiteral("sponsor");
    record->deviceType = 16;
    record->sdcardSlow = true;
    record->registered = true;
    record->certificateFileName = QStringLiteral("c.pdf");
    record->setSerialDir(QStringLiteral("/somewhere/lumo"));
    session.pendingUpdates = 3;
    // reset must empty the POI list as well as the record.
    poisAdmin->pois.append(new Pois(1, QString(), 0, 0, 0, 0, QString()));
    programResource->installedBuild = 9;
    programResource->updateStatus = StatusDownloaded;
    mapResource->versionLabel = QStringLiteral("carte");

    // Besides the record, reset clears the session's pending updates, the POIs and the resources'
    // installed build, update status and version label.
    record->reset();

    QVERIFY(record->iccid.isEmpty() && record->imsi.isEmpty() && record->imei.isEmpty());
    QCOMPARE(record->build, -1);
    QCOMPARE(record->mapBuild, -1);
    QCOMPARE(record->deviceId, 0);
    QCOMPARE(record->status, QStringLiteral("-"));
    QVERIFY(record->rootPath.isNull());
    QCOMPARE(record->certificateState, 0);
    QCOMPARE(record->certificateId, 0);
    QCOMPARE(session.pendingUpdates, 0);
    QVERIFY(poisAdmin->pois.isEmpty());
    QCOMPARE(programResource->installedBuild, -1);
    QCOMPARE(programResource->updateStatus, int(StatusNone));
    QVERIFY(mapResource->versionLabel.isEmpty());
    // What the next device's replies overwrite stays.
    QCOMPARE(record->sdSize, 5);
    QCOMPARE(record->sponsorId, QStringLiteral("sponsor"));
    QCOMPARE(record->deviceType, 16);
    QVERIFY(record->sdcardSlow);
    QVERIFY(record->registered);
    QCOMPARE(record->certificateFileName, QStringLiteral("c.pdf"));
    QCOMPARE(record->serialDir.path(), QStringLiteral("/somewhere/lumo"));
}

void TestDeviceLumo::certificateTime_data()
{
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<bool>("outdated");
    // The limit is local time. A time exactly at the limit is not outdated and one second before
    // it is, so the test is strictly "before".
    const QDateTime limit(QDate(2012, 2, 3), QTime(10, 0, 0), Qt::LocalTime);
    QTest::newRow("exactly at the limit") << limit << false;
    QTest::newRow("one second earlier") << limit.addSecs(-1) << true;
    QTest::newRow("years later") << limit.addYears(10) << false;
}

void TestDeviceLumo::certificateTime()
{
    QFETCH(QDateTime, created);
    QTEST(DeviceLumo::isOutdatedCertificateTime(created), "outdated");
}

void TestDeviceLumo::removeCertificateFiles()
{
    QTemporaryDir elsewhere;
    // Moves the current directory away so the final check shows that removal changes into the work
    // directory itself.
    QDir::setCurrent(elsewhere.path());
    QDir work(workDir.path());
    record->imei = QStringLiteral("3512");
    record->certificateId = 77;
    record->certificateFileName = QStringLiteral("certificat-current.pdf");
    // These names are built from imei 3512 and certificateId 77. conformite_9999.pdf carries
    // another IMEI and must survive.
    const QStringList outdated = { QStringLiteral("conformite_3512.pdf"),
                                   QStringLiteral("KESTRANE-LUMO-Certificat-77.pdf"),
                                   QStringLiteral("Certificat-veldrin-77.pdf") };
    for (const QString &name : outdated)
        QVERIFY(writeFile(work.filePath(name), "pdf"));
    QVERIFY(writeFile(work.filePath(QStringLiteral("conformite_9999.pdf")), "other"));

    // With no current certificate file present, the call returns 0.
    QCOMPARE(record->removeCertificateFiles(), 0);
    for (const QString &name : outdated)
        QVERIFY2(!work.exists(name), qPrintable(name));
    QVERIFY(work.exists(QStringLiteral("conformite_9999.pdf")));
    // After removal the current directory is the canonical work directory.
    QCOMPARE(QDir::currentPath(), QDir(workDir.path()).canonicalPath());

    // A certificate file made now is current.
    QVERIFY(writeFile(work.filePath(record->certificateFileName), "pdf"));
    // Once the current certificate file exists it is kept and the call returns 4.
    QCOMPARE(record->removeCertificateFiles(), 4);
    QVERIFY(work.exists(record->certificateFileName));
    QVERIFY(work.remove(record->certificateFileName));
}

void TestDeviceLumo::certificateNameOutsideWorkDirectoryIsLeftAlone()
{
    QTemporaryDir outside;
    const QString target = outside.filePath(QStringLiteral("c.pdf"));
    QVERIFY(writeFile(target, "pdf"));
    // The relative name climbs out of the work directory with "..". The file there must not be
    // removed, and the call returns the preset certificateState of 2.
    record->certificateFileName = QDir(workDir.path()).relativeFilePath(target);
    record->certificateState = 2;
    QCOMPARE(record->removeCertificateFiles(), 2);
    QVERIFY(QFile::exists(target));
    // An IMEI with a parent-directory part must not make removal reach outside the work directory
    // either.
    record->imei = QStringLiteral("../") + QFileInfo(target).completeBaseName();
    record->removeCertificateFiles();
    QVERIFY(QFile::exists(target));
}

void TestDeviceLumo::refreshResource_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("programBuild");
    QTest::addColumn<int>("mapBuild");

    // A given build of -1 or 0 falls back to the identity build 230017. The map row ignores the
    // given value and its installed build stays -1.
    QTest::newRow("program with -1 uses the identity build") << "program" << -1 << 230017 << -1;
    QTest::newRow("program with 0 uses the identity build") << "program" << 0 << 230017 << -1;
    QTest::newRow("program with 5 uses 5") << "program" << 5 << 5 << -1;
    QTest::newRow("map ignores the given build") << "geo_map" << 5 << -1 << -1;
    QTest::newRow("other name does nothing") << "kxm" << 5 << -1 << -1;
}

void TestDeviceLumo::refreshResource()
{
    QFETCH(QString, name);
    QFETCH(int, given);
    QTemporaryDir device;
    // The device root is a fresh empty directory, so the targets are built from names alone.
    record->rootPath = device.path();
    record->build = 230017;
    programResource->fileName = QStringLiteral("Qz_u_230017.tar");
    mapResource->fileName = QStringLiteral("carte-1-fr.bin");
    record->refreshResource(name, given);
    QTEST(programResource->installedBuild, "programBuild");
    QTEST(mapResource->installedBuild, "mapBuild");
    // The program target uses the canonical device path, while the map target uses the path as
    // given plus "maps/".
    if (name == QLatin1String("program"))
        QCOMPARE(programResource->deviceTarget.fileName(),
                 QDir(device.path()).canonicalPath() + QStringLiteral("/Qz_u_230017.tar"));
    if (name == QLatin1String("geo_map"))
        QCOMPARE(mapResource->deviceTarget.fileName(),
                 device.path() + QStringLiteral("/maps/carte-1-fr.bin"));
}

void TestDeviceLumo::refreshWithoutDeviceRootChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("program") << "program";
    QTest::newRow("geo_map") << "geo_map";
}

// With no device root, refresh must change nothing, even though the current directory holds files
// that look like a package and a map.
void TestDeviceLumo::refreshWithoutDeviceRootChangesNothing()
{
    QFETCH(QString, name);
    // What a search of the current folder would find.
    QTemporaryDir current;
    QVERIFY(writeFile(current.filePath(QStringLiteral("Qz_u_1.tar")), "package"));
    QVERIFY(writeFile(current.filePath(QStringLiteral("maps/carte-1-fr.bin")), "map"));
    const QString before = QDir::currentPath();
    QDir::setCurrent(current.path());
    record->build = 1258;
    QVERIFY(record->rootPath.isNull());
    for (Resource *resource : { programResource, mapResource }) {
        resource->fileName = resource == programResource ? QStringLiteral("Qz_u_230017.tar")
                                                         : QStringLiteral("carte-2-fr.bin");
        resource->size = 10;
        resource->updateStatus = StatusUpdateAvailable;
    }
    // Preset so the check can show that refresh leaves pendingUpdates alone.
    session.pendingUpdates = 2;

    record->refreshResource(name, -1);
    // Restored before the checks, so a failing QCOMPARE cannot leave the process in the temporary
    // directory.
    QDir::setCurrent(before);

    for (Resource *resource : { programResource, mapResource }) {
        QCOMPARE(resource->updateStatus, int(StatusUpdateAvailable));
        QCOMPARE(resource->installedBuild, -1);
        QVERIFY(resource->deviceFileName.isEmpty());
        QVERIFY(resource->deviceTarget.fileName().isEmpty());
    }
    QCOMPARE(session.pendingUpdates, 2);
}

void TestDeviceLumo::setResourceBuild()
{
    // "program" and "geo_map" set the matching resource. The unknown name "kxm" changes neither
    // resource.
    record->setResourceBuild(QStringLiteral("program"), 11);
    record->setResourceBuild(QStringLiteral("geo_map"), 12);
    record->setResourceBuild(QStringLiteral("kxm"), 13);
    QCOMPARE(programResource->installedBuild, 11);
    QCOMPARE(mapResource->installedBuild, 12);
}

void TestDeviceLumo::latin1Accessors()
{
    // The file is UTF-8; the accessors give one byte per character.
    record->readIdentityLine("ICCID=8933\xc3\xa9;IMEI=3512");
    QCOMPARE(record->imeiLatin1(), QByteArray("3512"));
    QCOMPARE(record->iccidLatin1(), QByteArray("8933\xe9"));
}

KESTRANE_TEST_MAIN(QCoreApplication, TestDeviceLumo)
#include "tst_devicelumo.moc"
