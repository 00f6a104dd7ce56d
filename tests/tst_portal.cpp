// The buttons that act outside the update steps, through the real window
// and the stand-in services on loopback: the portal pages, the points of
// interest, the saved certificate, and the start of a newer manager.

#include <QApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "app/DeviceManager.h"
#include "app/PortalLinks.h"
#include "app/Startup.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/FileNames.h"
#include "device/MessagesManager.h"
#include "device/PoisAdmin.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "standin/StandinPortal.h"
#include "tests/support/TestData.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TmpfsMount.h"
#include "tests/support/WindowTestSupport.h"
#include "tests/support/WorkflowStandin.h"
#include "webservice/AdminServer.h"

namespace {

using testsupport::EntryKind;
using testsupport::makeEntry;
using windowtest::loopLines;

// The scenario file that readScenario loads and server.start runs in initTestCase. Its answers
// decide the account and device values the tests expect.
const QString scenarioName = QStringLiteral("portal.json");

// Written to services.ini as portal_token_text and passed to StandinPortal::token, so the
// application and the server build tokens from the same text.
const char *const fixedText = "texte-fixe";
// Given to deviceLumo->certificateFileName and created under dataDirectory by openCertificate. The
// saved-certificate message must name it.
const char *const certificateName = "KESTRANE-veldrin-certificat-1234.pdf";

// Hex MD5 of bytes, set as kxmResource->md5. When it equals md5Of of the downloaded file the
// manager may start; any other value refuses it, as launchRefused shows.
QByteArray md5Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

// Gives an empty array when the file cannot be opened, so a missing file reads like an empty one.
// Tests that must tell the two apart also check QFile::exists.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when every byte was written, and Truncate replaces what the file held. QFile creates
// no folders, so nested names are written with testsupport::writeFile, or after mkpath as in
// detectDeviceWithPoints.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(bytes) == bytes.size();
}

using Files = QMap<QString, QByteArray>;

// The scenario's other device, put at the drive of the one detected, with
// its own two points and an earlier backup of 20 lines.
Files neighboursDevice()
{
    // IMEI 101 and backup lines with FIX_SEC 101 to 120. After a swap, verifyAfterPoiFault
    // compares this whole map with the drive to show nothing was written to the neighbour, and it
    // checks that the new detection read IMEI 101.
    QByteArray earlier;
    for (int i = 1; i <= 20; ++i)
        earlier
            += "TYPE=POI;FIX_SEC=" + QByteArray::number(100 + i) + ";RNAME=Avant;TRANSFER=true\n";
    return { { QStringLiteral("lumo/lumo.vx"), "ICCID=9101,IMEI=101;BUILD=12000\n" },
             { QStringLiteral("poi.vx"),
               "TYPE=POI,FIX_SEC=21,RNAME=Voisin A\n"
               "TYPE=POI,FIX_SEC=22,RNAME=Voisin B\n" },
             { QStringLiteral("poi.bkp"), earlier } };
}

// The owner's files on the computer, that a link on the device may name.
Files ownersFiles()
{
    // Rebuilt under ownersFolder by stagePoiFault for every row. verifyAfterPoiFault requires
    // these exact bytes afterwards, so a write through a link on the device would show.
    return { { QStringLiteral("notes.txt"), "mes notes\n" },
             { QStringLiteral("dossier/lettre.txt"), "ma lettre\n" } };
}

// Both texts are compared verbatim with the text of l_messages, including the final line end of
// deviceLostText.
const QString deviceLostText = QStringLiteral(
    "L'appareil est devenu innaccessible.\nVeuillez vérifier votre connexion et relancer la "
    "détection.\n");
const QString backupRefusedText = QStringLiteral(
    "L'appareil ne peut pas recevoir la sauvegarde des points d'intérêt : il est plein ou "
    "protégé en écriture.\nAucun point d'intérêt n'a été transféré.");

// The line that names a folder in the way of a file to write.
QString folderInTheWay(const QString &path)
{
    return QStringLiteral("Un dossier de l'appareil porte le nom du fichier à écrire, supprimez-le "
                          "ou renommez-le :\n%1\n")
        .arg(path);
}

// Removes what stands at path, a folder with its files; a link, not what
// it names.
bool removeEntry(const QString &path)
{
    const QFileInfo entry(path);
    if (!entry.isSymLink() && !entry.exists())
        return true;
    return isPlainFolder(path) ? QDir(path).removeRecursively() : QFile::remove(path);
}

// The text colours that rows expect on l_messages: orange with a notice, red with a failure, black
// with deviceLostText.
const QColor orange(255, 127, 0);
const QColor red(255, 0, 0);
const QColor black(0, 0, 0);

// The stand-in's newer manager: started, it leaves "<its path>.started".
QByteArray fakeManager()
{
    static const QByteArray bytes = readFile(QStringLiteral(KESTRANE_FAKE_MANAGER));
    return bytes;
}

} // namespace

// The test slots share one running application: initTestCase starts the server and the workflow
// once, and session, the window and the device folder carry over from test to test. init clears
// only the recorded calls, the opened pages and the loop lines, and it restores the page handlers.
class TestPortal : public QObject
{
    Q_OBJECT
public:
    explicit TestPortal(const testsupport::TemporaryHome &folders);

public Q_SLOTS:
    // Registered through QDesktopServices as the handler for http, https and file, so a page the
    // application opens is recorded here rather than shown.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void portalToken_data();
    void portalToken();
    void linkToSite_data();
    void linkToSite();
    void accountPageOfTheDetectedOwner();
    void linkToAccountPages();
    void firmwareNewsPage();
    void pageThatCannotBeOpenedChangesNothing();

