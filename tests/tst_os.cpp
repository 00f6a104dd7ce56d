/*
 * Tests device detection, disk figures, settings loading, sleeping and service settings, all
 * through shared globals such as os, deviceLumo, session, dataDirectory and
 * ServiceSettings::current(). initTestCase must run first: it points dataDirectory at a temporary
 * folder, where kxm.ini and services.ini are then read. Fake drives are folders built by
 * makeDrive, and useDriveRoots declares them by writing drive_roots into services.ini and
 * reloading it. Several tests put a FIFO where a file is expected and run the call through
 * returnsBesideFifo. Tests that load another service folder reload workDir afterwards, so later
 * tests see the shared settings.
 */
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include "device/DeviceLumo.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "device/SessionState.h"
#include "device/SleepMs.h"
#include "device/WorkDirectory.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"

using namespace testsupport;

class TestOs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void detectDevice_data();
    void detectDevice();
    void setDeviceRoot();
    void identityFifoReadsAsAbsent();

    void loadSettings_data();
    void loadSettings();
    void loadSettingsSurvivesBadFiles_data();
    void loadSettingsSurvivesBadFiles();
    void settingsFifoReadsAsAbsent();
    void servicesFifoReadsAsAbsent();

    void sleepMsProcessesNoEvents();

    void serviceTexts_data();
    void serviceTexts();
    void transferTimeoutSetting_data();
    void transferTimeoutSetting();

private:
    // Builds a drive from its description: "empty", "lumo folder",
    // "lumo file", "identity:<first line>", "unreadable identity", "absent".
    QString makeDrive(const QString &description, int index);
    // Writes roots as drive_roots in the work folder's services.ini, then reloads ServiceSettings
    // from it.
    void useDriveRoots(const QStringList &roots);

    QTemporaryDir workDir;
    // Set only while a test builds drives; makeDrive dereferences it, so it must point to a live
    // folder then.
    QTemporaryDir *drives = nullptr;
};

void TestOs::initTestCase()
{
    QVERIFY(workDir.isValid());
    dataDirectory = workDir.path();
    createObjectsBelowWebServices(dataDirectory);
    // loadSettings is expected to store this build, 84, as current_build.
    session.buildNumber = 84;
}

void TestOs::cleanupTestCase()
{
    // Empty roots keep later scans from looking at drive folders that have been deleted.
    useDriveRoots({});
}

QString TestOs::makeDrive(const QString &description, int index)
{
    // Drives are named drive0, drive1, … after their index in the row.
    const QString root = drives->filePath(QStringLiteral("drive%1").arg(index));
    // An "absent" drive is a path that is never created.
    if (description == QLatin1String("absent"))
        return root;
    QDir(root).mkpath(QStringLiteral("."));
    // "unreadable identity" makes lumo.vx a directory, so it exists but cannot be read as a file;
    // "identity:" rows drop the 9-character prefix, so "identity:IMEI=2" writes "IMEI=2\n".
    if (description == QLatin1String("lumo folder"))
        QDir(root).mkpath(QStringLiteral("lumo"));
    else if (description == QLatin1String("lumo file"))
        writeFile(root + QStringLiteral("/lumo"), "not a folder");
    else if (description == QLatin1String("unreadable identity"))
        QDir(root).mkpath(QStringLiteral("lumo/lumo.vx"));
    else if (description.startsWith(QLatin1String("identity:")))
        writeFile(root + QStringLiteral("/lumo/lumo.vx"),
                  description.mid(9).toUtf8() + QByteArray("\n"));
    return root;
}

void TestOs::useDriveRoots(const QStringList &roots)
{
    {
        // The inner scope destroys the QSettings so its values reach the file before load reads
        // it.
        QSettings services(workDir.filePath(QStringLiteral("services.ini")), QSettings::IniFormat);
        services.setValue(QStringLiteral("drive_roots"), roots);
    }
    ServiceSettings::load(workDir.path());
}

