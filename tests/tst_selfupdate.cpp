// The manager's replacement by a newer version of itself: the name of the
// newer manager's download, and the hand-over from the earlier executable
// recorded in "kxm.ini".

#include <QDir>
#include <QSettings>
#include <QTest>

#include "DeviceTestSupport.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/Resource.h"

using namespace testsupport;

namespace {
// Debug lines of the removal of the earlier executable, one per failed try.
int failedRemovals = 0;
QtMessageHandler previousHandler = nullptr;

void countFailedRemovals(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("cannot remove")))
        ++failedRemovals;
    if (previousHandler)
        previousHandler(type, context, text);
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}
} // namespace

class TestSelfUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void installerFileName_data();
    void installerFileName();
    void prepareKxmInstall_data();
    void prepareKxmInstall();

private:
    QTemporaryDir *application = nullptr;
    QTemporaryDir *work = nullptr;
    QString startFolder;
};

void TestSelfUpdate::initTestCase()
{
    previousHandler = qInstallMessageHandler(countFailedRemovals);
    kxmResource = new Resource(QStringLiteral("kxm"));
    os = new Os;
    startFolder = QDir::currentPath();
}

void TestSelfUpdate::init()
{
    application = new QTemporaryDir;
    work = new QTemporaryDir;
    QVERIFY(application->isValid() && work->isValid());
    useWorkDirectory(work->path());
    // Every try fails at once in the tests; the count is what matters.
    kxmResource->kxmRemovalPauseMs = 1;
    failedRemovals = 0;
}

void TestSelfUpdate::cleanup()
{
    QDir::setCurrent(startFolder);
    delete application;
    delete work;
}

void TestSelfUpdate::installerFileName_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<QString>("local");

    QTest::newRow("exe") << "manager.exe"
                         << "manager_85.exe";
    QTest::newRow("dmg") << "manager.dmg"
                         << "manager_85.dmg";
    QTest::newRow("neither") << "manager.zip"
                             << "manager.zip_85";
    QTest::newRow("bare") << "KestraneLumoManager"
                          << "KestraneLumoManager_85";
    QTest::newRow("up to the first exe") << "a.exe.exe"
                                         << "a_85.exe";
    QTest::newRow("exe before dmg") << "b.dmg.exe"
                                    << "b.dmg_85.exe";
    QTest::newRow("exe is case-sensitive") << "c.EXE"
                                           << "c.EXE_85";
    QTest::newRow("placeholder in the name") << "d%1.exe"
                                             << "d%1_85.exe";
}

void TestSelfUpdate::installerFileName()
{
    QFETCH(QString, serverName);
    QFETCH(QString, local);
    QCOMPARE(Resource::installerFileName(serverName, 85), local);
}

void TestSelfUpdate::prepareKxmInstall_data()
{
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<int>("runningBuild");
    QTest::addColumn<int>("lastBuild");
    QTest::addColumn<QString>("runningName");
    QTest::addColumn<QString>("lastName");
    QTest::addColumn<bool>("lastFolderExists");
    // Files of the application's folder, each holding its own name; a name
    // ending in "/" is a folder with a file in it, which cannot be removed.
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("download");
    QTest::addColumn<QStringList>("after");
    // The file that must now hold the running program's bytes.
    QTest::addColumn<QString>("copiedAs");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<int>("removalFailures");

    const QString running = QStringLiteral("manager_85.exe");
    const QString earlier = QStringLiteral("manager.exe");

    QTest::newRow("started by an earlier manager")
        << "manager.exe" << 85 << 84 << running << earlier << true
        << QStringList { earlier, running } << "manager_86.exe" << QStringList { earlier, running }
        << earlier << true << 0;
    QTest::newRow("earlier executable already gone")
        << "manager.exe" << 85 << 84 << running << earlier << true << QStringList { running }
        << "manager_86.exe" << QStringList { earlier, running } << earlier << true << 0;
    QTest::newRow("older than the one recorded")
        << "manager.exe" << 84 << 85 << running << earlier << true
        << QStringList { earlier, running } << "manager_86.exe" << QStringList { earlier, running }
        << QString() << false << 0;
    QTest::newRow("no digit after the underscore and one character")
        << "manager.exe" << 85 << 84 << "manager_8.exe" << earlier << true
        << QStringList { earlier, "manager_8.exe" } << "manager_86.exe"
        << QStringList { "manager_8.exe" } << QString() << true << 0;
    QTest::newRow("two digits after the underscore")
        << "manager.exe" << 85 << 84 << "manager_12.exe" << earlier << true
        << QStringList { earlier, "manager_12.exe" } << "manager_86.exe"
        << QStringList { earlier, "manager_12.exe" } << earlier << true << 0;
    QTest::newRow("a letter, then a digit")
        << "manager.exe" << 85 << 84 << "tool_x1.exe" << earlier << true
        << QStringList { earlier, "tool_x1.exe" } << "manager_86.exe"
        << QStringList { earlier, "tool_x1.exe" } << earlier << true << 0;
    QTest::newRow("same name as recorded")
        << "manager.exe" << 85 << 85 << earlier << earlier << true << QStringList { earlier }
        << "manager_86.exe" << QStringList { earlier } << QString() << true << 0;
    QTest::newRow("first run, nothing recorded")
        << "manager.exe" << 85 << 0 << earlier << earlier << true << QStringList { earlier }
        << "manager_86.exe" << QStringList { earlier } << QString() << true << 0;
    QTest::newRow("earlier executable still in use")
        << "manager.exe" << 85 << 84 << running << earlier << true
        << QStringList { earlier + "/", running } << "manager_86.exe"
        << QStringList { earlier, running } << QString() << true << Resource::kxmRemovalAttempts;
    QTest::newRow("recorded folder gone")
        << "manager.exe" << 85 << 84 << running << earlier << false
        << QStringList { earlier, running } << "manager_86.exe" << QStringList { earlier, running }
        << QString() << true << 0;
    QTest::newRow("server name that is not a plain file name")
        << "../manager.exe" << 85 << 85 << earlier << earlier << true << QStringList { earlier }
        << QString() << QStringList { earlier } << QString() << true << 0;
}