    void poisTransfer_data();
    void poisTransfer();
    void poisTransferToADeviceThatRefusesTheBackup_data();
    void poisTransferToADeviceThatRefusesTheBackup();
    void clearPoiFile_data();
    void clearPoiFile();

    void openCertificate_data();
    void openCertificate();
    void downloadReader();

    void downloadKxmStartsTheManagersDownload();
    void launchRefused_data();
    void launchRefused();
    // Last: once the manager has asked to leave its event loop, no event
    // loop of this process runs any more.
    void launchVerifiedManager();

private:
    // Finds a widget of the window by its object name through windowtest::formWidget.
    template<class T> T *widget(const char *name) const { return windowtest::formWidget<T>(name); }
    QLabel *label(const char *name) const { return widget<QLabel>(name); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }

    bool settled() const;
    void detectDeviceWithPoints(const QByteArray &points);
    // devicePath is also written as drive_roots in services.ini.
    QString onDevice(const QString &name) const { return devicePath + QLatin1Char('/') + name; }
    QString ownersFolder() const { return homePath + QStringLiteral("/owner"); }
    void stagePoiFault(const QString &fault);
    void replaceDevice(const Files &files);
    void verifyAfterPoiFault(const QString &fault);
    // The desktop refuses every page: its handler names no slot.
    void refusePages();
    void acceptPages();
    // The same host and port that initTestCase writes as web_service_host, so the pages the
    // application builds point at server.
    QString portal() const { return QStringLiteral("http://") + server.hostAndPort(); }
    QString internalPortalPage(int userId, const QString &password) const;
    static int statusOf(const QUrl &page);
    QList<WorkflowStandin::Call> callsOf(const QString &method) const;
    void prepareDownloadedManager(const QByteArray &bytes, const QByteArray &digest);
    void runStep(int phase, int step);

    QString homePath;
    QString devicePath;
    // The folder where prepareDownloadedManager writes the downloaded manager.
    QString managerFolder;
    WorkflowStandin server;
    QList<QUrl> openedUrls;
};

TestPortal::TestPortal(const testsupport::TemporaryHome &folders)
    : homePath(folders.home())
    , devicePath(folders.device())
    , managerFolder(folders.home() + QStringLiteral("/application"))
{
}

void TestPortal::initTestCase()
{
    windowtest::catchLoopLines();
    QString error;
    // The server starts first because its host and port go into services.ini, which is complete
    // before Startup runs.
    QVERIFY2(server.start(testsupport::readScenario(scenarioName), homePath, &error),
             qPrintable(error));

    QVERIFY(QDir(homePath).mkpath(QStringLiteral("kestrane")));
    QVERIFY(QDir().mkpath(managerFolder));
    QFile settings(homePath + QStringLiteral("/kestrane/services.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("web_service_host=" + server.hostAndPort().toUtf8() + "\n");
    settings.write("drive_roots=" + devicePath.toUtf8() + "\n");
    settings.write(QByteArray("portal_token_text=") + fixedText + "\n");
    settings.write("news_page_address=" + portal().toUtf8() + "/news/\n");
    settings.write("pdf_reader_page_address=http://reader.example/get/\n");
    settings.close();

    // The launch tests need the program's bytes.
    QVERIFY(!fakeManager().isEmpty());
    // The handlers are set before the workflow starts, so a page opened at startup is recorded
    // too.
    acceptPages();
    QVERIFY(Startup::enterWorkDirectory());
    Startup::createProcessObjects();
    Startup::startWorkflow(qApp);
    // Waits for the workflow to go idle before the first test.
    QTRY_VERIFY(settled());
}

void TestPortal::init()
{
    // A previous test may have left refusePages in effect.
    acceptPages();
    server.clear();
    openedUrls.clear();
    loopLines.clear();
}

void TestPortal::cleanupTestCase()
{
    // Removes the handlers so that QDesktopServices keeps no pointer to this object once it is
    // gone.
    for (const char *scheme : { "http", "https", "file" })
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void TestPortal::acceptPages()
{
    for (const char *scheme : { "http", "https", "file" })
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openUrl");
}

void TestPortal::refusePages()
{
    for (const char *scheme : { "http", "https", "file" })
        QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "noSuchSlot");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("noSuchSlot")));
}

bool TestPortal::settled() const
{
    return windowtest::workflowSettled();
}

// The page as the stand-in portal admits it, with its own rule for the token.
QString TestPortal::internalPortalPage(int userId, const QString &password) const
{
    // Built with StandinPortal::token rather than PortalLinks::portalToken, so the application's
    // link is checked against the server's own rule. Today's date is used because the application
    // builds its token for today.
    const QString token
        = StandinPortal::token(QDate::currentDate(), userId, password, QLatin1String(fixedText));
    return portal()
        + QStringLiteral("/people/wa/r/internal_portal?Arg=%1&Arg=%2&Arg=1").arg(userId).arg(token);
}

// The HTTP status with which the stand-in answers the page.
int TestPortal::statusOf(const QUrl &page)
{
    // The reply is destroyed before network, which is declared first. qWaitFor waits up to its
    // default five seconds, and 0 is returned when no answer comes by then.
    QNetworkAccessManager network;
    const std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(page)));
    if (!QTest::qWaitFor([&reply] { return reply->isFinished(); }))
        return 0;
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