void TestOs::detectDevice_data()
{
    QTest::addColumn<QStringList>("drives");
    QTest::addColumn<bool>("found");
    // Index of the drive left in rootPath and in serialDir; -1: unchanged.
    QTest::addColumn<int>("rootDrive");
    QTest::addColumn<int>("serialDrive");
    // Index of the drive the device root and the figures come from; -1:
    // those of the previous scan.
    QTest::addColumn<int>("deviceRootDrive");
    QTest::addColumn<QString>("iccid");
    QTest::addColumn<QString>("imei");

    QTest::newRow("no device") << QStringList { "empty", "absent" } << false << -1 << -1 << -1 << ""
                               << "";
    // A single identity on drive 1 sets the root, the serial folder, the device root and both
    // figures.
    QTest::newRow("one device") << QStringList { "empty", "identity:ICCID=1;IMEI=2" } << true << 1
                                << 1 << 1 << "1"
                                << "2";
    // Both drives match; the second supplies IMEI 9, while ICCID 1 from the first is kept because
    // the second lacks it.
    QTest::newRow("two devices: the last wins, missing items kept")
        << QStringList { "identity:ICCID=1;IMEI=2;BUILD=7", "identity:IMEI=9" } << true << 1 << 1
        << 1 << "1"
        << "9";
    // Drive 1's lumo folder moves serialDir there, but the identity, rootPath and device root stay
    // with drive 0.
    QTest::newRow("lumo without lumo.vx after a match")
        << QStringList { "identity:IMEI=2", "lumo folder" } << true << 0 << 1 << 0 << ""
        << "2";
    // A lumo file is not a device; serialDir still points at it, and the rest keeps its earlier
    // values.
    QTest::newRow("lumo is a file") << QStringList { "lumo file" } << false << -1 << 0 << -1 << ""
                                    << "";
    // An unreadable identity sets the root and serial folder but finds nothing and keeps the
    // previous device root.
    QTest::newRow("unreadable lumo.vx")
        << QStringList { "unreadable identity" } << false << 0 << 0 << -1 << ""
        << "";
    // After a match, the unreadable drive becomes root and device root, and IMEI 2 from drive 0 is
    // kept.
    QTest::newRow("unreadable lumo.vx after a match")
        << QStringList { "identity:IMEI=2", "unreadable identity" } << true << 1 << 1 << 1 << ""
        << "2";
}

void TestOs::detectDevice()
{
    QFETCH(QStringList, drives);
    QFETCH(int, rootDrive);
    QFETCH(int, serialDrive);
    QFETCH(int, deviceRootDrive);
    QTemporaryDir driveFolder;
    this->drives = &driveFolder;
    QStringList roots;
    for (int i = 0; i < drives.size(); ++i)
        roots.append(makeDrive(drives.at(i), i));
    useDriveRoots(roots);

    // These earlier values (previous root, 12345 bytes, "/before/lumo") show whether the scan
    // replaced them.
    QTemporaryDir previous;
    os->setDeviceRoot(previous.path());
    os->totalBytes = 12345;
    deviceLumo->reset();
    deviceLumo->setSerialDir(QStringLiteral("/before/lumo"));

    QTEST(os->detectDevice(), "found");

    // candidateRoots must end with the configured roots, checked through their count and the last
    // path.
    QCOMPARE(os->candidateRoots.mid(os->candidateRoots.size() - roots.size()).size(), roots.size());
    QCOMPARE(os->candidateRoots.last().filePath(), roots.last());
    QCOMPARE(deviceLumo->rootPath, rootDrive < 0 ? QString() : roots.at(rootDrive));
    QCOMPARE(deviceLumo->serialDir.path(),
             serialDrive < 0 ? QStringLiteral("/before/lumo")
                             : roots.at(serialDrive) + QStringLiteral("/lumo"));
    // The value 12345 still being there shows the device root was not set again.
    if (deviceRootDrive < 0) {
        QCOMPARE(os->deviceRoot.path(), previous.path());
        QCOMPARE(os->totalBytes, qint64(12345));
    } else {
        QCOMPARE(os->deviceRoot.path(), roots.at(deviceRootDrive));
        // A real folder yields measured, non-zero figures.
        QVERIFY(os->totalBytes > 0);
    }
    QTEST(deviceLumo->iccid, "iccid");
    QTEST(deviceLumo->imei, "imei");
    this->drives = nullptr;
}

void TestOs::setDeviceRoot()
{
    QTemporaryDir drive;
    os->setDeviceRoot(drive.path());
    QCOMPARE(os->deviceRoot.path(), drive.path());
    QVERIFY(os->totalBytes > 0);
    // Expected ordering: available ≤ free ≤ total.
    QVERIFY(os->totalFreeBytes <= os->totalBytes);
    QVERIFY(os->availableBytes <= os->totalFreeBytes);

    // A path that does not exist zeroes all three figures.
    os->setDeviceRoot(drive.filePath(QStringLiteral("no/such/drive")));
    QCOMPARE(os->totalBytes, qint64(0));
    QCOMPARE(os->totalFreeBytes, qint64(0));
    QCOMPARE(os->availableBytes, qint64(0));
}

