// The manager's replacement by a newer version of itself: the name of the
// newer manager's download, and the hand-over from the earlier executable
// recorded in "kxm.ini".

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include "device/Os.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/ProcessObjects.h"
#include "downloads/Resource.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestMain.h"
#include "tests/support/TmpfsMount.h"

using namespace testsupport;

namespace {
// Warnings written while the hand-over runs.
int warnings = 0;
// The handler that was installed before countWarnings; each message is passed on to it, so
// warnings still reach the test log while being counted.
QtMessageHandler previousHandler = nullptr;

// Only QtWarningMsg raises the count, so debug, info, critical and fatal messages leave a row's
// "warns" result unchanged.
void countWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg)
        ++warnings;
    if (previousHandler)
        previousHandler(type, context, text);
}

// Every entry below the folder, by its path from there, in order.
QStringList entriesOf(const QString &folder)
{
    QStringList entries;
    // Hidden and System are included so that dot files and special entries also show up.
    // Subdirectories makes a folder and its contents appear as separate entries, for example "old"
    // and "old/manager.exe".
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(QDir(folder).relativeFilePath(it.next()));
    // Sorting makes the comparison with a row's "after" list independent of the order in which the
    // iterator walks the folder.
    entries.sort();
    return entries;
}

// A manager's executable that holds its own name.
bool writeExecutable(const QString &path)
{
    // Because the file holds its own name, reading any file later shows whose bytes it has. For
    // example, ".../manager.exe" holds "manager.exe". ExeOwner is added so the test can check that
    // a copy keeps the owner's execute bit.
    return writeFile(path, QFileInfo(path).fileName().toUtf8())
        && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

// The application's folder as a row lists it: each file holds its own name;
// "name/" is a folder with a file in it, "name->target" a link to target.
bool makeEntry(const QString &folder, const QString &entry)
{
    const QString path = folder + QLatin1Char('/');
    // A folder entry such as "manager.exe/" becomes "manager.exe/in-use" holding "x", so the name
    // exists as a non-empty folder.
    if (entry.endsWith(QLatin1Char('/')))
        return writeFile(path + entry + QStringLiteral("in-use"), "x");
    const qsizetype arrow = entry.indexOf(QLatin1String("->"));
    // The arrow must come after at least one character, so an entry starting with "->" is made as
    // a plain executable. The target is passed as written, so "manager.exe->manager_85.exe" makes
    // a link beside its target.
    if (arrow > 0)
        return QFile::link(entry.mid(arrow + 2), path + entry.left(arrow));
    return writeExecutable(path + entry);
}

// Gives the entry's name in the folder: "manager.exe->manager_85.exe" yields "manager.exe", while
// "old/" keeps its slash.
QString entryName(const QString &entry)
{
    const qsizetype arrow = entry.indexOf(QLatin1String("->"));
    return arrow > 0 ? entry.left(arrow) : entry;
}

// Writes the ini text by hand, with values unescaped, so build strings such as "8.5e1" or "+90"
// land in the file exactly as the row gives them.
bool writeRecord(const QString &path, const QString &build, const QString &folder,
                 const QString &name)
{
    QByteArray text("[General]\n");
    // A null build leaves out the key entirely, while an empty one writes "last_build=" with no
    // value; the rows test both cases.
    if (!build.isNull())
        text += "last_build=" + build.toUtf8() + "\n";
    text += "last_application_dir=" + folder.toUtf8() + "\nlast_application_name=" + name.toUtf8()
        + "\n";
    return writeFile(path, text);
}
} // namespace

// Tests how the manager names the newer manager's download, and how the manager's executable hands
// over from the one recorded in kxm.ini, all driven by data rows.
class TestSelfUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once: it installs the warning counter and the pause hook shared by all rows.
    void initTestCase();
    // Runs before each row, giving it fresh folders and an empty pause list.
    void init();
    // Runs after each row, including skipped ones, to undo the mount and remove the folders.
    void cleanup();

    void installerFileName_data();
    void installerFileName();
    void prepareKxmInstall_data();
    void prepareKxmInstall();