QList<WorkflowStandin::Call> TestPortal::callsOf(const QString &method) const
{
    // Keeps the calls in the order server recorded them.
    QList<WorkflowStandin::Call> found;
    for (const WorkflowStandin::Call &call : server.calls()) {
        if (call.method == method)
            found.append(call);
    }
    return found;
}

// The registered device of the scenario, its points file holding the given
// lines.
void TestPortal::detectDeviceWithPoints(const QByteArray &points)
{
    // The identity written here, IMEI 100, is the one verifyAfterPoiFault later sees replaced by
    // the neighbour's 101.
    QVERIFY(QDir(devicePath).mkpath(QStringLiteral("lumo")));
    QVERIFY(writeFile(devicePath + QStringLiteral("/lumo/lumo.vx"),
                      "ICCID=9100,IMEI=100;BUILD=12000\n"));
    QVERIFY(writeFile(devicePath + QStringLiteral("/poi.vx"), points));
    // The device folder is shared by all tests, so a backup left by an earlier one is removed
    // before detection.
    QVERIFY(removeEntry(devicePath + QStringLiteral("/poi.bkp")));
    // The button is enabled by hand so that a detection can start whatever step the previous test
    // left.
    button("b_lancerDetection")->setEnabled(true);
    button("b_lancerDetection")->click();
    QTRY_VERIFY(settled());
    QCOMPARE(session.step, int(AwaitDevicePage));
    QVERIFY(button("b_transferPois")->isEnabled());
    QVERIFY(button("b_clearPoiFile")->isEnabled());
    // The checks that follow count only the calls made after detection.
    server.clear();
}