// A FIFO in place of the identity file would block the scan for good: it
// is not opened, and the drive counts as one whose file cannot be read.
void TestOs::identityFifoReadsAsAbsent()
{
    QTemporaryDir driveFolder;
    drives = &driveFolder;
    const QStringList roots { makeDrive(QStringLiteral("identity:IMEI=2"), 0),
                              makeDrive(QStringLiteral("lumo folder"), 1) };
    // Cleared once the drives exist, since driveFolder is local.
    drives = nullptr;
    const QString fifo = roots.at(1) + QStringLiteral("/lumo/lumo.vx");
    QVERIFY(makeFifo(fifo));
    useDriveRoots(roots);
    deviceLumo->reset();

    bool found = false;
    QVERIFY(returnsBesideFifo(fifo, [&] { found = os->detectDevice(); }));
    QVERIFY(found);
    QCOMPARE(deviceLumo->imei, QStringLiteral("2"));
    // Drive 1 stays the root even though its identity was not read; the IMEI comes from drive 0.
    QCOMPARE(deviceLumo->rootPath, roots.at(1));
    // The FIFO must be left in place, not replaced by a file.
    QVERIFY(isFifo(fifo));
}

void TestOs::loadSettings_data()
{
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("lastBuild");
    QTest::addColumn<QString>("lastDir");
    QTest::addColumn<QString>("lastName");
    QTest::addColumn<QString>("storedLastBuild");
    QTest::addColumn<bool>("buildKnown");

    // With no file, lastBuild is 0 but counts as known, and the last folder and name default to
    // the running application.
    QTest::newRow("first run") << QByteArray() << 0 << appDir << appName << "0" << true;
    // Stored values are read back; current_build 12 in the file is overwritten with the session's
    // 84.
    QTest::newRow("existing values")
        << QByteArray("[General]\nlast_build=90\nlast_application_dir=/opt/kestrane\n"
                      "last_application_name=KestraneLumoManager_90.exe\ncurrent_build=12\n")
        << 90 << "/opt/kestrane"
        << "KestraneLumoManager_90.exe"
        << "90" << true;
    // A last_build that is not an int gives 0 and unknown, yet its text stays in the file
    // unchanged; 2147483648 is one above the int maximum.
    QTest::newRow("build that is not a number")
        << QByteArray("[General]\nlast_build=abc\n") << 0 << appDir << appName << "abc" << false;
    QTest::newRow("build beyond an int") << QByteArray("[General]\nlast_build=2147483648\n") << 0
                                         << appDir << appName << "2147483648" << false;
    QTest::newRow("build with a fraction")
        << QByteArray("[General]\nlast_build=85.0\n") << 0 << appDir << appName << "85.0" << false;
    // Present but empty values stay empty instead of taking the application's folder and name.
    QTest::newRow("empty values are present values")
        << QByteArray("[General]\nlast_build=\nlast_application_dir=\nlast_application_name=\n")
        << 0 << ""
        << ""
        << "" << false;
}

void TestOs::loadSettings()
{
    QFETCH(QByteArray, before);
    const QString path = workDir.filePath(QStringLiteral("kxm.ini"));
    // Removed first, so a null before means no file at all.
    QFile::remove(path);
    if (!before.isNull())
        QVERIFY(writeFile(path, before));

    os->loadSettings();

    const QString appDir = QCoreApplication::applicationDirPath();
    const QString appName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QTEST(os->lastBuild, "lastBuild");
    QTEST(os->lastBuildKnown, "buildKnown");
    QTEST(os->lastApplicationDir, "lastDir");
    QTEST(os->lastApplicationName, "lastName");
    // The current application folder and name are taken whatever the file held.
    QCOMPARE(os->applicationDir, appDir);
    QCOMPARE(os->applicationName, appName);

    QSettings stored(path, QSettings::IniFormat);
    QTEST(stored.value(QStringLiteral("last_build")).toString(), "storedLastBuild");
    QCOMPARE(stored.value(QStringLiteral("current_build")).toString(), QStringLiteral("84"));
    QTEST(stored.value(QStringLiteral("last_application_dir")).toString(), "lastDir");
    QTEST(stored.value(QStringLiteral("last_application_name")).toString(), "lastName");
    QCOMPARE(stored.value(QStringLiteral("application_dir")).toString(), appDir);
    QCOMPARE(stored.value(QStringLiteral("application_name")).toString(), appName);
}