void TestSelfUpdate::prepareKxmInstall()
{
    QFETCH(QString, serverName);
    QFETCH(int, runningBuild);
    QFETCH(int, lastBuild);
    QFETCH(QString, runningName);
    QFETCH(QString, lastName);
    QFETCH(bool, lastFolderExists);
    QFETCH(QStringList, present);
    QFETCH(QString, download);
    QFETCH(QStringList, after);
    QFETCH(QString, copiedAs);
    QFETCH(bool, recorded);
    QFETCH(int, removalFailures);

    const QString folder = application->path();
    for (const QString &name : present) {
        if (name.endsWith(QLatin1Char('/')))
            QVERIFY(writeFile(folder + QLatin1Char('/') + name + QStringLiteral("in-use"), "x"));
        else
            QVERIFY(writeFile(folder + QLatin1Char('/') + name, name.toUtf8()));
    }
    session.buildNumber = runningBuild;
    os->applicationDir = folder;
    os->applicationName = runningName;
    os->lastBuild = lastBuild;
    os->lastApplicationDir = lastFolderExists ? folder : folder + QStringLiteral("/gone");
    os->lastApplicationName = lastName;
    kxmResource->fileName = serverName;
    kxmResource->buildNumber = 86;
    // Where relative names would land if the recorded folder were not
    // entered first.
    QDir::setCurrent(folder);

    kxmResource->prepareKxmInstall();

    QCOMPARE(kxmResource->downloadFile.fileName(),
             download.isEmpty() ? QString() : folder + QLatin1Char('/') + download);
    QCOMPARE(entriesOf(folder), after);
    if (!copiedAs.isEmpty())
        QCOMPARE(readFile(folder + QLatin1Char('/') + copiedAs), runningName.toUtf8());
    else if (after.contains(lastName) && !present.contains(lastName + QLatin1Char('/')))
        QCOMPARE(readFile(folder + QLatin1Char('/') + lastName), lastName.toUtf8());
    QCOMPARE(failedRemovals, removalFailures);

    QSettings settings(work->path() + QStringLiteral("/kxm.ini"), QSettings::IniFormat);
    QCOMPARE(settings.contains(QStringLiteral("last_build")), recorded);
    if (recorded) {
        QCOMPARE(settings.value(QStringLiteral("last_build")).toInt(), runningBuild);
        QCOMPARE(settings.value(QStringLiteral("last_application_dir")).toString(), folder);
        QCOMPARE(settings.value(QStringLiteral("last_application_name")).toString(), runningName);
        // Recorded here too: a second description of the manager finds the
        // hand-over done and removes nothing.
        QCOMPARE(os->lastApplicationName, runningName);
    }
}

KESTRANE_TEST_MAIN(TestSelfUpdate)

#include "tst_selfupdate.moc"