// What stands at the device once it was detected with its points: another
// device in its place, no device, or something other than a file at the
// backup's place.
void TestPortal::stagePoiFault(const QString &fault)
{
    // The owner's folder is rebuilt for every row, even one with no fault, because
    // verifyAfterPoiFault compares it whole.
    QDir(ownersFolder()).removeRecursively();
    const Files owners = ownersFiles();
    for (auto file = owners.cbegin(); file != owners.cend(); ++file)
        QVERIFY(
            testsupport::writeFile(ownersFolder() + QLatin1Char('/') + file.key(), file.value()));
    const QString backup = onDevice(QStringLiteral("poi.bkp"));
    if (fault == QLatin1String("points file removed")) {
        QVERIFY(QFile::remove(onDevice(QStringLiteral("poi.vx"))));
    } else if (fault == QLatin1String("another device")) {
        replaceDevice(neighboursDevice());
    } else if (fault == QLatin1String("another device once the points are read")) {
        // The points are read into poisAdmin before the swap, so the transfer starts with points
        // in hand while the drive already holds another device. poisTransfer expects none of them
        // to be sent.
        QVERIFY(poisAdmin->loadPois() > 0);
        replaceDevice(neighboursDevice());
    } else if (fault == QLatin1String("device gone")) {
        replaceDevice(Files());
    } else if (fault == QLatin1String("backup a link")) {
        QVERIFY(makeEntry(backup, EntryKind::Link, ownersFolder() + QStringLiteral("/notes.txt")));
    } else if (fault == QLatin1String("backup a link to a folder")) {
        QVERIFY(makeEntry(backup, EntryKind::Link, ownersFolder() + QStringLiteral("/dossier")));
    } else if (fault == QLatin1String("backup a FIFO")) {
        QVERIFY(makeEntry(backup, EntryKind::Fifo));
    } else if (fault == QLatin1String("backup a folder")) {
        // The write makes "poi.bkp" a folder holding photo.jpg, and the warning about that folder
        // is expected.
        QVERIFY(testsupport::writeFile(backup + QStringLiteral("/photo.jpg"), "photo"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot .*poi")));
    }
}

// The device's folder as another card leaves it, or as no card does.
void TestPortal::replaceDevice(const Files &files)
{
    // Hidden and system entries are included so that nothing of the earlier device stays.
    // removeEntry deletes links themselves, not what they name.
    const QFileInfoList entries
        = QDir(devicePath)
              .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries)
        QVERIFY(removeEntry(entry.filePath()));
    for (auto file = files.cbegin(); file != files.cend(); ++file)
        QVERIFY(testsupport::writeFile(onDevice(file.key()), file.value()));
}

// Nothing was written through the link, nor to a device other than the one
// detected; the owner was sent back to the detection, which found what
// now stands at the drive.
void TestPortal::verifyAfterPoiFault(const QString &fault)
{
    // Checked for every row, including rows with no fault.
    QCOMPARE(testsupport::filesUnder(ownersFolder()), ownersFiles());
    const QString backup = onDevice(QStringLiteral("poi.bkp"));
    if (fault.startsWith(QLatin1String("another device"))) {
        QTRY_VERIFY(settled());
        // The neighbour's files, compared whole, show nothing was written to them, and the IMEI
        // shows that detection ran again and found the neighbour.
        QCOMPARE(testsupport::filesUnder(devicePath), neighboursDevice());
        QCOMPARE(deviceLumo->imei, QStringLiteral("101"));
        QCOMPARE(session.step, int(AwaitDevicePage));
        QVERIFY(button("b_transferPois")->isEnabled());
        QVERIFY(button("b_clearPoiFile")->isEnabled());
        // The words stay in view through the detection.
        QCOMPARE(label("l_messages")->text(), deviceLostText);
    } else if (fault == QLatin1String("device gone")) {
        QTRY_VERIFY(settled());
        // With the device gone, the drive stays empty and the workflow waits for a device, with
        // both point buttons off.
        QVERIFY(
            QDir(devicePath)
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QCOMPARE(session.step, int(AwaitNoDevice));
        QVERIFY(!button("b_transferPois")->isEnabled());
        QVERIFY(!button("b_clearPoiFile")->isEnabled());
        QCOMPARE(label("l_messages")->text(), deviceLostText);
    } else if (fault == QLatin1String("backup a folder")) {
        // The folder and its photo are left as they were.
        QVERIFY(isPlainFolder(backup));
        QCOMPARE(testsupport::filesUnder(backup),
                 (Files { { QStringLiteral("photo.jpg"), "photo" } }));
    } else if (fault.startsWith(QLatin1String("backup"))) {
        // A link or a FIFO at the backup's place has been replaced by a plain file.
        QVERIFY(isPlainFile(backup));
    }
}

void TestPortal::runStep(int phase, int step)
{
    // Moves the session straight to a step and runs the workflow from there, without any click.
    session.moveTo(phase, step);
    deviceManager->workflow->runWorkflow();
}

// ---- The portal ----

void TestPortal::portalToken_data()
{
    // Each row fixes its date, so the expected token is the same on every day.
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("userId");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("fixed");
    QTest::addColumn<QString>("token");

    // md5 of "2024-03-05|7|secret|texte-fixe", and so on.
    QTest::newRow("plain") << QDate(2024, 3, 5) << 7 << "secret"
                           << "texte-fixe"
                           << "daa3d60d2590e4dc3efa8655b375ca3d";
    QTest::newRow("accents as UTF-8") << QDate(2024, 12, 31) << 123456 << "sécurité"
                                      << "clé"
                                      << "f491672ee37a80c016f906c3f61e8e4c";
    QTest::newRow("no account yet") << QDate(2024, 1, 9) << 0 << ""
                                    << ""
                                    << "dffc8e58af696ce1b52ba7e951345182";
}

void TestPortal::portalToken()
{
    QFETCH(QDate, date);
    QFETCH(int, userId);
    QFETCH(QString, password);
    QFETCH(QString, fixed);
    QFETCH(QString, token);
    QCOMPARE(PortalLinks::portalToken(date, userId, password, fixed), token);
}

void TestPortal::linkToSite_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("accountPage");

    // The rows list which roles open the account page: 1, 2, 9 and 12 do, while 0, 3 and 19 get
    // the identification page.
    QTest::newRow("no account known yet") << 0 << false;
    QTest::newRow("role 1") << 1 << true;
    QTest::newRow("role 2") << 2 << true;
    QTest::newRow("role 3") << 3 << false;
    QTest::newRow("role 9") << 9 << true;
    QTest::newRow("role 12") << 12 << true;
    QTest::newRow("role 19") << 19 << false;
}

void TestPortal::linkToSite()
{
    QFETCH(int, role);
    QFETCH(bool, accountPage);

    session.personRole = role;
    session.userId = 8;
    session.password = QStringLiteral("sécurité");
    // Exactly one page is opened, and a status of 200 shows that the server accepts the
    // application's token.
    button("b_siteLink")->click();

    const QString expected = accountPage ? internalPortalPage(8, session.password)
                                         : portal() + QStringLiteral("/portail/identification.php");
    QCOMPARE(openedUrls, QList<QUrl> { QUrl(expected) });
    QCOMPARE(statusOf(openedUrls.value(0)), 200);
}

// The account data come with the device's status: the link opens that
// owner's page, built anew with today's token.
void TestPortal::accountPageOfTheDetectedOwner()
{
    detectDeviceWithPoints("TYPE=POI,FIX_SEC=1,LAT=45.5,LON=4.8,RNAME=Rue\n");
    QCOMPARE(session.userId, 8);
    QCOMPARE(session.personRole, 12);
    button("b_siteLink")->click();
    QCOMPARE(openedUrls, QList<QUrl> { QUrl(internalPortalPage(8, QStringLiteral("sécurité"))) });
    QCOMPARE(statusOf(openedUrls.value(0)), 200);
}

void TestPortal::linkToAccountPages()
{
    session.userId = 8;
    session.password = QStringLiteral("sécurité");
    // invokeMethod with no argument checks that linkToAccount can be called through the
    // meta-object without one. Together with linkToAccount(2) just below, exactly one page ends up
    // opened.
    QVERIFY(QMetaObject::invokeMethod(deviceManager->portalLinks, "linkToAccount"));
    deviceManager->portalLinks->linkToAccount(2);
    const QString token
        = StandinPortal::token(QDate::currentDate(), 8, session.password, QLatin1String(fixedText));
    QCOMPARE(openedUrls,
             QList<QUrl> { QUrl(portal() + QStringLiteral("/people/wa/r/kestrane_main?Arg=8&Arg=")
                                + token + QStringLiteral("&Arg=1")) });
    QCOMPARE(statusOf(openedUrls.value(0)), 200);
}

void TestPortal::firmwareNewsPage()
{
    button("b_firmwareUpdates")->click();
    // The news page is news_page_address from services.ini as written, with no token.
    QCOMPARE(openedUrls, QList<QUrl> { QUrl(portal() + QStringLiteral("/news/")) });
}

void TestPortal::pageThatCannotBeOpenedChangesNothing()
{
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    // "avant" is the message that must still be shown after both refusals.
    deviceManager->displayMessage(QStringLiteral("avant"), MessageNotice);
    session.personRole = 12;
    refusePages();
    button("b_siteLink")->click();
    refusePages();
    button("b_firmwareUpdates")->click();
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDevicePage));
    QCOMPARE(label("l_messages")->text(), QStringLiteral("avant"));
    QVERIFY(button("b_siteLink")->isEnabled());
}