void TestOs::loadSettingsSurvivesBadFiles_data()
{
    QTest::addColumn<QByteArray>("before");
    QByteArray binary;
    // 100000 bytes from a fixed formula, so the row is the same on every run.
    for (int i = 0; i < 100000; ++i)
        binary.append(char(i * 7 + (i >> 5)));
    QTest::newRow("binary") << binary;
    QTest::newRow("truncated") << QByteArray("[General]\nlast_bui");
    QTest::newRow("not UTF-8") << QByteArray("[General]\nlast_application_name=\xe9\xff.exe\n");
    // 20 MiB of one letter, with no section header or line break.
    QTest::newRow("huge") << QByteArray(20 * 1024 * 1024, 'k');
}

void TestOs::loadSettingsSurvivesBadFiles()
{
    QFETCH(QByteArray, before);
    const QString path = workDir.filePath(QStringLiteral("kxm.ini"));
    QVERIFY(writeFile(path, before));
    os->loadSettings();
    QCOMPARE(os->applicationDir, QCoreApplication::applicationDirPath());
    // Beyond not failing, only the application folder and a non-negative build are required.
    QVERIFY(os->lastBuild >= 0);
}

// A FIFO in place of "kxm.ini" reads as absent and is left as it is.
void TestOs::settingsFifoReadsAsAbsent()
{
    const QString path = workDir.filePath(QStringLiteral("kxm.ini"));
    QFile::remove(path);
    QVERIFY(makeFifo(path));
    // Starting at 7 shows that loading the FIFO resets lastBuild to 0.
    os->lastBuild = 7;

    QVERIFY(returnsBesideFifo(path, [] { os->loadSettings(); }));
    QCOMPARE(os->lastBuild, 0);
    QCOMPARE(os->lastApplicationDir, QCoreApplication::applicationDirPath());
    QCOMPARE(os->applicationName, QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // Nor does the record of a manager taking over write into it.
    QVERIFY(returnsBesideFifo(path, [] { os->recordRunningManager(90); }));
    // The record updates lastBuild in memory even though the file is not written.
    QCOMPARE(os->lastBuild, 90);
    QVERIFY(isFifo(path));
    // Removing the FIFO lets later tests create kxm.ini normally.
    QVERIFY(QFile::remove(path));
}

void TestOs::servicesFifoReadsAsAbsent()
{
    QTemporaryDir other;
    const QString path = other.filePath(QStringLiteral("services.ini"));
    QVERIFY(makeFifo(path));
    QVERIFY(returnsBesideFifo(path, [&] { ServiceSettings::load(other.path()); }));
    // With no readable file, the expected defaults are this host, no drive roots and 60 seconds.
    QCOMPARE(ServiceSettings::current().webServiceHost, QStringLiteral("ws.kestrane.example"));
    QVERIFY(ServiceSettings::current().driveRoots.isEmpty());
    QCOMPARE(ServiceSettings::current().transferTimeoutSeconds, 60);
    QVERIFY(isFifo(path));
    // Restores the work folder's settings for later tests.
    ServiceSettings::load(workDir.path());
}

void TestOs::sleepMsProcessesNoEvents()
{
    bool ran = false;
    // A zero-delay timer is queued and can only run when events are processed.
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    QElapsedTimer waited;
    waited.start();
    sleepMs(20);
    // The callers count on the full wait; only its lower bound is certain.
    QVERIFY2(waited.nsecsElapsed() >= 20 * 1000 * 1000,
             qPrintable(QString::number(waited.nsecsElapsed())));
    // Zero and negative waits must return at once.
    sleepMs(0);
    sleepMs(-5);
    // Still false after the sleeps, so sleepMs processed no events; QTRY_VERIFY then spins the
    // event loop until it runs.
    QVERIFY(!ran);
    QTRY_VERIFY(ran);
}

void TestOs::serviceTexts_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");

    QTest::newRow("comma") << QByteArray("portal_token_text=texte,fixe") << "texte,fixe";
    QTest::newRow("comma and blank")
        << QByteArray("portal_token_text=texte, fixe") << "texte, fixe";
    QTest::newRow("semicolon") << QByteArray("portal_token_text=texte;fixe") << "texte;fixe";
    // Blanks around the key and value are dropped; those inside are kept.
    QTest::newRow("blanks around")
        << QByteArray("portal_token_text =  texte fixe  ") << "texte fixe";
    QTest::newRow("quoted, as QSettings writes a comma")
        << QByteArray("portal_token_text=\"texte,fixe\"") << "texte,fixe";
    QTest::newRow("quoted, with escapes")
        << QByteArray("portal_token_text=\"a\\\"b\\\\c\"") << "a\"b\\c";
    // Quotes that do not enclose the whole value are kept as written.
    QTest::newRow("quotes inside") << QByteArray("portal_token_text=\"a\",\"b\"") << "\"a\",\"b\"";
    QTest::newRow("backslash") << QByteArray("portal_token_text=C:\\dev") << "C:\\dev";
    QTest::newRow("empty") << QByteArray("portal_token_text=") << "";
    QTest::newRow("absent") << QByteArray("other=1") << "";
    // Only General counts, and lines before any section header belong to it.
    QTest::newRow("in another section") << QByteArray("[Other]\nportal_token_text=x") << "";
    QTest::newRow("in General") << QByteArray("[Other]\nx=1\n[General]\nportal_token_text=a,b")
                                << "a,b";
    // CRLF endings are accepted, and the last line with the key wins.
    QTest::newRow("a later line wins")
        << QByteArray("portal_token_text=a\r\nportal_token_text=b,c\r\n") << "b,c";
    // A line starting with ";" is a comment.
    QTest::newRow("comment") << QByteArray(";portal_token_text=x") << "";
}