private:
    // Returns false when the mount or an entry cannot be made; the test then skips the row instead
    // of failing it.
    bool stage(const QString &staging, const QString &folder, const QStringList &present);

    // The recorded application folder, and the only one that may be mounted as tmpfs.
    QTemporaryDir *application = nullptr;
    // Holds the running manager in the rows where it lies in another folder than the recorded one.
    QTemporaryDir *elsewhere = nullptr;
    // The data directory, where kxm.ini is written for each row.
    QTemporaryDir *work = nullptr;
    // The current folder at start; the test enters the running folder, and cleanup returns here.
    QString startFolder;
    TmpfsMount mount;
    // The milliseconds passed to each pause, in order, compared with a row's "pauses" column.
    QList<int> pauses;
    // Run at each pause, with the count of pauses so far.
    std::function<void(int)> atPause;
};

void TestSelfUpdate::initTestCase()
{
    // Keeps the earlier handler so countWarnings can chain to it.
    previousHandler = qInstallMessageHandler(countWarnings);
    createObjectsBelowWebServices(dataDirectory);
    startFolder = QDir::currentPath();
    // The pauses are counted, not waited.
    kxmResource->sleepFunction = [this](int milliseconds) {
        pauses.append(milliseconds);
        if (atPause)
            atPause(pauses.size());
    };
}

void TestSelfUpdate::init()
{
    // New temporary folders per row keep files, links and records from leaking between rows.
    application = new QTemporaryDir;
    elsewhere = new QTemporaryDir;
    work = new QTemporaryDir;
    QVERIFY(application->isValid() && elsewhere->isValid() && work->isValid());
    // Pointing the data directory at this row's work folder makes kxm.ini a fresh file for each
    // row.
    dataDirectory = work->path();
    pauses.clear();
    // Cleared so that a remount hook set by an earlier row cannot fire in this one.
    atPause = nullptr;
}

void TestSelfUpdate::cleanup()
{
    // Out of the folder first: a mount that is some process's current
    // folder cannot be unmounted.
    QDir::setCurrent(startFolder);
    // Unmounting comes before the folders are deleted. Otherwise the removal would act on the
    // tmpfs, which may be read-only, rather than on the temporary folder beneath it.
    mount.unmount();
    delete application;
    delete elsewhere;
    delete work;
}

// The application's folder on a tmpfs of its own where the row asks for it:
// "full" once its files are written, "read-only", or read-only until the
// second pause between tries, as a file in use is released.
bool TestSelfUpdate::stage(const QString &staging, const QString &folder,
                           const QStringList &present)
{
    // An empty staging mounts nothing, and the entries go into the plain temporary folder. 256k
    // keeps the tmpfs small enough for fillUp to fill quickly.
    if (!staging.isEmpty() && !mount.mount(folder, QStringLiteral("256k")))
        return false;
    // The entries are written before any remount, since a read-only mount would refuse them.
    for (const QString &entry : present) {
        if (!makeEntry(folder, entry))
            return false;
    }
    // fillUp leaves a file named "filler", which is why the "folder full" row lists it among the
    // entries left afterwards.
    if (staging == QLatin1String("full"))
        return fillUp(folder + QStringLiteral("/filler"));
    // The folder is made writable again at the second pause, so the next try succeeds. The row
    // therefore expects exactly two pauses, { 1000, 1000 }, and no warning.
    if (staging == QLatin1String("released at the second pause"))
        atPause = [this](int count) {
            if (count == 2)
                mount.remount(QStringLiteral("rw"));
        };
    // The delayed-release staging also starts read-only, so that its first tries fail.
    if (staging.startsWith(QLatin1String("read-only"))
        || staging == QLatin1String("released at the second pause"))
        return mount.remount(QStringLiteral("ro"));
    return true;
}