// ---- Points of interest ----

void TestPortal::poisTransfer_data()
{
    // captions holds the RNAME of each point sent. backup is the expected "poi.bkp", or null to
    // skip the file checks, and offered tells whether the transfer button is enabled again
    // afterwards.
    QTest::addColumn<QByteArray>("points");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("captions");
    QTest::addColumn<QByteArray>("backup");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("offered");

    // A TRK line among three points gets no tag and is not sent, so three requests go out.
    const QByteArray three("TYPE=POI,FIX_SEC=11,LAT=45.5,LON=4.8,RNAME=Rue A\n"
                           "TYPE=TRK,FIX_SEC=12\n"
                           "TYPE=POI,FIX_SEC=13,RNAME=Rue B\n"
                           "TYPE=POI,FIX_SEC=14,RNAME=Rue C\n");
    const QByteArray threeTagged("TYPE=POI;FIX_SEC=11;LAT=45.5;LON=4.8;RNAME=Rue A;TRANSFER=true\n"
                                 "TYPE=TRK;FIX_SEC=12\n"
                                 "TYPE=POI;FIX_SEC=13;RNAME=Rue B;TRANSFER=true\n"
                                 "TYPE=POI;FIX_SEC=14;RNAME=Rue C;TRANSFER=true\n");
    const QStringList threeCaptions { "Rue A", "Rue B", "Rue C" };
    const QString sent = QStringLiteral(
        "3 points d'intérêt ont été correctement transférés,\n vous pouvez accéder à votre "
        "compte sur notre site pour visualiser et gérer vos points d'intérêt");
    const QByteArray one("TYPE=POI,FIX_SEC=11,RNAME=Rue A\n");
    QTest::newRow("three points") << three << QString() << threeCaptions << threeTagged << sent
                                  << orange << false;
    QTest::newRow("no point") << QByteArray("TYPE=TRK,FIX_SEC=12\n") << QString() << QStringList()
                              << QByteArray("TYPE=TRK;FIX_SEC=12\n")
                              << "Aucun point d'intérêt' n'a été trouvé pour le transfer" << orange
                              << false;
    // With another device, its own "poi.vx" makes the new detection offer the transfer again; with
    // the device gone, nothing is offered.
    QTest::newRow("another device at the drive") << one << "another device" << QStringList()
                                                 << QByteArray() << deviceLostText << black << true;
    QTest::newRow("another device once the points are read")
        << one << "another device once the points are read" << QStringList() << QByteArray()
        << deviceLostText << black << true;
    QTest::newRow("device gone") << one << "device gone" << QStringList() << QByteArray()
                                 << deviceLostText << black << false;
    QTest::newRow("backup a link")
        << three << "backup a link" << threeCaptions << threeTagged << sent << orange << false;
    QTest::newRow("backup a link to a folder")
        << three << "backup a link to a folder" << threeCaptions << threeTagged << sent << orange
        << false;
    QTest::newRow("backup a FIFO")
        << three << "backup a FIFO" << threeCaptions << threeTagged << sent << orange << false;
    // A folder at the backup's place: nothing is sent, the message is red, and the transfer stays
    // on offer for another try.
    QTest::newRow("backup a folder") << one << "backup a folder" << QStringList() << QByteArray()
                                     << folderInTheWay(onDevice(QStringLiteral("poi.bkp")))
            + QStringLiteral("Aucun point d'intérêt n'a été transféré.")
                                     << red << true;
}

void TestPortal::poisTransfer()
{
    QFETCH(QByteArray, points);
    QFETCH(QString, fault);
    QFETCH(QStringList, captions);
    QFETCH(QByteArray, backup);
    QFETCH(QString, message);
    QFETCH(QColor, colour);
    QFETCH(bool, offered);

    detectDeviceWithPoints(points);
    stagePoiFault(fault);
    button("b_transferPois")->click();

    // Shown once the requests are posted, before any reply.
    const bool lost = message == deviceLostText;
    // Right after the click, soapRequests holds one posted request per point. Rows that lose the
    // device are left out of this count.
    if (!lost)
        QCOMPARE(adminServer->soapRequests, int(captions.size()));
    QCOMPARE(label("l_messages")->text(), message);
    QCOMPARE(label("l_messages")->alignment(), lost ? Qt::AlignHCenter : Qt::AlignLeft);
    QCOMPARE(label("l_messages")->palette().color(QPalette::WindowText), colour);
    QCOMPARE(button("b_transferPois")->isEnabled(), offered);
    QCOMPARE(poiFileSeen, offered);
    // Waits until every request has been answered.
    QTRY_COMPARE(adminServer->soapRequests, 0);
    QStringList sent;
    for (const WorkflowStandin::Call &call : callsOf(QStringLiteral("SendOnePoi"))) {
        sent.append(call.arguments.value(QStringLiteral("caption")));
        // Under the id of the device detected, whose points they are.
        QCOMPARE(call.arguments.value(QStringLiteral("device_id")), QStringLiteral("10"));
    }
    QCOMPARE(sent, captions);
    // Apart from the SendOnePoi calls, the server saw no call.
    if (!lost)
        QCOMPARE(server.calls().size(), captions.size());
    if (!backup.isNull()) {
        QCOMPARE(readFile(onDevice(QStringLiteral("poi.bkp"))), backup);
        // The points file keeps its commas, since only the backup is rewritten with tags.
        QCOMPARE(readFile(onDevice(QStringLiteral("poi.vx"))), points);
    }
    verifyAfterPoiFault(fault);

    // One transfer per detection: the workflow does not offer it again.
    runStep(PhaseAwaitUser, AwaitDevicePage);
    QCOMPARE(button("b_transferPois")->isEnabled(), offered);
}