// A text is the whole text of its line: QSettings would read "texte,fixe"
// as a list and give an empty text.
void TestOs::serviceTexts()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    QTemporaryDir folder;
    // The other keys hold commas and semicolons too, to check that they are also read whole and
    // that drive_roots is still split into a list.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("services.ini")),
                      "service_password=mot,de;passe\ndrive_roots=/a,/b\n"
                      "web_service_host=127.0.0.1:8089\ntransfer_timeout_seconds=5\n"
                          + line + "\n"));
    ServiceSettings::load(folder.path());
    const ServiceSettings &settings = ServiceSettings::current();
    QCOMPARE(settings.portalTokenText, text);
    QCOMPARE(settings.servicePassword, QStringLiteral("mot,de;passe"));
    QCOMPARE(settings.driveRoots, QStringList({ QStringLiteral("/a"), QStringLiteral("/b") }));
    QCOMPARE(settings.webServiceHost, QStringLiteral("127.0.0.1:8089"));
    QCOMPARE(settings.namespaceHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(settings.transferTimeoutSeconds, 5);
    ServiceSettings::load(workDir.path());
}

void TestOs::transferTimeoutSetting_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("seconds");
    QTest::newRow("absent") << QVariant() << 60;
    QTest::newRow("given") << QVariant(QStringLiteral("5")) << 5;
    // Zero, negative and non-numeric values all fall back to 60.
    QTest::newRow("0 would turn it off") << QVariant(QStringLiteral("0")) << 60;
    QTest::newRow("negative") << QVariant(QStringLiteral("-3")) << 60;
    QTest::newRow("not a number") << QVariant(QStringLiteral("soon")) << 60;
}

void TestOs::transferTimeoutSetting()
{
    QFETCH(QVariant, value);
    QFETCH(int, seconds);
    {
        QSettings services(workDir.filePath(QStringLiteral("services.ini")), QSettings::IniFormat);
        services.setValue(QStringLiteral("transfer_timeout_seconds"), value);
        // A null value removes the key instead of writing an empty one.
        if (value.isNull())
            services.remove(QStringLiteral("transfer_timeout_seconds"));
    }
    ServiceSettings::load(workDir.path());
    QCOMPARE(ServiceSettings::current().transferTimeoutSeconds, seconds);
    // Milliseconds are seconds × 1000, e.g. 5 gives 5000.
    QCOMPARE(ServiceSettings::current().transferTimeoutMs(), seconds * 1000);
}

KESTRANE_TEST_MAIN(QCoreApplication, TestOs)
#include "tst_os.moc"