// The rows show the build going before the first ".exe", or else before ".dmg", or else appended
// with an underscore. "a.exe.exe" becomes "a_85.exe", ".exe" is checked before ".dmg", the match
// is case-sensitive, and "%1" is kept literally.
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
    // Every row uses build 85, so that number appears in each expected name.
    QCOMPARE(Resource::installerFileName(serverName, 85), local);
}

void TestSelfUpdate::prepareKxmInstall_data()
{
    QTest::addColumn<QString>("serverName");
    // Stored as the session's build number, the build of the manager that is running.
    QTest::addColumn<int>("runningBuild");
    // "last_build" as "kxm.ini" holds it; null: absent.
    QTest::addColumn<QString>("recordedBuild");
    QTest::addColumn<QString>("runningName");
    // The running manager lies in another folder than the recorded one.
    QTest::addColumn<bool>("runningElsewhere");
    // last_application_name as written in kxm.ini; it may hold a path, "..", or the name of a link
    // or a folder.
    QTest::addColumn<QString>("lastName");
    // When false, the record names "gone" inside the application folder, which does not exist.
    QTest::addColumn<bool>("lastFolderExists");
    // The entries of the recorded folder (see makeEntry).
    QTest::addColumn<QStringList>("present");
    // How that folder is staged (see stage).
    QTest::addColumn<QString>("staging");
    // The download's file name expected in the running folder. When empty, downloadFile must have
    // no file name.
    QTest::addColumn<QString>("download");
    // The sorted entries expected in the application folder after the call, as entriesOf returns
    // them.
    QTest::addColumn<QStringList>("after");
    // The file that must now hold the running program's bytes.
    QTest::addColumn<QString>("copiedAs");
    // True when kxm.ini must now name the running manager and its build. False when the record
    // must keep what it held.
    QTest::addColumn<bool>("recorded");
    // The pauses asked for between tries, in milliseconds.
    QTest::addColumn<QList<int>>("pauses");
    // Whether at least one Qt warning is expected during the call.
    QTest::addColumn<bool>("warns");

    const QString running = QStringLiteral("manager_85.exe");
    const QString earlier = QStringLiteral("manager.exe");
    const QString installed = QStringLiteral("KestraneLumoManager");
    const QString copy = QStringLiteral("KestraneLumoManager-copie");
    const QList<int> none;
    // Four one-second pauses: the removal is tried again after each pause, then abandoned.
    const QList<int> fourPauses { 1000, 1000, 1000, 1000 };

    // Build 85 runs as manager_85.exe after 84 was recorded. The earlier executable's name now
    // holds the running bytes, and manager_86.exe is the download.
    QTest::newRow("started by an earlier manager")
        << "manager.exe" << 85 << "84" << running << false << earlier << true
        << QStringList { earlier, running } << ""
        << "manager_86.exe" << QStringList { earlier, running } << earlier << true << none << false;
    // Even without the earlier file, the copy is made under its recorded name.
    QTest::newRow("earlier executable already gone")
        << "manager.exe" << 85 << "84" << running << false << earlier << true
        << QStringList { running } << ""
        << "manager_86.exe" << QStringList { earlier, running } << earlier << true << none << false;
    QTest::newRow("started by an earlier manager in another folder")
        << "manager.exe" << 85 << "84" << running << true << earlier << true
        << QStringList { earlier } << ""
        << "manager_86.exe" << QStringList { earlier } << earlier << true << none << false;
    // A running build lower than the recorded one changes nothing, not even the record.
    QTest::newRow("older than the one recorded")
        << "manager.exe" << 84 << "85" << running << false << earlier << true
        << QStringList { earlier, running } << ""
        << "manager_86.exe" << QStringList { earlier, running } << QString() << false << none
        << false;
    // With the running file named "manager_8.exe", the earlier executable is removed instead of
    // replaced, and no copy is checked. Compare the next two rows, where the copy is made.
    QTest::newRow("no digit after the underscore and one character")
        << "manager.exe" << 85 << "84"
        << "manager_8.exe" << false << earlier << true << QStringList { earlier, "manager_8.exe" }
        << ""
        << "manager_86.exe" << QStringList { "manager_8.exe" } << QString() << true << none
        << false;
    QTest::newRow("two digits after the underscore")
        << "manager.exe" << 85 << "84"
        << "manager_12.exe" << false << earlier << true << QStringList { earlier, "manager_12.exe" }
        << ""
        << "manager_86.exe" << QStringList { earlier, "manager_12.exe" } << earlier << true << none
        << false;
    QTest::newRow("a letter, then a digit")
        << "manager.exe" << 85 << "84"
        << "tool_x1.exe" << false << earlier << true << QStringList { earlier, "tool_x1.exe" } << ""
        << "manager_86.exe" << QStringList { earlier, "tool_x1.exe" } << earlier << true << none
        << false;
    QTest::newRow("same name as recorded")
        << "manager.exe" << 85 << "85" << earlier << false << earlier << true
        << QStringList { earlier } << ""
        << "manager_86.exe" << QStringList { earlier } << QString() << true << none << false;
    QTest::newRow("first run, no build recorded")
        << "manager.exe" << 85 << QString() << earlier << false << earlier << true
        << QStringList { earlier } << ""
        << "manager_86.exe" << QStringList { earlier } << QString() << true << none << false;
    // The entries stay as they were, but the record moves to the running manager, with a warning.
    QTest::newRow("recorded folder gone")
        << "manager.exe" << 85 << "84" << running << false << earlier << false
        << QStringList { earlier, running } << ""
        << "manager_86.exe" << QStringList { earlier, running } << QString() << true << none
        << true;
    // A server name that is a path gives no download name, yet the record is still rewritten.
    QTest::newRow("server name that is not a plain file name")
        << "../manager.exe" << 85 << "85" << earlier << false << earlier << true
        << QStringList { earlier } << "" << QString() << QStringList { earlier } << QString()
        << true << none << false;
    QTest::newRow("server name \"..\"")
        << ".." << 85 << "85" << earlier << false << earlier << true << QStringList { earlier }
        << "" << QString() << QStringList { earlier } << QString() << true << none << false;

    // A folder too full for the copy keeps the earlier manager.
    QTest::newRow("folder full") << "manager.exe" << 85 << "84" << running << false << earlier
                                 << true << QStringList { earlier, running } << "full"
                                 << "manager_86.exe" << QStringList { "filler", earlier, running }
                                 << QString() << true << none << true;
    QTest::newRow("read-only folder, copy to be made")
        << "manager.exe" << 85 << "84" << running << false << earlier << true
        << QStringList { earlier, running } << "read-only"
        << "manager_86.exe" << QStringList { earlier, running } << QString() << true << none
        << true;
    // The removal is tried again, a second apart, while it fails.
    QTest::newRow("earlier executable cannot be removed")
        << "manager.exe" << 85 << "84"
        << "manager_8.exe" << false << earlier << true << QStringList { earlier, "manager_8.exe" }
        << "read-only"
        << "manager_86.exe" << QStringList { earlier, "manager_8.exe" } << QString() << true
        << fourPauses << true;
    QTest::newRow("earlier executable released after two pauses")
        << "manager.exe" << 85 << "84"
        << "manager_8.exe" << false << earlier << true << QStringList { earlier, "manager_8.exe" }
        << "released at the second pause"
        << "manager_86.exe" << QStringList { "manager_8.exe" } << QString() << true
        << QList<int> { 1000, 1000 } << false;

    // A manager of the same build under another name is a copy, not a
    // successor.
    QTest::newRow("copy under another name")
        << "manager.exe" << 84 << "84" << copy << false << installed << true
        << QStringList { installed, copy } << ""
        << "manager_86.exe" << QStringList { installed, copy } << QString() << true << none
        << false;
    QTest::newRow("copy under another name, in another folder")
        << "manager.exe" << 84 << "84" << copy << true << installed << true
        << QStringList { installed } << ""
        << "manager_86.exe" << QStringList { installed } << QString() << true << none << false;
    QTest::newRow("copy under a downloaded manager's name")
        << "manager.exe" << 84 << "84"
        << "KestraneLumoManager_84" << false << installed << true
        << QStringList { installed, "KestraneLumoManager_84" } << ""
        << "manager_86.exe" << QStringList { installed, "KestraneLumoManager_84" } << QString()
        << true << none << false;

    // A build that is not a plain decimal number in range is unknown: the
    // recorded manager may be the newer one. The running one is recorded.
    for (const char *odd : { "85.0", "8.5e1", "abc", "", "2147483648", "-1", "+90" }) {
        QTest::newRow(qPrintable(QStringLiteral("last_build \"%1\"").arg(QLatin1String(odd))))
            << "manager.exe" << 84 << QString::fromLatin1(odd) << installed << false
            << "KestraneLumoManager_90" << true
            << QStringList { "KestraneLumoManager_90", installed } << ""
            << "manager_86.exe" << QStringList { installed, "KestraneLumoManager_90" } << QString()
            << true << none << false;
    }

    // Only the earlier manager's executable is removed or replaced.
    QTest::newRow("recorded path naming the running file")
        << "manager.exe" << 85 << "84" << installed << false << "./KestraneLumoManager" << true
        << QStringList { installed } << ""
        << "manager_86.exe" << QStringList { installed } << QString() << true << none << true;
    QTest::newRow("recorded name \"..\"")
        << "manager.exe" << 85 << "84" << running << false << ".." << true
        << QStringList { running } << ""
        << "manager_86.exe" << QStringList { running } << QString() << true << none << true;
    // The link is neither replaced nor removed, and reading through it still gives the running
    // file's bytes. That is why the check loop expects runningName's bytes for links.
    QTest::newRow("recorded name linking to the running file")
        << "manager.exe" << 85 << "84" << running << false << earlier << true
        << QStringList { running, earlier + "->" + running } << ""
        << "manager_86.exe" << QStringList { earlier, running } << QString() << true << none
        << true;
    QTest::newRow("recorded name with a folder in it")
        << "manager.exe" << 85 << "84"
        << "manager_8.exe" << false << "old/manager.exe" << true
        << QStringList { "old/manager.exe", "manager_8.exe" } << ""
        << "manager_86.exe" << QStringList { "manager_8.exe", "old", "old/manager.exe" }
        << QString() << true << none << true;
    // A folder under the earlier manager's name is left with its contents, and the call warns.
    QTest::newRow("recorded name of a folder")
        << "manager.exe" << 85 << "84"
        << "manager_8.exe" << false << earlier << true
        << QStringList { earlier + "/", "manager_8.exe" } << ""
        << "manager_86.exe" << QStringList { earlier, earlier + "/in-use", "manager_8.exe" }
        << QString() << true << none << true;
}