void TestPortal::poisTransferToADeviceThatRefusesTheBackup_data()
{
    QTest::addColumn<bool>("protectedDevice");
    QTest::newRow("full") << false;
    QTest::newRow("write-protected") << true;
}

// The backup records the points as transferred: to a device that cannot
// take it nothing is sent, and both files stay as they were. Once it can,
// the same button sends them.
void TestPortal::poisTransferToADeviceThatRefusesTheBackup()
{
    QFETCH(bool, protectedDevice);
    testsupport::TmpfsMount mount;
    // The mount is made before detection, so the device is detected on the 64 KiB tmpfs itself.
    if (!mount.mount(devicePath, QStringLiteral("64k")))
        QSKIP("needs a tmpfs mount (root)");
    const QByteArray points("TYPE=POI,FIX_SEC=11,RNAME=Rue A\nTYPE=POI,FIX_SEC=13,RNAME=Rue B\n");
    const QByteArray earlier("TYPE=POI;FIX_SEC=1;RNAME=Rue Z;TRANSFER=true\n");
    detectDeviceWithPoints(points);
    const QString pointsPath = devicePath + QStringLiteral("/poi.vx");
    const QString backupPath = devicePath + QStringLiteral("/poi.bkp");
    const QString filler = devicePath + QStringLiteral("/filler");
    // The earlier backup is written after detection, because detectDeviceWithPoints removes any
    // "poi.bkp".
    QVERIFY(writeFile(backupPath, earlier));
    if (protectedDevice)
        QVERIFY(mount.remount(QStringLiteral("ro")));
    else
        QVERIFY(testsupport::fillUp(filler));

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^cannot write .*poi\\.bkp")));
    button("b_transferPois")->click();

    // Nothing is sent, both files stay as they were, and the button stays enabled so the transfer
    // can be tried again.
    QCOMPARE(label("l_messages")->text(), backupRefusedText);
    QCOMPARE(label("l_messages")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QCOMPARE(adminServer->soapRequests, 0);
    QCOMPARE(readFile(pointsPath), points);
    QCOMPARE(readFile(backupPath), earlier);
    QVERIFY(button("b_transferPois")->isEnabled());

    if (protectedDevice)
        QVERIFY(mount.remount(QStringLiteral("rw")));
    else
        QVERIFY(QFile::remove(filler));
    button("b_transferPois")->click();
    // With room again, the same click posts two requests at once. The new backup then replaces the
    // earlier one whole, so the "Rue Z" line is gone.
    QCOMPARE(adminServer->soapRequests, 2);
    QTRY_COMPARE(adminServer->soapRequests, 0);
    QCOMPARE(callsOf(QStringLiteral("SendOnePoi")).size(), 2);
    QCOMPARE(readFile(backupPath),
             QByteArray("TYPE=POI;FIX_SEC=11;RNAME=Rue A;TRANSFER=true\n"
                        "TYPE=POI;FIX_SEC=13;RNAME=Rue B;TRANSFER=true\n"));
}

void TestPortal::clearPoiFile_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");

    // The answer given to the confirmation through PortalLinks::setNextClearAnswer; Erase is the
    // answer that goes on to clear.
    const int erase = int(PortalLinks::ClearAnswer::Erase);
    const QString untouched = QStringLiteral("avant");
    const QString cleared = QStringLiteral(
        "Le fichier des points d'intérêt a été correctement effacé.\nIl sera recréé "
        "automatiquement lorsque vous signalerez un nouveau point d'intérêt\nUne copie de "
        "sécurité a été effectuées sous le nom de poi.bkp.\n");
    const QString refused = QStringLiteral(
        "Impossible d'effacer le fichier des points d'intéret.\nVérifiez que le fichier n'est "
        "pas protégé en écriture ni ouvert par une autre application\n");
    // Abandon, closing the box, Return and Escape all leave the message "avant" and the files as
    // they were.
    QTest::newRow("abandon") << int(PortalLinks::ClearAnswer::Abandon) << QString() << untouched;
    QTest::newRow("box closed") << int(PortalLinks::ClearAnswer::CloseBox) << QString()
                                << untouched;
    QTest::newRow("Return") << int(PortalLinks::ClearAnswer::PressReturn) << QString() << untouched;
    QTest::newRow("Escape") << int(PortalLinks::ClearAnswer::PressEscape) << QString() << untouched;
    QTest::newRow("erase") << erase << QString() << cleared;
    // Once the points file is gone no backup can be made, so clearing fails with the refused
    // message.
    QTest::newRow("erase, file gone meanwhile") << erase << "points file removed" << refused;
    QTest::newRow("erase, another device at the drive")
        << erase << "another device" << deviceLostText;
    QTest::newRow("erase, device gone") << erase << "device gone" << deviceLostText;
    QTest::newRow("erase, backup a link") << erase << "backup a link" << cleared;
    QTest::newRow("erase, backup a link to a folder")
        << erase << "backup a link to a folder" << cleared;
    QTest::newRow("erase, backup a FIFO") << erase << "backup a FIFO" << cleared;
    QTest::newRow("erase, backup a folder")
        << erase << "backup a folder"
        << QStringLiteral("Impossible d'effacer le fichier des points d'intéret.\n")
            + folderInTheWay(onDevice(QStringLiteral("poi.bkp")));
}