void TestSelfUpdate::prepareKxmInstall()
{
    QFETCH(QString, serverName);
    QFETCH(int, runningBuild);
    QFETCH(QString, recordedBuild);
    QFETCH(QString, runningName);
    QFETCH(bool, runningElsewhere);
    QFETCH(QString, lastName);
    QFETCH(bool, lastFolderExists);
    QFETCH(QStringList, present);
    QFETCH(QString, staging);
    QFETCH(QString, download);
    QFETCH(QStringList, after);
    QFETCH(QString, copiedAs);
    QFETCH(bool, recorded);
    QFETCH(QList<int>, pauses);
    QFETCH(bool, warns);

    const QString folder = application->path();
    const QString runningDir = runningElsewhere ? elsewhere->path() : folder;
    // The running copy in another folder is written before stage, since that folder is never
    // mounted.
    if (runningElsewhere)
        QVERIFY(writeExecutable(runningDir + QLatin1Char('/') + runningName));
    // A failure of stage, whether of the mount or of an entry, skips the row.
    if (!stage(staging, folder, present))
        QSKIP("needs a tmpfs mount (root)");
    const QString record = work->path() + QStringLiteral("/kxm.ini");
    const QString lastDir = lastFolderExists ? folder : folder + QStringLiteral("/gone");
    // The record is written before loadSettings, and applicationDir and applicationName are set
    // after it, so the running location is the one the row chooses.
    QVERIFY(writeRecord(record, recordedBuild, lastDir, lastName));
    session.buildNumber = runningBuild;
    os->loadSettings();
    os->applicationDir = runningDir;
    os->applicationName = runningName;
    kxmResource->fileName = serverName;
    // With build 86, "manager.exe" gives the download name "manager_86.exe" expected by most rows.
    kxmResource->buildNumber = 86;
    // Where relative names would land if the recorded folder were not
    // entered first.
    QDir::setCurrent(runningDir);
    // Reset just before the call, so warnings raised during setup are not counted.
    warnings = 0;

    kxmResource->prepareKxmInstall();

    QCOMPARE(kxmResource->downloadFile.fileName(),
             download.isEmpty() ? QString() : runningDir + QLatin1Char('/') + download);
    QCOMPARE(entriesOf(folder), after);
    if (!copiedAs.isEmpty()) {
        const QString copied = folder + QLatin1Char('/') + copiedAs;
        // The copy holds the running manager's own name, which is what writeExecutable put into
        // it.
        QCOMPARE(readFile(copied), runningName.toUtf8());
        // The copy can be started.
        QVERIFY(QFileInfo(copied).permissions() & QFile::ExeOwner);
    }
    // Every other file that is left keeps its bytes.
    for (const QString &entry : present) {
        const QString name = entryName(entry);
        // Only files that remain and are not the copy are checked. Folders are skipped, and a name
        // like "old/manager.exe" is compared with "manager.exe", the content writeExecutable gave
        // it.
        if (name != copiedAs && !entry.endsWith(QLatin1Char('/')) && after.contains(name))
            QCOMPARE(readFile(folder + QLatin1Char('/') + name),
                     entry.contains(QLatin1String("->")) ? runningName.toUtf8()
                                                         : QFileInfo(name).fileName().toUtf8());
    }
    if (runningElsewhere)
        QCOMPARE(readFile(runningDir + QLatin1Char('/') + runningName), runningName.toUtf8());
    // this-> picks the member list, since the fetched column of the same name shadows it.
    QCOMPARE(this->pauses, pauses);
    QCOMPARE(warnings > 0, warns);

    // Reading kxm.ini back from disk after the call shows what was actually written.
    QSettings settings(record, QSettings::IniFormat);
    if (recorded) {
        QCOMPARE(settings.value(QStringLiteral("last_build")).toInt(), runningBuild);
        QCOMPARE(settings.value(QStringLiteral("last_application_dir")).toString(), runningDir);
        QCOMPARE(settings.value(QStringLiteral("last_application_name")).toString(), runningName);
        // Recorded here too: a second description of the manager finds the
        // hand-over done and removes nothing.
        QCOMPARE(os->lastApplicationName, runningName);
        QVERIFY(os->lastBuildKnown);
    } else {
        // When the record is not rewritten, the row's original build and name must still be there.
        QCOMPARE(settings.value(QStringLiteral("last_build")).toString(), recordedBuild);
        QCOMPARE(settings.value(QStringLiteral("last_application_name")).toString(), lastName);
    }
}

KESTRANE_TEST_MAIN(QCoreApplication, TestSelfUpdate)

#include "tst_selfupdate.moc"