void TestPortal::clearPoiFile()
{
    QFETCH(int, answer);
    QFETCH(QString, fault);
    QFETCH(QString, message);

    const QByteArray points("TYPE=POI,FIX_SEC=11,LAT=45.5,LON=4.8,RNAME=Rue A\n"
                            "TYPE=TRK,FIX_SEC=12\n");
    detectDeviceWithPoints(points);
    stagePoiFault(fault);
    const QString pointsPath = onDevice(QStringLiteral("poi.vx"));
    // An earlier message's second line, which must not trail under this one.
    messagesManager->comments = QStringLiteral("seconde ligne d'avant");
    deviceManager->displayMessage(QStringLiteral("avant"), MessageInfo);

    // Set before the click, so the confirmation it opens takes this answer.
    PortalLinks::setNextClearAnswer(PortalLinks::ClearAnswer(answer));
    button("b_clearPoiFile")->click();

    QCOMPARE(label("l_messages")->text(), message);
    // The kind of result is read from the first words of the expected message.
    const bool cleared = message.startsWith(QLatin1String("Le fichier"));
    const bool failing = message.startsWith(QLatin1String("Impossible"));
    if (message == deviceLostText) {
        QCOMPARE(label("l_messages")->palette().color(QPalette::WindowText), black);
    } else if (cleared) {
        // The copy holds the file as it was, byte for byte.
        QVERIFY(!QFile::exists(pointsPath));
        QCOMPARE(readFile(onDevice(QStringLiteral("poi.bkp"))), points);
        QCOMPARE(label("l_messages")->palette().color(QPalette::WindowText), orange);
    } else if (failing) {
        // A failure leaves "poi.vx" where it was, unless the row itself removed it.
        QCOMPARE(QFile::exists(pointsPath), fault != QLatin1String("points file removed"));
        if (fault == QLatin1String("backup a folder"))
            QCOMPARE(readFile(pointsPath), points);
        QCOMPARE(label("l_messages")->palette().color(QPalette::WindowText), red);
    } else {
        // Any answer but Erase leaves the points as they were and makes no backup;
        // detectDeviceWithPoints had removed the earlier one.
        QCOMPARE(readFile(pointsPath), points);
        QVERIFY(!QFile::exists(onDevice(QStringLiteral("poi.bkp"))));
    }
    if (message != deviceLostText) {
        // Both buttons go off only after a successful clearing.
        QCOMPARE(button("b_clearPoiFile")->isEnabled(), !cleared);
        QCOMPARE(button("b_transferPois")->isEnabled(), !cleared);
    }
    verifyAfterPoiFault(fault);
}

// ---- The certificate ----

void TestPortal::openCertificate_data()
{
    // opens tells whether the desktop accepts the page. With no file the handler is never reached,
    // so the value has no effect in that row.
    QTest::addColumn<bool>("filePresent");
    QTest::addColumn<bool>("opens");

    QTest::newRow("opened") << true << true;
    QTest::newRow("present, not opened") << true << false;
    QTest::newRow("no file") << false << true;
}

void TestPortal::openCertificate()
{
    QFETCH(bool, filePresent);
    QFETCH(bool, opens);

    deviceLumo->certificateFileName = QLatin1String(certificateName);
    // The certificate is looked for under dataDirectory by its file name.
    const QString path = dataDirectory + QLatin1Char('/') + QLatin1String(certificateName);
    // The removal may fail when no file is there; that case is the "no file" row.
    QFile::remove(path);
    if (filePresent)
        QVERIFY(writeFile(path, "%PDF-1.4\n"));
    if (!opens)
        refusePages();
    // The window is put on the certificate page with its button shown and the reader button
    // hidden, with the session at AwaitForm.
    widget<QStackedWidget>("pageWizard")->setCurrentWidget(widget<QWidget>("page_certificate"));
    button("b_openCertificate")->show();
    button("b_openCertificate")->setEnabled(true);
    button("b_downloadReader")->hide();
    deviceManager->displayMessage(QStringLiteral("avant"), MessageNotice);
    session.moveTo(PhaseAwaitUser, AwaitForm);

    button("b_openCertificate")->click();

    const QString message = label("l_messages")->text();
    if (filePresent && opens) {
        // The file is opened as a local-file URL, and the loop line shows the workflow ran once
        // more, moving to the device page.
        QCOMPARE(openedUrls, QList<QUrl> { QUrl::fromLocalFile(path) });
        QVERIFY(loopLines.contains(
            QStringLiteral("Loop for phase 5 step 900 pendingRequest 0 soaprequests 0")));
        QCOMPARE(session.step, int(AwaitDevicePage));
        QVERIFY(button("b_openCertificate")->isHidden());
        QCOMPARE(widget<QStackedWidget>("pageWizard")->currentWidget(),
                 widget<QWidget>("page_device"));
        // The saved-certificate message stays in view.
        QVERIFY2(message.startsWith(QStringLiteral("Votre certificat a été établi")),
                 qPrintable(message));
        QVERIFY(message.contains(QLatin1String(certificateName)));
        QVERIFY(button("b_downloadReader")->isHidden());
    } else if (filePresent) {
        // The reader download is offered instead, and the earlier message stays.
        QCOMPARE(session.step, int(AwaitDevicePage));
        QVERIFY(!button("b_downloadReader")->isHidden());
        QVERIFY(button("b_downloadReader")->isEnabled());
        QCOMPARE(message, QStringLiteral("avant"));
    } else {
        // No page is opened and no workflow loop runs: the step stays at AwaitForm and a red error
        // is shown.
        QVERIFY(openedUrls.isEmpty());
        QVERIFY(loopLines.isEmpty());
        QCOMPARE(session.phase, int(PhaseAwaitUser));
        QCOMPARE(session.step, int(AwaitForm));
        QCOMPARE(message,
                 QStringLiteral("Une erreur est survenue, impossible d'ouvrir le fichier du "
                                "certificat.\nVeuillez prendre contact avec le support au 0 899 "
                                "555 010\n"));
        QCOMPARE(label("l_messages")->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QVERIFY(button("b_downloadReader")->isHidden());
    }
}

void TestPortal::downloadReader()
{
    // The button is shown and enabled by hand, as openCertificate leaves it when the certificate
    // could not be opened.
    button("b_downloadReader")->show();
    button("b_downloadReader")->setEnabled(true);
    session.moveTo(PhaseAwaitUser, AwaitDevicePage);
    button("b_downloadReader")->click();
    // The page is pdf_reader_page_address from services.ini, and the button is hidden and disabled
    // once used.
    QCOMPARE(openedUrls, QList<QUrl> { QUrl(QStringLiteral("http://reader.example/get/")) });
    QVERIFY(button("b_downloadReader")->isHidden());
    QVERIFY(!button("b_downloadReader")->isEnabled());
    QCOMPARE(session.step, int(AwaitDevicePage));
}

// ---- The newer manager ----

void TestPortal::downloadKxmStartsTheManagersDownload()
{
    session.moveTo(PhaseAwaitUser, AwaitNewManager);
    button("b_nouvelleVersion")->show();
    button("b_nouvelleVersion")->setEnabled(true);
    button("b_nouvelleVersion")->click();
    // The click makes kxmResource the current download and runs the workflow. Waiting until it
    // settles keeps its requests from running into the next test.
    QCOMPARE(downloadManager->currentResource, kxmResource);
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 3 step 100 pendingRequest 0 soaprequests 0")));
    QTRY_VERIFY(settled());
}

// What the download engine would leave: the file it wrote, with the
// server's digest.
void TestPortal::prepareDownloadedManager(const QByteArray &bytes, const QByteArray &digest)
{
    // The earlier file and its ".started" marker are removed first, so a marker left from another
    // run cannot pass launchVerifiedManager.
    const QString path = managerFolder + QStringLiteral("/KestraneLumoManager_85");
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".started"));
    // Null bytes leave no file, for the "download missing" row.
    if (!bytes.isNull()) {
        QVERIFY(writeFile(path, bytes));
        // Owner read and write only, so an execute bit afterwards can come only from the launch
        // step.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    kxmResource->downloadFile.setFileName(path);
    kxmResource->md5 = digest;
    kxmResource->transferState = 2;
    // Enabled here so launchRefused can see the step turn it off.
    button("b_nouvelleVersion")->show();
    button("b_nouvelleVersion")->setEnabled(true);
}

void TestPortal::launchRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("digest");
    QTest::addColumn<bool>("executable");

    // Four refusals: a digest that does not match, no digest, no file, and a matching file that
    // cannot run.
    QTest::newRow("digest differs") << fakeManager() << md5Of("another program") << false;
    QTest::newRow("no digest from the server") << fakeManager() << QByteArray() << false;
    QTest::newRow("download missing") << QByteArray() << md5Of(fakeManager()) << false;
    // Verified, made executable, and still no program the system can run.
    QTest::newRow("not a program") << QByteArray("plain text\n") << md5Of("plain text\n") << true;
}

void TestPortal::launchRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, digest);
    QFETCH(bool, executable);

    prepareDownloadedManager(bytes, digest);
    // The exact debug line "new kxm not launched" must be logged.
    QTest::ignoreMessage(QtDebugMsg, "new kxm not launched");
    runStep(PhaseUpdate, UpdateLaunchManager);

    QVERIFY(!button("b_nouvelleVersion")->isEnabled());
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDevicePage));
    // The step sends the owner back to the device page, with quit available.
    QVERIFY(button("b_quitter")->isEnabled());
    // Only a file that passed its check is made executable: nothing could
    // have started the others.
    const QFile::Permissions permissions = QFile::permissions(kxmResource->downloadFile.fileName());
    QCOMPARE(bool(permissions & QFileDevice::ExeOwner), executable);
}

void TestPortal::launchVerifiedManager()
{
    prepareDownloadedManager(fakeManager(), md5Of(fakeManager()));
    const QString path = kxmResource->downloadFile.fileName();

    QEventLoop loop;
    // The step is queued to run inside loop.exec, so when the manager starts and asks to leave the
    // event loop, this loop returns 0.
    QTimer::singleShot(0, deviceManager, [this] { runStep(PhaseUpdate, UpdateLaunchManager); });
    // A manager that is not started leaves this loop running; end it then.
    QTimer::singleShot(20000, &loop, [&loop] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);

    // The program writes "<path>.started" when it runs, and by then the file has been made
    // executable.
    QTRY_VERIFY(QFile::exists(path + QStringLiteral(".started")));
    QVERIFY(QFile::permissions(path) & QFileDevice::ExeOwner);
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDevicePage));
}

// QApplication, because the tests drive the real window.
KESTRANE_TEST_MAIN(QApplication, TestPortal)

#include "tst_portal.moc"
