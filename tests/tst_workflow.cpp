// The workflow driven through the real window, the real web-service client
// and the stand-in services on loopback, with a device made of a folder.

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <functional>
#include <utility>

#include "app/DeviceManager.h"
#include "app/DevicePage.h"
#include "app/RegistrationPage.h"
#include "app/Startup.h"
#include "app/Workflow.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/Os.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/DownloadManager.h"
#include "downloads/Resource.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TestData.h"
#include "tests/support/WindowTestSupport.h"
#include "tests/support/WorkflowStandin.h"
#include "webservice/AdminServer.h"

using Action = std::function<void()>;
// Registers the std::function alias with the meta-type system, so a whole display routine can
// travel as one cell of a data table through QTest::addColumn<Action> and be taken back with
// QFETCH in outsideTextsShownAsPlainText.
Q_DECLARE_METATYPE(Action)

namespace {

// Markup that, read as rich text, shows a large green success.
const QString greenSuccess = QStringLiteral("<font color=green size=6>Mise à jour réussie</font>");

// Whether the widget, as drawn, shows green anywhere: the colour only a
// text read as markup can give it here.
bool drawsGreen(QWidget *widget)
{
    // The image has the widget's current size. If that size is empty, both loops run zero times
    // and the answer is false, so the caller must make the label visible and laid out first.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            // A pixel counts as green only when its green channel is above 90 and red and blue are
            // both under 60. The HTML colour "green" (0,128,0) passes. Black text (0,0,0) fails,
            // and so does grey anti-aliasing such as (120,120,120), so ordinary dark text never
            // trips the check.
            if (colour.green() > 90 && colour.red() < 60 && colour.blue() < 60)
                return true;
        }
    }
    return false;
}

using windowtest::loopLines;

// QObject::receivers is protected; a pointer to it taken through a class
// that makes it public can be called on any object.
struct ReceiverCount : QObject
{
    using QObject::receivers;
};

// Counts every connection currently made to the button's clicked(bool) signal. A result of 0 means
// a click reaches no slot, and the tests use this to prove that "Continuer" never gathers a second
// slot.
int clickedReceivers(QPushButton *button)
{
    // A using-declaration does not change the class that owns the member, so this pointer has type
    // int (QObject::*)(const char *) const. It can therefore be applied to a QPushButton, even
    // though receivers is protected in QObject.
    const auto receivers = &ReceiverCount::receivers;
    // SIGNAL() adds the code prefix and signature text that receivers() expects. Passing a bare
    // "clicked(bool)" would not name the signal.
    return (button->*receivers)(SIGNAL(clicked(bool)));
}

// The scenario file is read once in initTestCase and handed to the server. Every answer the tests
// expect, such as device id 22, role 3 or certificate number 1234, comes from the data in it.
const QString scenarioName = QStringLiteral("workflow.json");

} // namespace

// One QObject whose private slots QTest runs in the order they are declared, all against one
// window, one device folder and one server. Session, deviceLumo, the resources and the widgets
// carry over from one test to the next. For that reason most tests either reposition the session
// at the end or wait until the workflow has settled before they return.
class TestWorkflow : public QObject
{
    Q_OBJECT
public:
    // The folders must exist before QTest starts, because initTestCase writes the settings file
    // under the home path and the identity file under the device path.
    explicit TestWorkflow(const testsupport::TemporaryHome &folders);

public Q_SLOTS:
    // Registered in initTestCase as the handler for http, https and file URLs. Any
    // QDesktopServices::openUrl call made by the workflow is recorded here instead of being opened
    // on the machine.
    void openUrl(const QUrl &url) { openedUrls.append(url); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    // Declared first, so it runs first. It is the only test that starts the workflow, and every
    // later test relies on the window and loop it leaves behind.
    void startsWithoutDevice();
    void detectionWithoutDevice();
    void unidentifiedDevice_data();
    void unidentifiedDevice();
    // Checks the state both in the middle of detection and once it has settled.
    void registeredDeviceEntersUpdatePhase();
    void pointsOfInterestOffered();
    void unregisteredDeviceShowsRegistrationPage();
    void registrationRefusals_data();
    void registrationRefusals();
    void sponsorOfBlanksIsAskedFirst();
    void registrationWithoutSponsor();
    void sponsorCheckedBeforeRegistration();
    void sponsorWithoutSubscriptionRefused();
    // Covers a failed loyalty movement being resent; see resendPauseHoldsTheWorkflow for the same
    // path with a real pause.
    void loyaltyMovementSentAgainAfter128();
    void resendPauseHoldsTheWorkflow();
    void secondValidationRegistersOnce();
    void refusedRegistrationOffersTheFormAgain();
    void refusedSponsorshipLetsTheOwnerLeave();
    void certificatePageShowsNumberOfConnectedDevice();
    void certificateSavedNamesFolder();
    void serverUnreachable();
    void startupFaultOffersDetectionAgain();
    void serverTextShownAsPlainText();
    void outsideTextsShownAsPlainText_data();
    void outsideTextsShownAsPlainText();
    void statusLookupError();
    // This group and those after it drive single turns by placing the session with position() and
    // calling runWorkflow.
    void replyDuringDownloadTakesNoStep();
    void loopDebugLine();
    void nestedTurnPassesTheGuard();
    void continueButtonHasAtMostOneSlot();
    void twoStepInstructionsHoldTheGuard();
    void continuePressedTwiceStartsOneDownload();
    void statusTable_data();
    void statusTable();
    void unsettledStatusWaitsWithDetection_data();
    void unsettledStatusWaitsWithDetection();
    void detectedTitleTakesDeviceTextsAsTheyAre();
    void positionWithoutRowEndsTheTurn_data();
    void positionWithoutRowEndsTheTurn();
    void deviceModel_data();
    void deviceModel();
    // Covers malformed identity lines and a device mounted by another program.
    void identityValues_data();
    void identityValues();
    void populateCountries_data();
    void populateCountries();
    void updateSlots();
    void endOfOneUpdate_data();
    void endOfOneUpdate();
    void certificateRows_data();
    void certificateRows();
    void connectOtherDevice();

private:
    // Widgets are looked up by object name through windowtest::formWidget, so a renamed form
    // widget breaks only the lookup that uses it.
    template<class T> T *widget(const char *name) const { return windowtest::formWidget<T>(name); }
    QLabel *label(const char *name) const { return widget<QLabel>(name); }
    QPushButton *button(const char *name) const { return widget<QPushButton>(name); }
    // Gives the page the wizard currently shows. Tests compare it by pointer against page(name).
    QWidget *currentPage() const { return widget<QStackedWidget>("pageWizard")->currentWidget(); }
    QWidget *page(const char *name) const { return widget<QWidget>(name); }

    void writeIdentity(const QByteArray &line);
    void removeDevice();
    bool mountDeviceBeside();
    void unmountDeviceBeside();
    void setProgramPackage(bool present);
    void detect();
    // Used with QTRY_VERIFY, which lets events run between polls until the workflow has nothing
    // left in flight.
    bool settled() const;
    void openRegistrationForm(const QString &imei);
    void fillForm(const QString &login, const QString &password, const QDate &date,
                  const QString &sponsor);
    int requestsFor(const QString &method) const;
    WorkflowStandin::Call lastRequestFor(const QString &method) const;
    // Moves the session without running a turn. Callers then run a turn or a display routine
    // themselves.
    void position(int phase, int step);

    // Home folder from TemporaryHome. The services.ini read by the application is written under
    // it.
    QString homePath;
    // Folder that plays the device root. It is written into services.ini as drive_roots, and the
    // detected title ends with this path.
    QString devicePath;
    // Where a program beside the test mounts a device of its own.
    QString besidePath;
    // Serves the scenario on loopback and records every call with its method and arguments until
    // clear() is called.
    WorkflowStandin server;
    // URLs handed to openUrl since the last init().
    QList<QUrl> openedUrls;
};

// besidePath is built from the root folder, not from the device folder.
TestWorkflow::TestWorkflow(const testsupport::TemporaryHome &folders)
    : homePath(folders.home())
    , devicePath(folders.device())
    , besidePath(folders.root() + QStringLiteral("/beside"))
{
}

void TestWorkflow::initTestCase()
{
    // Capturing must start before start-up, because startsWithoutDevice reads the very first "Loop
    // for phase ..." line.
    windowtest::catchLoopLines();
    QString error;
    // The server starts before the settings are written, since its host and port are only known
    // once it is listening.
    QVERIFY2(server.start(testsupport::readScenario(scenarioName), homePath, &error),
             qPrintable(error));

    // The settings file is written before Startup runs, so it is already on disk when the process
    // objects are created.
    QVERIFY(QDir(homePath).mkpath(QStringLiteral("kestrane")));
    QFile settings(homePath + QStringLiteral("/kestrane/services.ini"));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // Points the web-service client at the loopback server instead of a real host.
    settings.write("web_service_host=" + server.hostAndPort().toUtf8() + "\n");
    // Names the device folder as the drive root to search during detection.
    settings.write("drive_roots=" + devicePath.toUtf8() + "\n");
    settings.close();

    // The handler object and slot name are stored by QDesktopServices. The slot must keep the name
    // openUrl and take a QUrl, and cleanupTestCase removes the handlers before this object goes
    // away.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");

    // No identity file at start-up, so the first turns find no device. startsWithoutDevice expects
    // exactly that: status "-" and AwaitNoDevice.
    removeDevice();
    // If the work directory cannot be entered, the whole test case fails at this point, before any
    // global object is made.
    QVERIFY(Startup::enterWorkDirectory());
    Startup::createProcessObjects();
    // Until start-up builds the web-service client itself.
    if (!adminServer)
        adminServer = new AdminServer();
    // Every test reaches the workflow through this global, so nothing can run without it.
    QVERIFY(deviceManager);
}

void TestWorkflow::init()
{
    // Runs before each test function and each data row. Counts from requestsFor and
    // lastRequestFor, and the loop lines checked, therefore cover only the current test or row.
    server.clear();
    openedUrls.clear();
    loopLines.clear();
}

void TestWorkflow::cleanupTestCase()
{
    // Removing the handlers is needed because QDesktopServices keeps a pointer to this object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestWorkflow::writeIdentity(const QByteArray &line)
{
    // The return value of mkpath is not checked. If the folder is missing, the open below fails
    // and QVERIFY stops the test.
    QDir(devicePath).mkpath(QStringLiteral("lumo"));
    // Truncate replaces the previous test's identity. An empty line still writes "\n", which the
    // "empty line" row of identityValues relies on.
    QFile identity(devicePath + QStringLiteral("/lumo/lumo.vx"));
    QVERIFY(identity.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed and flushed when it leaves scope, before the caller's detection reads it.
    identity.write(line + "\n");
}

void TestWorkflow::removeDevice()
{
    // Only the identity folder is removed. The package and the points-of-interest file are removed
    // by the tests that create them.
    QDir(devicePath + QStringLiteral("/lumo")).removeRecursively();
}

namespace {
// Wraps the text in single quotes for the shell and turns each embedded quote into the sequence
// quote, backslash, quote, quote. For example a'b becomes 'a'\''b', so a path with a quote stays
// one argument.
QString shellQuoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''"))
        + QLatin1Char('\'');
}
} // namespace

// As another test running beside this one does: a registered device at the
// root of a tmpfs, mounted where every program of the machine sees it.
bool TestWorkflow::mountDeviceBeside()
{
    // Quoted once and used for all three %1 places in the command: the mount point, the folder
    // made in it and the file written to it.
    const QString root = shellQuoted(besidePath);
    // The && stops at the first failure. A missing mount point makes this return false without
    // running the command, and the caller then skips the row. The doubled backslash reaches the
    // shell as \n, which printf turns into the newline the identity line needs.
    return QDir().mkpath(besidePath)
        && testsupport::runAmongSharedMounts(
               QStringLiteral("mount -t tmpfs -o size=64k tmpfs %1 && mkdir %1/lumo && printf "
                              "'ICCID=9100,IMEI=100;BUILD=12000\\n' > %1/lumo/lumo.vx")
                   .arg(root));
}

// The result is ignored. It also runs after a mount that failed, because the scope guard in
// identityValues calls it on every exit of a row with a device beside.
void TestWorkflow::unmountDeviceBeside()
{
    testsupport::runAmongSharedMounts(QStringLiteral("umount ") + shellQuoted(besidePath));
}

void TestWorkflow::setProgramPackage(bool present)
{
    // The package sits at the device root. When present it holds the seven bytes "package". When
    // absent, the result of remove() is ignored, so asking to remove a package that was never
    // written passes.
    QFile package(devicePath + QStringLiteral("/Qz_u_230017.tar"));
    if (present) {
        QVERIFY(package.open(QIODevice::WriteOnly));
        package.write("package");
    } else {
        package.remove();
    }
}

bool TestWorkflow::settled() const
{
    // Any test that ends on a settled workflow leaves nothing in flight for the next one.
    return windowtest::workflowSettled();
}

// The owner's detection, as the button asks for it.
void TestWorkflow::detect()
{
    // The slot is called by name. A renamed slot makes invokeMethod return false and the test fail
    // here instead of hanging in the wait. With the default connection in the same thread the call
    // is direct, so detection has begun by the time the wait starts.
    QVERIFY(QMetaObject::invokeMethod(deviceManager->workflow, "detecter"));
    QTRY_VERIFY(settled());
}

void TestWorkflow::position(int phase, int step)
{
    // Phase and step are set directly, so tests can start from any position in the workflow
    // without walking there.
    session.moveTo(phase, step);
}

int TestWorkflow::requestsFor(const QString &method) const
{
    // Counts calls recorded since the last init() or server.clear(). A method never asked gives 0.
    int count = 0;
    for (const WorkflowStandin::Call &call : server.calls())
        count += call.method == method ? 1 : 0;
    return count;
}

WorkflowStandin::Call TestWorkflow::lastRequestFor(const QString &method) const
{
    // When the method was never asked, a default Call comes back with an empty method, which is
    // why registrationWithoutSponsor first checks the method of the result.
    WorkflowStandin::Call last;
    for (const WorkflowStandin::Call &call : server.calls()) {
        if (call.method == method)
            last = call;
    }
    return last;
}

void TestWorkflow::openRegistrationForm(const QString &imei)
{
    // ICCID is the IMEI with a 9 in front. For example "200" gives
    // "ICCID=9200,IMEI=200;BUILD=12000". The scenario must answer that IMEI as unregistered for
    // the checks below to hold.
    writeIdentity("ICCID=9" + imei.toLatin1() + ",IMEI=" + imei.toLatin1() + ";BUILD=12000");
    detect();
    // Precondition for every registration test: the workflow has stopped on the form and waits for
    // the owner.
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(currentPage(), page("page_enregistrement"));
}

void TestWorkflow::fillForm(const QString &login, const QString &password, const QDate &date,
                            const QString &sponsor)
{
    // Every field is set, so a value left over from an earlier test cannot reach the request.
    widget<QLineEdit>("edit_identifier")->setText(login);
    widget<QLineEdit>("edit_password")->setText(password);
    widget<QDateEdit>("dateEdit_acquistionDate")->setDate(date);
    widget<QLineEdit>("edit_parrain")->setText(sponsor);
    // Fixed values that registrationWithoutSponsor expects to find in the RegisterDevice
    // arguments.
    widget<QLineEdit>("edit_acquisitionplace")->setText(QStringLiteral("Lyon"));
    widget<QLineEdit>("edit_deviceName")->setText(QStringLiteral("Ma voiture"));
}

// ---- Roads through the workflow ----

void TestWorkflow::startsWithoutDevice()
{
    // The only call to startWorkflow. Later tests run further turns through detect(), the buttons
    // or runWorkflow.
    Startup::startWorkflow(qApp);
    // The first turn meets the start-up requests in flight.
    QVERIFY(loopLines.value(0).startsWith(
        QStringLiteral("Loop for phase 1 step 0 pendingRequest 0 soaprequests ")));
    QTRY_VERIFY(settled());
    // The country list, then the details of the manager, the program and
    // the map, all of the default type and build 0.
    const QList<WorkflowStandin::Call> calls = server.calls();
    // Exactly four calls, so any extra request at start-up fails here.
    QCOMPARE(calls.size(), 4);
    QCOMPARE(calls.at(0).method, QStringLiteral("GetCountries"));
    // The country list is asked for in language 1.
    QCOMPARE(calls.at(0).arguments, (QMap<QString, QString> { { "lang_id", "1" } }));
    const QStringList resources { "kxm", "program", "geo_map" };
    // The index i + 1 skips GetCountries. Resource details follow in the order kxm, program,
    // geo_map, each as type "p" and build "0".
    for (int i = 0; i < resources.size(); ++i) {
        QCOMPARE(calls.at(i + 1).method, QStringLiteral("GetResourceDetail_lang"));
        QCOMPARE(calls.at(i + 1).arguments,
                 (QMap<QString, QString> { { "resource_name", resources.at(i) },
                                           { "resource_type", "p" },
                                           { "build_number", "0" },
                                           { "lang_id", "1" } }));
    }
    QCOMPARE(session.step, int(AwaitNoDevice));
    // "-" is the status letter for no device.
    QCOMPARE(deviceLumo->status, QStringLiteral("-"));
    QCOMPARE(currentPage(), page("page_detection"));
    QVERIFY(!label("l_detection")->isHidden());
    QVERIFY(label("l_nouvelleDetection")->isHidden());
    QVERIFY(button("b_lancerDetection")->isEnabled());
    QCOMPARE(button("b_lancerDetection")->text(), QStringLiteral("Lancer la détection"));
    QVERIFY(button("b_quitter")->isEnabled());
    // The title is compared with the manager's own titleNoDevice text, not a copy of it.
    QCOMPARE(label("l_titrePageDevice")->text(), deviceManager->titleNoDevice);
}

void TestWorkflow::detectionWithoutDevice()
{
    // Makes sure no identity is left from start-up or setup, even if an earlier step wrote one.
    removeDevice();
    // Goes through the real button, unlike detect(), which calls the slot by name.
    button("b_lancerDetection")->click();
    QTRY_VERIFY(settled());
    QCOMPARE(session.step, int(AwaitNoDevice));
    QCOMPARE(currentPage(), page("page_detection"));
    QVERIFY(!label("l_detection")->isHidden());
    QVERIFY(label("statutLabel")->isHidden());
    QVERIFY(button("b_lancerDetection")->isEnabled());
    // With no device found, no status lookup reaches the server.
    QCOMPARE(requestsFor(QStringLiteral("GetDeviceStatusAndType")), 0);
}

void TestWorkflow::unidentifiedDevice_data()
{
    // Each row gives the identity line, whether a program package lies on the device, the expected
    // step, the status text and whether Quit stays enabled.
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<bool>("package");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("quitEnabled");

    // A program build on record: the reset instructions.
    QTest::newRow("no numbers, program build known")
        << QByteArray("BUILD=12000;SDSIZE=4") << true << int(AwaitUnidentified)
        << "numéro de série non trouvé" << false;
    // An IMEI alone, with a build just below 15600, is handled like a device with no numbers: the
    // reset instructions are shown.
    QTest::newRow("IMEI alone below build 15600")
        << QByteArray("IMEI=555;BUILD=15599") << false << int(AwaitUnidentified)
        << "numéro de série non trouvé" << false;
    // No program build: the program update is mandatory and starts at once.
    QTest::newRow("no numbers, no build, package on device")
        << QByteArray("SDSIZE=4") << true << int(AwaitDevicePage)
        << "Mise à jour programme obligatoire" << true;
    // Without a program build the outcome is the same whether or not a package lies on the device.
    QTest::newRow("no numbers, no build, no package")
        << QByteArray("SDSIZE=4") << false << int(AwaitDevicePage)
        << "Mise à jour programme obligatoire" << true;
}

void TestWorkflow::unidentifiedDevice()
{
    QFETCH(QByteArray, identity);
    QFETCH(bool, package);
    QFETCH(int, step);
    QFETCH(QString, status);
    QFETCH(bool, quitEnabled);

    // The package is present only during this detection and removed straight after, so no later
    // test finds it.
    writeIdentity(identity);
    setProgramPackage(package);
    detect();
    setProgramPackage(false);

    // "#" is the status letter for an unidentified device in every row.
    QCOMPARE(deviceLumo->status, QStringLiteral("#"));
    QCOMPARE(session.step, step);
    QCOMPARE(label("statutText")->text(), status);
    QCOMPARE(label("l_titrePageDevice")->text(), deviceManager->titleUnidentified);
    QCOMPARE(button("b_lancerDetection")->text(), QStringLiteral("Relancer la détection"));
    QVERIFY(button("b_lancerDetection")->isEnabled());
    QCOMPARE(button("b_quitter")->isEnabled(), quitEnabled);
    QCOMPARE(requestsFor(QStringLiteral("GetDeviceStatusAndType")), 0);
    // The reset-instruction rows show the text page. The mandatory-update rows show the device
    // page.
    if (step == AwaitUnidentified) {
        QCOMPARE(currentPage(), page("page_texte"));
        QVERIFY(!label("listeTexte2")->isHidden());
        // The expected text keeps the run of spaces before the newline, so the instruction text is
        // compared exactly, spacing included.
        QVERIFY(label("listeTexte2")
                    ->text()
                    .contains(QStringLiteral("5) Attendez qu'il soit reconnu par l'ordinateur"
                                             "                        \n6) Appuyez")));
    } else {
        QCOMPARE(currentPage(), page("page_device"));
        // The mandatory-update message goes to the shared text that the device page shows.
        QVERIFY(sharedText.startsWith(
            QStringLiteral("Votre Kestrane Veldrin ne peut être identifié.\n")));
    }
}

void TestWorkflow::registeredDeviceEntersUpdatePhase()
{
    // This test calls the slot directly instead of using detect(), so it can look at the session
    // before anything settles.
    writeIdentity("ICCID=9100,IMEI=100;BUILD=12000");
    QVERIFY(QMetaObject::invokeMethod(deviceManager->workflow, "detecter"));
    // When the call returns, detection has already reached the model step. The rest of the run
    // happens in later events.
    QCOMPARE(session.phase, int(PhaseDetection));
    QCOMPARE(session.step, int(DetectionApplyModel));
    QTRY_VERIFY(settled());
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
    // The workflow passes through a turn at phase 3 step 0 on its way to the device page.
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 3 step 0 pendingRequest 0 soaprequests 0")));
    QCOMPARE(session.step, int(AwaitDevicePage));
    QCOMPARE(currentPage(), page("page_device"));
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
    QCOMPARE(label("deviceName")->text(), QStringLiteral("Clio"));
    QVERIFY(!label("deviceName")->isHidden());
    QCOMPARE(label("deviceType")->text(), QStringLiteral("Lumo"));
    QCOMPARE(label("iccid")->text(), QStringLiteral("9100"));
    // The title is built from the IMEI and the device root path.
    QCOMPARE(label("l_titrePageDevice")->text(),
             QStringLiteral("Votre assistant d'aide à la conduite N° 100 a été détecté sur ")
                 + devicePath);
    QVERIFY(button("b_quitter")->isEnabled());
    QVERIFY(button("b_autreAppareil")->isEnabled());
    QVERIFY(!button("b_autreAppareil")->isHidden());
    QVERIFY(widget<QProgressBar>("pb_telechargement")->isHidden());
    // Build 12000 is not certified: no certificate request.
    QCOMPARE(requestsFor(QStringLiteral("GetCertificate_lang")), 0);
}

void TestWorkflow::pointsOfInterestOffered()
{
    writeIdentity("ICCID=9100,IMEI=100;BUILD=12000");
    // A single points-of-interest line written at the device root.
    QFile points(devicePath + QStringLiteral("/poi.vx"));
    QVERIFY(points.open(QIODevice::WriteOnly));
    points.write("TYPE=POI,FIX_SEC=1,LAT=45.5,LON=4.8,RNAME=Rue\n");
    points.close();
    // The flag is cleared and both buttons disabled first, so the checks below prove that
    // detection itself saw the file and enabled them.
    poiFileSeen = false;
    button("b_transferPois")->setEnabled(false);
    button("b_clearPoiFile")->setEnabled(false);
    detect();
    // Removed after detection, so later tests see no points of interest.
    points.remove();
    QCOMPARE(session.step, int(AwaitDevicePage));
    QVERIFY(poiFileSeen);
    QVERIFY(button("b_transferPois")->isEnabled());
    QVERIFY(button("b_clearPoiFile")->isEnabled());
}

void TestWorkflow::unregisteredDeviceShowsRegistrationPage()
{
    openRegistrationForm(QStringLiteral("200"));
    // Registration waits for the owner, so the session sits in the user-wait phase on the form
    // step.
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(label("statutText")->text(), QStringLiteral("appareil non enregistré"));
    QVERIFY(label("l_messages")
                ->text()
                .startsWith(QStringLiteral(
                    "Votre appareil doit être enregistré pour pouvoir vous abonner.")));
    // The message ends with a newline followed by one space, and the check keeps both.
    QVERIFY(label("l_messages")->text().endsWith(QStringLiteral("pour vous abonner.\n ")));
    QVERIFY(!button("b_validerEnregistrement")->isHidden());
    QVERIFY(button("b_validerEnregistrement")->isEnabled());
    // Quit and "other device" are disabled while the form is open.
    QVERIFY(!button("b_quitter")->isEnabled());
    QVERIFY(!button("b_autreAppareil")->isEnabled());
}

void TestWorkflow::registrationRefusals_data()
{
    // The date is taken when the data table is built, so "after today" is always the next calendar
    // day.
    const QDate today = QDate::currentDate();
    const QString loginMessage
        = QStringLiteral("Vous devez saisir votre identifiant et votre mot de passe");
    const QString dateMessage
        = QStringLiteral("Date d'acquisition doit être inférieure à la date du jour");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("message");

    QTest::newRow("empty login") << ""
                                 << "secret" << today << loginMessage;
    QTest::newRow("empty password") << "owner"
                                    << "" << today << loginMessage;
    QTest::newRow("date after today") << "owner"
                                      << "secret" << today.addDays(1) << dateMessage;
    // When the login and the date are both wrong, only the date message remains.
    QTest::newRow("both: the date message remains") << ""
                                                    << "" << today.addDays(1) << dateMessage;
}

void TestWorkflow::registrationRefusals()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QDate, date);
    QFETCH(QString, message);

    // The form is opened first and the server cleared afterwards, so calls() holds only what the
    // click sends.
    openRegistrationForm(QStringLiteral("201"));
    server.clear();
    fillForm(login, password, date, QString());
    button("b_validerEnregistrement")->click();
    // A single pass of pending events is enough, because a refusal is decided locally without any
    // request.
    QTest::qWait(0);

    QCOMPARE(label("l_messages")->text(), message);
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitForm));
    // No request in flight and none recorded: a refusal reaches no service.
    QCOMPARE(adminServer->soapRequests, 0);
    QVERIFY(server.calls().isEmpty());
    QVERIFY(button("b_validerEnregistrement")->isEnabled());
    QCOMPARE(currentPage(), page("page_enregistrement"));
}

void TestWorkflow::sponsorOfBlanksIsAskedFirst()
{
    // A sponsor of three spaces is not trimmed. It is looked up as "   " and kept as the sponsor
    // id, and no registration is sent.
    openRegistrationForm(QStringLiteral("201"));
    server.clear();
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(),
             QStringLiteral("   "));
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(settled());
    QCOMPARE(requestsFor(QStringLiteral("customerInfos")), 1);
    QCOMPARE(
        lastRequestFor(QStringLiteral("customerInfos")).arguments.value(QStringLiteral("login")),
        QStringLiteral("   "));
    QCOMPARE(requestsFor(QStringLiteral("RegisterDevice")), 0);
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(deviceLumo->sponsorId, QStringLiteral("   "));
    QVERIFY(button("b_validerEnregistrement")->isEnabled());
}

void TestWorkflow::registrationWithoutSponsor()
{
    // The country list is fetched again and the test waits for its three entries, so index 2
    // exists before it is chosen.
    adminServer->requestCountries(0);
    QTRY_COMPARE(widget<QComboBox>("combo_country")->count(), 3);
    openRegistrationForm(QStringLiteral("202"));
    // The data of item 2 is what the registration sends as acquisition_country_id, expected to be
    // "41".
    widget<QComboBox>("combo_country")->setCurrentIndex(2);
    server.clear();
    // QDate(2012, 2, 3) is 3 February. The expected "02/03/2012" puts the month before the day.
    const QDate date(2012, 2, 3);
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), date, QString());
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(settled());

    const WorkflowStandin::Call registration = lastRequestFor(QStringLiteral("RegisterDevice"));
    QCOMPARE(registration.method, QStringLiteral("RegisterDevice"));
    QCOMPARE(registration.arguments.value(QStringLiteral("acquisition_date")),
             QStringLiteral("02/03/2012"));
    QCOMPARE(registration.arguments.value(QStringLiteral("acquisition_country_id")),
             QStringLiteral("41"));
    // Device id 22 is the scenario's id for IMEI 202.
    QCOMPARE(registration.arguments.value(QStringLiteral("device_id")), QStringLiteral("22"));
    QCOMPARE(registration.arguments.value(QStringLiteral("acquisition_place")),
             QStringLiteral("Lyon"));
    QCOMPARE(registration.arguments.value(QStringLiteral("device_name")),
             QStringLiteral("Ma voiture"));
    // With no sponsor, no loyalty movement is sent.
    QCOMPARE(requestsFor(QStringLiteral("rovMovement")), 0);
    // The owner's account is looked up for its role, then the form is closed.
    QCOMPARE(requestsFor(QStringLiteral("customerInfos")), 1);
    // Role 3 comes from the customerInfos answer.
    QCOMPARE(session.personRole, 3);
    // The workflow passes through turns at phase 4 steps 810 and 900 before going back to the
    // device page.
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 4 step 810 pendingRequest 0 soaprequests 0")));
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 4 step 900 pendingRequest 0 soaprequests 0")));
    // Back to the status page of the now registered device.
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
    QVERIFY(button("b_validerEnregistrement")->isHidden());
    QVERIFY(!button("b_validerEnregistrement")->isEnabled());
    QCOMPARE(currentPage(), page("page_device"));
    QCOMPARE(session.step, int(AwaitDevicePage));
}

// The registration for IMEI 203 with sponsor "taxi".
void TestWorkflow::sponsorCheckedBeforeRegistration()
{
    openRegistrationForm(QStringLiteral("203"));
    server.clear();
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(),
             QStringLiteral("taxi"));
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(settled());

    const QList<WorkflowStandin::Call> calls = server.calls();
    // The sponsor is looked up before the device is registered, and the movement follows them.
    QVERIFY(calls.size() >= 2);
    QCOMPARE(calls.at(0).method, QStringLiteral("customerInfos"));
    QCOMPARE(calls.at(0).arguments.value(QStringLiteral("login")), QStringLiteral("taxi"));
    QCOMPARE(calls.at(1).method, QStringLiteral("RegisterDevice"));
    const WorkflowStandin::Call movement = lastRequestFor(QStringLiteral("rovMovement"));
    // Sponsor "taxi" gives movement code rov_taxi, where "friend" in
    // loyaltyMovementSentAgainAfter128 gives rov_par.
    QCOMPARE(movement.arguments.value(QStringLiteral("code")), QStringLiteral("rov_taxi"));
    QCOMPARE(movement.arguments.value(QStringLiteral("description")), QStringLiteral("taxi"));

    // The owner confirms with "Continuer".
    QCOMPARE(session.step, int(AwaitContinueRegistration));
    QCOMPARE(label("l_messages")->text().trimmed(),
             QStringLiteral("Votre abonnement a bien été enregistré, cliquez sur le bouton "
                            "Continuer"));
    QVERIFY(!button("b_continuer")->isHidden());
    QVERIFY(button("b_continuer")->isEnabled());
    QVERIFY(!button("b_quitter")->isEnabled());
    QVERIFY(!button("b_validerEnregistrement")->isEnabled());
    // While waiting for confirmation, "Continuer" carries exactly one slot.
    QCOMPARE(clickedReceivers(button("b_continuer")), 1);

    button("b_continuer")->click();
    // The click removes its own connection, so a second press reaches nothing.
    QCOMPARE(clickedReceivers(button("b_continuer")), 0);
    QTRY_VERIFY(settled());
    // Two lookups in all: the sponsor before registration and the owner after "Continuer".
    QCOMPARE(requestsFor(QStringLiteral("customerInfos")), 2);
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
    QCOMPARE(session.step, int(AwaitDevicePage));
}

void TestWorkflow::sponsorWithoutSubscriptionRefused()
{
    // IMEI 204 with sponsor "idle".
    openRegistrationForm(QStringLiteral("204"));
    server.clear();
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(),
             QStringLiteral("idle"));
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(settled());
    // Sponsor "idle" is looked up but refused, so no registration is sent and the form stays open
    // with the refusal.
    QCOMPARE(requestsFor(QStringLiteral("RegisterDevice")), 0);
    QCOMPARE(session.step, int(AwaitForm));
    QVERIFY(label("l_messages")
                ->text()
                .contains(QStringLiteral(
                    "Le parrain n'est pas abonné, le parrainage n'est pas possible")));
    QVERIFY(button("b_validerEnregistrement")->isEnabled());
}

void TestWorkflow::loyaltyMovementSentAgainAfter128()
{
    // IMEI 204 is reused from the previous test.
    openRegistrationForm(QStringLiteral("204"));
    server.clear();
    // Only the first rovMovement gets error 128. The resend is answered normally.
    server.answerWithError(QStringLiteral("rovMovement"), QStringLiteral("128"), 1);
    // No pause before the resend, so the test does not wait on a timer.
    adminServer->rovResendPauseMs = 0;
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(),
             QStringLiteral("friend"));
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(settled());

    // Two movements: the one refused with 128 and its resend, both with code rov_par.
    QCOMPARE(requestsFor(QStringLiteral("rovMovement")), 2);
    QCOMPARE(lastRequestFor(QStringLiteral("rovMovement")).arguments.value(QStringLiteral("code")),
             QStringLiteral("rov_par"));
    QCOMPARE(session.step, int(AwaitContinueRegistration));
    QCOMPARE(label("l_messages")->text().trimmed(),
             QStringLiteral("Votre parainage a bien été enregistré, cliquez sur le bouton "
                            "Continuer"));
    // Confirming and settling leaves the workflow at rest for the next test.
    button("b_continuer")->click();
    QTRY_VERIFY(settled());
}

// A real pause before the movement goes again: while it runs it counts as a
// request in flight, so a turn meanwhile takes no step and nothing is sent.
void TestWorkflow::resendPauseHoldsTheWorkflow()
{
    // IMEI 208 with sponsor "friend".
    openRegistrationForm(QStringLiteral("208"));
    server.clear();
    server.answerWithError(QStringLiteral("rovMovement"), QStringLiteral("128"), 1);
    // A 400 ms pause. The sample below is taken halfway, at 200 ms.
    const int pause = 400;
    adminServer->rovResendPauseMs = pause;
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(),
             QStringLiteral("friend"));

    // Filled once by the timer: the number of requests in flight, the step, the movements sent and
    // the loop lines of the single forced turn.
    struct Sample
    {
        bool taken = false;
        int soapRequests = -1;
        int step = -1;
        int movements = -1;
        QStringList turns;
    } sample;
    bool pauseSeen = false;
    // Once the "128" answer is handled, a look halfway through the pause.
    const QMetaObject::Connection watch
        = connect(adminServer, &AdminServer::requestReleased, this, [&] {
              // requestReleased fires for every reply. The check waits for the moment the 128
              // reply is in: step still on sponsorship, one request counted in flight for the
              // pause, one movement sent. pauseSeen makes sure only one timer is armed.
              if (pauseSeen || session.step != int(RegistrationSponsorship)
                  || adminServer->soapRequests != 1
                  || requestsFor(QStringLiteral("rovMovement")) != 1)
                  return;
              pauseSeen = true;
              // The lambdas capture locals by reference. The two waits below keep this function
              // running until the timer has fired, and the watch is disconnected before the locals
              // go.
              QTimer::singleShot(pause / 2, this, [&] {
                  // Cleared here, so sample.turns holds only the forced turn.
                  loopLines.clear();
                  // A turn forced in the middle of the pause, as a stray reply would cause.
                  deviceManager->workflow->runWorkflow();
                  sample = { true, adminServer->soapRequests, session.step,
                             requestsFor(QStringLiteral("rovMovement")), loopLines };
              });
          });
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(sample.taken);
    QTRY_VERIFY(settled());
    QObject::disconnect(watch);
    // adminServer is shared, so the pause goes back to 0 for later tests.
    adminServer->rovResendPauseMs = 0;

    QCOMPARE(sample.soapRequests, 1);
    QCOMPARE(sample.step, int(RegistrationSponsorship));
    QCOMPARE(sample.movements, 1);
    // One line, showing one request in flight: the forced turn logged itself and took no step.
    QCOMPARE(sample.turns,
             QStringList {
                 QStringLiteral("Loop for phase 4 step 710 pendingRequest 0 soaprequests 1") });
    // Then the movement went again, and was recorded.
    QCOMPARE(requestsFor(QStringLiteral("rovMovement")), 2);
    QCOMPARE(session.step, int(AwaitContinueRegistration));
    button("b_continuer")->click();
    QTRY_VERIFY(settled());
}

// A press while the registration is under way (here: registered, its
// status still on the way) registers nothing a second time.
void TestWorkflow::secondValidationRegistersOnce()
{
    openRegistrationForm(QStringLiteral("205"));
    server.clear();
    // The first status answer is held back, so the registration stays under way while the second
    // press arrives.
    server.holdAnswers(QStringLiteral("GetDeviceStatusAndType"), 1);
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(), QString());
    QPushButton *validate = button("b_validerEnregistrement");
    validate->click();
    // Waits until the held status lookup has been asked, which proves registration was sent and
    // the session is on the sponsorship step.
    QTRY_COMPARE(requestsFor(QStringLiteral("GetDeviceStatusAndType")), 1);
    QCOMPARE(session.step, int(RegistrationSponsorship));
    validate->click();
    // The second click above is already handled by the time the answer is released.
    server.releaseHeldAnswers();
    QTRY_VERIFY(settled());

    QCOMPARE(requestsFor(QStringLiteral("RegisterDevice")), 1);
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
    QCOMPARE(currentPage(), page("page_device"));
    QVERIFY(button("b_quitter")->isEnabled());
}

void TestWorkflow::refusedRegistrationOffersTheFormAgain()
{
    openRegistrationForm(QStringLiteral("206"));
    server.clear();
    // Only the first RegisterDevice gets error R_1, so the second try succeeds.
    server.answerWithError(QStringLiteral("RegisterDevice"), QStringLiteral("R_1"), 1);
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(), QString());
    QPushButton *validate = button("b_validerEnregistrement");
    validate->click();
    QTRY_VERIFY(settled());
    QCOMPARE(session.step, int(AwaitForm));
    QCOMPARE(currentPage(), page("page_enregistrement"));
    // The refusal text is shown followed by a newline.
    QCOMPARE(label("l_messages")->text(), QStringLiteral("Refusé\n"));
    QVERIFY(validate->isEnabled());

    // The owner tries again, and the device is registered.
    validate->click();
    QTRY_VERIFY(settled());
    QCOMPARE(requestsFor(QStringLiteral("RegisterDevice")), 2);
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
}

// The device is registered when its sponsorship is refused: the form is not
// offered again, and the owner is not held on it.
void TestWorkflow::refusedSponsorshipLetsTheOwnerLeave()
{
    openRegistrationForm(QStringLiteral("207"));
    server.clear();
    // The registration succeeds, and only the single movement gets error E_1.
    server.answerWithError(QStringLiteral("rovMovement"), QStringLiteral("E_1"), 1);
    fillForm(QStringLiteral("owner"), QStringLiteral("secret"), QDate::currentDate(),
             QStringLiteral("friend"));
    button("b_validerEnregistrement")->click();
    QTRY_VERIFY(settled());
    QCOMPARE(requestsFor(QStringLiteral("RegisterDevice")), 1);
    QCOMPARE(requestsFor(QStringLiteral("rovMovement")), 1);
    QCOMPARE(session.step, int(AwaitForm));
    // The form step remains, but the validate button is disabled while Quit and "other device" are
    // enabled, so the owner can leave.
    QVERIFY(!button("b_validerEnregistrement")->isEnabled());
    QVERIFY(button("b_quitter")->isEnabled());
    QVERIFY(button("b_autreAppareil")->isEnabled());
}

void TestWorkflow::certificatePageShowsNumberOfConnectedDevice()
{
    // Two devices in a row, each with build 230017, which asks for a certificate. The server is
    // cleared between them, so each one asks exactly once.
    for (const auto &[imei, number] : { std::pair<QByteArray, QString>("101", "1234"),
                                        std::pair<QByteArray, QString>("102", "5678") }) {
        writeIdentity("ICCID=9" + imei + ",IMEI=" + imei + ";BUILD=230017");
        detect();
        QCOMPARE(requestsFor(QStringLiteral("GetCertificate_lang")), 1);
        server.clear();
        QCOMPARE(label("statutText")->text(),
                 QStringLiteral("enregistré et conforme au Décret n°2012-3 du 4 janvier 2012"));
        QCOMPARE(session.step, int(AwaitDevicePage));
        QCOMPARE(currentPage(), page("page_certificate"));
        const QString text = label("l_certificate")->text();
        // The numbers 1234 and 5678 are the scenario's certificate numbers for IMEIs 101 and 102.
        QVERIFY2(text.contains(QStringLiteral("N° %1 a été établi").arg(number)), qPrintable(text));
        // The page shows the text with $num$ filled in, while the manager keeps the template with
        // $num$ in it. That is what lets the second device get its own number instead of the first
        // one's.
        QVERIFY(!text.contains(QStringLiteral("$num$")));
        QVERIFY(deviceManager->certificateText.contains(QStringLiteral("$num$")));
        QVERIFY(!button("b_downloadCertificate")->isHidden());
        QVERIFY(button("b_downloadCertificate")->isEnabled());
        QVERIFY(button("b_openCertificate")->isHidden());
        QVERIFY(button("b_downloadReader")->isHidden());
        // The notice is left-aligned and of notice kind.
        QVERIFY(messagesManager->leftAligned);
        QCOMPARE(messagesManager->kind, int(MessageNotice));
        QVERIFY(label("l_messages")
                    ->text()
                    .startsWith(QStringLiteral(
                        "Attention: ce certificat n'est valable que pour cet appareil")));
    }
}

void TestWorkflow::certificateSavedNamesFolder()
{
    // The data directory must contain "/Users/" for the folder name shown below to differ from the
    // raw path.
    QVERIFY(dataDirectory.contains(QStringLiteral("/Users/")));
    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-1234.pdf");
    deviceManager->registrationPage->showCertificateSaved();
    // Every "Users" is replaced by "Utilisateurs", then separators are made native. For example
    // "/t/h/Users/me/Docs" becomes "/t/h/Utilisateurs/me/Docs", with backslashes on Windows.
    const QString folder
        = QDir::toNativeSeparators(QString(dataDirectory).replace("Users", "Utilisateurs"));
    const QString expected
        = QStringLiteral("Votre certificat a été établi et téléchargé dans le dossier \"%1\",\n"
                         "sous le nom de \"KESTRANE-veldrin-certificat-1234.pdf\"\n"
                         "Vous pouvez l'ouvrir et l'imprimer depuis l'explorateur.\n")
              .arg(folder);
    // The message starts with the folder and file name and ends with the reader download address
    // checked next.
    QVERIFY2(messagesManager->text.startsWith(expected), qPrintable(messagesManager->text));
    QVERIFY(messagesManager->text.endsWith(
        QStringLiteral("à l'adresse https://get.adobe.com/reader/")));
    QVERIFY(messagesManager->leftAligned);
    QCOMPARE(messagesManager->kind, int(MessageInfo));
}

void TestWorkflow::serverUnreachable()
{
    writeIdentity("ICCID=9100,IMEI=100;BUILD=12000");
    // Every status lookup gets HTTP 503 until the server is cleared.
    server.answerWithStatus(QStringLiteral("GetDeviceStatusAndType"), 503);
    detect();
    // "!" is the letter for a failed lookup, here with the server-error step.
    QCOMPARE(deviceLumo->status, QStringLiteral("!"));
    QCOMPARE(session.step, int(AwaitServerError));
    QVERIFY(
        label("l_messages")->text().startsWith(QStringLiteral("Impossible d'accéder au serveur,")));
    QVERIFY(button("b_quitter")->isEnabled());
    QVERIFY(!button("b_continuer")->isEnabled());
    // The device found keeps its title; the detection is offered again.
    QCOMPARE(label("l_titrePageDevice")->text(),
             QStringLiteral("Votre assistant d'aide à la conduite N° 100 a été détecté sur ")
                 + devicePath);
    QPushButton *detection = button("b_lancerDetection");
    QVERIFY(detection->isEnabled());
    QCOMPARE(detection->text(), QStringLiteral("Relancer la détection"));

    // The network is back.
    server.clear();
    detection->click();
    QTRY_VERIFY(settled());
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
    // The country list fetched at start-up is not asked for again.
    QCOMPARE(requestsFor(QStringLiteral("GetCountries")), 0);
}

// Start-up lost the country list on the way: "Relancer la détection" asks
// for it again before it detects, and the owner need not restart.
void TestWorkflow::startupFaultOffersDetectionAgain()
{
    // The device title is given a placeholder, the countries are cleared and GetCountries gets
    // 503, so start-up's country request fails as if it had been lost.
    writeIdentity("ICCID=9100,IMEI=100;BUILD=12000");
    QLabel *title = label("l_titrePageDevice");
    title->setText(QStringLiteral(
        "votre assistant d'aide à la conduite N° xxxxxxxxxx a été détecté sur le volume "));
    QComboBox *countries = widget<QComboBox>("combo_country");
    countries->clear();
    server.answerWithStatus(QStringLiteral("GetCountries"), 503);
    deviceManager->requestInitialServerData();
    // A detection turn run by hand, after the failed start-up request.
    position(PhaseDetection, DetectionStart);
    deviceManager->workflow->runWorkflow();
    QTRY_VERIFY(settled());

    QCOMPARE(session.step, int(AwaitServerError));
    // The placeholder title is emptied when the server fault is shown.
    QVERIFY(title->text().isEmpty());
    QPushButton *detection = button("b_lancerDetection");
    QVERIFY(!detection->isHidden());
    QVERIFY(detection->isEnabled());
    QCOMPARE(detection->text(), QStringLiteral("Relancer la détection"));
    QVERIFY(button("b_quitter")->isEnabled());
    // Only detection and Quit are offered. The other three buttons stay disabled.
    for (const char *name : { "b_autreAppareil", "b_continuer", "b_validerEnregistrement" })
        QVERIFY2(!button(name)->isEnabled(), name);
    // Detection stops before any status lookup.
    QCOMPARE(requestsFor(QStringLiteral("GetDeviceStatusAndType")), 0);

    server.clear();
    detection->click();
    QTRY_VERIFY(settled());
    const QList<WorkflowStandin::Call> calls = server.calls();
    // Gives a method's first position in the recorded calls, or calls.size() when it was never
    // asked. The status text check below covers a lookup that never happened.
    const auto indexOf = [&calls](const QString &method) {
        return std::find_if(
                   calls.cbegin(), calls.cend(),
                   [&method](const WorkflowStandin::Call &call) { return call.method == method; })
            - calls.cbegin();
    };
    QCOMPARE(requestsFor(QStringLiteral("GetCountries")), 1);
    // On the retry, the country list is asked for before the status lookup.
    QVERIFY(indexOf(QStringLiteral("GetCountries"))
            < indexOf(QStringLiteral("GetDeviceStatusAndType")));
    QCOMPARE(countries->count(), 3);
    QCOMPARE(label("statutText")->text(), QStringLiteral("Enregistré"));
    QCOMPARE(title->text(),
             QStringLiteral("Votre assistant d'aide à la conduite N° 100 a été détecté sur ")
                 + devicePath);

    // The country list is in: a later fault does not ask for it again.
    server.answerWithStatus(QStringLiteral("GetDeviceStatusAndType"), 503);
    detect();
    QCOMPARE(session.step, int(AwaitServerError));
    server.clear();
    detection->click();
    QTRY_VERIFY(settled());
    QCOMPARE(requestsFor(QStringLiteral("GetCountries")), 0);
}

// An application error's text is the server's: it is not read as markup.
void TestWorkflow::serverTextShownAsPlainText()
{
    writeIdentity("ICCID=9100,IMEI=100;BUILD=12000");
    // The error's message is the green markup itself. Only one answer gets it.
    server.answerWithError(QStringLiteral("GetDeviceStatusAndType"), QStringLiteral("E_1"), 1,
                           greenSuccess);
    detect();
    QLabel *messages = label("l_messages");
    // The label holds the markup text followed by a newline.
    QCOMPARE(messages->text(), greenSuccess + QLatin1Char('\n'));
    // No green pixel is drawn, so the text is shown as characters and not read as markup.
    QVERIFY(!drawsGreen(messages));
}

void TestWorkflow::outsideTextsShownAsPlainText_data()
{
    QTest::addColumn<Action>("show");
    QTest::addColumn<QString>("labelName");

    // Each row puts the markup into one outside value, calls the routine that shows it, and names
    // the label to examine.
    QTest::newRow("IMEI in the title") << Action([] {
        deviceLumo->imei = greenSuccess;
        deviceManager->devicePage->showDeviceDetected();
    }) << "l_titrePageDevice";
    QTest::newRow("ICCID") << Action([] {
        deviceLumo->iccid = greenSuccess;
        deviceManager->devicePage->showDeviceDetected();
    }) << "iccid";
    // The device name is shown only for status "r", so the row sets that letter first.
    QTest::newRow("device name from the server") << Action([] {
        deviceLumo->status = QStringLiteral("r");
        deviceLumo->deviceName = greenSuccess;
        deviceManager->devicePage->showDeviceStatus();
    }) << "deviceName";
    QTest::newRow("status letter from the server") << Action([] {
        deviceLumo->status = greenSuccess;
        deviceManager->devicePage->showDeviceStatus();
    }) << "statutText";
    // Version labels are shown only when an update is available, so the row sets that status.
    QTest::newRow("map file name on the device") << Action([] {
        deviceLumo->status = QStringLiteral("r");
        mapResource->updateStatus = StatusUpdateAvailable;
        mapResource->versionLabel = greenSuccess;
        deviceManager->showUpdateStatus(QStringLiteral("geo_map"));
    }) << "l_versionMap";
    QTest::newRow("program release from the server") << Action([] {
        deviceLumo->status = QStringLiteral("r");
        programResource->updateStatus = StatusUpdateAvailable;
        programResource->versionLabel = greenSuccess;
        programResource->release = greenSuccess;
        deviceManager->showUpdateStatus(QStringLiteral("program"));
    }) << "l_versionProgramme";
}

// What the device or the services say is shown as it is, never as markup.
void TestWorkflow::outsideTextsShownAsPlainText()
{
    QFETCH(Action, show);
    QFETCH(QString, labelName);
    // A fresh device with its root path, on the status position with the device page shown, so
    // every row starts the same way.
    deviceLumo->reset();
    deviceLumo->rootPath = devicePath;
    position(PhaseStatus, StatusShow);
    widget<QStackedWidget>("pageWizard")->setCurrentWidget(page("page_device"));
    show();
    QLabel *shown = label(qPrintable(labelName));
    // The label is made visible so that its drawing can be grabbed.
    shown->show();
    QVERIFY2(shown->text().contains(greenSuccess), qPrintable(shown->text()));
    QVERIFY(!drawsGreen(shown));
    // Moved to the form step, then the test waits for the requests the display routines started,
    // so none of them lands in the next test.
    position(PhaseAwaitUser, AwaitForm);
    QTRY_COMPARE(adminServer->soapRequests, 0);
}

void TestWorkflow::statusLookupError()
{
    // IMEI 999 is unknown to the scenario.
    writeIdentity("ICCID=9999,IMEI=999;BUILD=12000");
    detect();
    // An unknown device is still plugged in: its lookup failed (not "no
    // device"), and the detection is offered again.
    QCOMPARE(deviceLumo->status, QStringLiteral("!"));
    // The device is present but its lookup failed, so the "other device" wait step is used and the
    // detection page shows the new-detection label.
    QCOMPARE(session.step, int(AwaitOtherDevice));
    QCOMPARE(label("statutText")->text(), QStringLiteral("recherche du statut échouée"));
    QCOMPARE(label("l_titrePageDevice")->text(),
             QStringLiteral("Votre assistant d'aide à la conduite N° 999 a été détecté sur ")
                 + devicePath);
    QCOMPARE(currentPage(), page("page_detection"));
    QVERIFY(label("l_detection")->isHidden());
    QVERIFY(!label("l_nouvelleDetection")->isHidden());
    QVERIFY(button("b_lancerDetection")->isEnabled());
    QVERIFY(button("b_quitter")->isEnabled());
}

// ---- The loop ----

void TestWorkflow::replyDuringDownloadTakesNoStep()
{
    // A turn at detection start with one request marked in flight, the guard that a download sets.
    position(PhaseDetection, DetectionStart);
    session.pendingRequest = 1;
    // The country reply triggers a turn. It logs itself, stops at the guard, and leaves phase and
    // step unchanged.
    adminServer->requestCountries(0);
    QTRY_COMPARE(adminServer->soapRequests, 0);
    QCOMPARE(session.phase, int(PhaseDetection));
    QCOMPARE(session.step, int(DetectionStart));
    QCOMPARE(loopLines.value(0),
             QStringLiteral("Loop for phase 1 step 0 pendingRequest 1 soaprequests 0"));
    // Exactly one turn ran.
    QCOMPARE(loopLines.size(), 1);
    // The guard is released and the session parked, so later tests start without a request in
    // flight.
    session.pendingRequest = 0;
    position(PhaseAwaitUser, AwaitForm);
}

// The logged line shows the session at the form step: PhaseAwaitUser prints as phase 6 and
// AwaitForm as step 9.
void TestWorkflow::loopDebugLine()
{
    position(PhaseAwaitUser, AwaitForm);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(
        loopLines,
        QStringList { QStringLiteral("Loop for phase 6 step 9 pendingRequest 0 soaprequests 0") });
}

// The detection lets pending events run; a turn started there (by a reply
// while a download is in flight) stops at the guard, and the detection
// goes on.
void TestWorkflow::nestedTurnPassesTheGuard()
{
    writeIdentity("ICCID=9100,IMEI=100;BUILD=12000");
    bool nestedRan = false;
    // The queued lambda runs while detection lets events run. It marks a request in flight, runs a
    // nested turn that must stop at the guard, and then restores the count.
    QMetaObject::invokeMethod(
        qApp,
        [&nestedRan] {
            nestedRan = true;
            ++session.pendingRequest;
            deviceManager->workflow->runWorkflow();
            --session.pendingRequest;
        },
        Qt::QueuedConnection);
    detect();
    QVERIFY(nestedRan);
    // The nested turn is the second line logged, at phase 1 step 0 with one request in flight.
    QCOMPARE(loopLines.value(1),
             QStringLiteral("Loop for phase 1 step 0 pendingRequest 1 soaprequests 0"));
    // Detection carried on to status "r" with a single status lookup.
    QCOMPARE(deviceLumo->status, QStringLiteral("r"));
    QCOMPARE(requestsFor(QStringLiteral("GetDeviceStatusAndType")), 1);
}

void TestWorkflow::continueButtonHasAtMostOneSlot()
{
    // The same button serves several steps, so each step must leave at most one connection on it.
    QPushButton *continuer = button("b_continuer");
    // A failed download offers "Continuer" to download again.
    position(PhaseUpdate, UpdateDownload);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(session.step, int(AwaitRetry));
    // The retry step connects one slot to "Continuer".
    QCOMPARE(clickedReceivers(continuer), 1);
    // The sponsorship's confirmation takes the button over.
    position(PhaseRegistration, RegistrationSponsorshipDone);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(session.step, int(AwaitContinueRegistration));
    // The sponsorship confirmation replaces the retry slot instead of adding to it.
    QCOMPARE(clickedReceivers(continuer), 1);
    // Twice the same situation still leaves one connection.
    position(PhaseRegistration, RegistrationSponsorshipDone);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(clickedReceivers(continuer), 1);
    // The click removes the slot and finishes the registration path.
    continuer->click();
    QCOMPARE(clickedReceivers(continuer), 0);
    QTRY_VERIFY(settled());
    // While the two-step package is fetched: "Continuer" shown and enabled,
    // but connected to nothing.
    downloadManager->retryMode = RetryTwoStepPackage;
    // In two-step package mode the retry step shows and enables "Continuer" but connects nothing
    // to it.
    position(PhaseUpdate, UpdateError);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(session.step, int(AwaitRetry));
    QCOMPARE(clickedReceivers(continuer), 0);
    QVERIFY(!continuer->isHidden());
    QVERIFY(continuer->isEnabled());
}

void TestWorkflow::twoStepInstructionsHoldTheGuard()
{
    QPushButton *continuer = button("b_continuer");
    // The two-step instructions hold one request in flight, so no other turn can move on until the
    // owner presses "Continuer".
    position(PhaseUpdate, UpdateTwoStepInstructions);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(session.pendingRequest, 1);
    QCOMPARE(session.step, int(UpdateTwoStepInstructions));
    QCOMPARE(clickedReceivers(continuer), 1);
    QVERIFY(continuer->isEnabled());
    // Quit is disabled while the instructions wait.
    QVERIFY(!button("b_quitter")->isEnabled());
    QVERIFY(label("listeTexte2")
                ->text()
                .startsWith(QStringLiteral(
                    "1) Ejectez et déconnectez votre appareil.                              \n"
                    "2) Patientez 5 secondes durant la préparation,                         \n")));
    // A reply meanwhile takes no step.
    adminServer->requestCountries(0);
    QTRY_COMPARE(adminServer->soapRequests, 0);
    QCOMPARE(session.step, int(UpdateTwoStepInstructions));

    // The click gives the hold back, returns to the device page and runs a turn at phase 3 step
    // 100.
    continuer->click();
    QCOMPARE(session.pendingRequest, 0);
    QCOMPARE(currentPage(), page("page_device"));
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 3 step 100 pendingRequest 0 soaprequests 0")));
    // At most one connection is left after the click.
    QVERIFY(clickedReceivers(continuer) <= 1);
    QTRY_VERIFY(settled());
}

// A second click that arrives while the first one's events run must not
// give the hold back twice nor start the download twice.
void TestWorkflow::continuePressedTwiceStartsOneDownload()
{
    QPushButton *continuer = button("b_continuer");
    position(PhaseUpdate, UpdateTwoStepInstructions);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(session.pendingRequest, 1);
    // Cleared so that only the turns started by the two clicks are counted.
    loopLines.clear();
    // The queued click is posted first but runs only while events are processed. The direct click
    // runs immediately, so the queued one arrives while the first click's work is still in
    // progress.
    QVERIFY(QMetaObject::invokeMethod(continuer, "click", Qt::QueuedConnection));
    continuer->click();
    QTRY_VERIFY(settled());
    const int downloadTurns = int(
        std::count(loopLines.cbegin(), loopLines.cend(),
                   QStringLiteral("Loop for phase 3 step 100 pendingRequest 0 soaprequests 0")));
    // One download turn, and a hold of 0 rather than -1: the second click neither repeats the
    // download nor gives the hold back twice.
    QCOMPARE(downloadTurns, 1);
    QCOMPARE(session.pendingRequest, 0);
}

// ---- The status display ----

void TestWorkflow::statusTable_data()
{
    // Each row sets the status letter, the registered flag and the build, then expects the status
    // text, the phase and step reached, whether the name is shown, and how many certificate
    // requests are made.
    QTest::addColumn<QString>("letter");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("build");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("nameShown");
    QTest::addColumn<int>("certificateRequests");

    const QString conform
        = QStringLiteral("enregistré et conforme au Décret n°2012-3 du 4 janvier 2012");
    QTest::newRow("- no device") << "-" << false << 1 << "" << 6 << 2 << false << 0;
    QTest::newRow("! lookup failed")
        << "!" << false << 1 << "recherche du statut échouée" << 6 << 3 << false << 0;
    QTest::newRow("t stolen") << "t" << false << 1 << "Volé" << 6 << 0 << false << 0;
    QTest::newRow("l lost") << "l" << false << 1 << "Perdu" << 6 << 0 << false << 0;
    QTest::newRow("d cancelled") << "d" << false << 1 << "Résilié" << 6 << 0 << false << 0;
    QTest::newRow("u in repair") << "u" << false << 1 << "En réparation" << 6 << 0 << false << 0;
    QTest::newRow("b broken") << "b" << false << 1 << "Cassé" << 6 << 0 << false << 0;
    // Build 230016 gives plain "Enregistré" without a certificate request. Build 230017 gives the
    // conformity text and one request.
    QTest::newRow("r build 230016")
        << "r" << false << 230016 << "Enregistré" << 3 << 0 << true << 0;
    QTest::newRow("r build 230017") << "r" << false << 230017 << conform << 3 << 0 << true << 1;
    // Letter "a" with build 230017 asks for no certificate, since only letter "r" does here.
    QTest::newRow("a registered") << "a" << true << 230017 << "Enregistré" << 3 << 0 << false << 0;
    QTest::newRow("z registered") << "z" << true << 1 << "Non enregistré" << 3 << 0 << false << 0;
    QTest::newRow("s registered") << "s" << true << 1 << "Suspendu" << 3 << 0 << false << 0;
    QTest::newRow("y registered") << "y" << true << 1 << "Suspendu" << 3 << 0 << false << 0;
    // With registered false, letters s and z lead to phase 4 and the unregistered text. With
    // registered true they stay in phase 3.
    QTest::newRow("s not registered")
        << "s" << false << 1 << "appareil non enregistré" << 4 << 0 << false << 0;
    QTest::newRow("z not registered")
        << "z" << false << 1 << "appareil non enregistré" << 4 << 0 << false << 0;
}

void TestWorkflow::statusTable()
{
    QFETCH(QString, letter);
    QFETCH(bool, registered);
    QFETCH(int, build);
    QFETCH(QString, text);
    QFETCH(int, phase);
    QFETCH(int, step);
    QFETCH(bool, nameShown);
    QFETCH(int, certificateRequests);

    // The device fields are set directly, so no detection or lookup is involved.
    deviceLumo->status = letter;
    deviceLumo->registered = registered;
    deviceLumo->build = build;
    deviceLumo->deviceName = QStringLiteral("Clio");
    deviceLumo->modelName = QStringLiteral("NIMBO");
    deviceLumo->deviceId = 10;
    position(PhaseStatus, StatusShow);
    deviceManager->devicePage->showDeviceStatus();
    QCOMPARE(label("statutText")->text(), text);
    QCOMPARE(session.phase, phase);
    QCOMPARE(session.step, step);
    QCOMPARE(!label("deviceName")->isHidden(), nameShown);
    QCOMPARE(!label("l_deviceName")->isHidden(), nameShown);
    // The status caption is hidden only for "-".
    QCOMPARE(label("statutLabel")->isHidden(), letter == QLatin1String("-"));
    // The model is shown only for letters ! r a z s y. For example "t" leaves the type label
    // empty, and "r" shows NIMBO. No row uses an empty letter, which contains() would match.
    const bool modelShown = QStringLiteral("!razsy").contains(letter);
    QCOMPARE(label("deviceType")->text(), modelShown ? QStringLiteral("NIMBO") : QString());
    // Waits for requests started by the display, such as a certificate request, before counting
    // them.
    QTRY_COMPARE(adminServer->soapRequests, 0);
    QCOMPARE(requestsFor(QStringLiteral("GetCertificate_lang")), certificateRequests);
    position(PhaseAwaitUser, AwaitForm);
}

void TestWorkflow::unsettledStatusWaitsWithDetection_data()
{
    QTest::addColumn<QByteArray>("imei");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("letter");

    // "?" and an unhandled letter such as "q" both end on the step that offers detection again.
    QTest::newRow("? lookup running") << QByteArray("300") << "recherche du statut en cours"
                                      << "?";
    QTest::newRow("unknown letter") << QByteArray("301") << "non traité - q"
                                    << "q";
}

void TestWorkflow::unsettledStatusWaitsWithDetection()
{
    QFETCH(QByteArray, imei);
    QFETCH(QString, text);
    QFETCH(QString, letter);

    writeIdentity("ICCID=9" + imei + ",IMEI=" + imei + ";BUILD=12000");
    detect();
    QCOMPARE(deviceLumo->status, letter);
    QCOMPARE(label("statutText")->text(), text);
    QCOMPARE(session.step, int(AwaitDetectionOffered));
    // The turn ended: no second run of the status row.
    const int statusTurns = int(
        std::count(loopLines.cbegin(), loopLines.cend(),
                   QStringLiteral("Loop for phase 2 step 0 pendingRequest 0 soaprequests 0")));
    QCOMPARE(statusTurns, 1);
    QVERIFY(button("b_lancerDetection")->isEnabled());
    QVERIFY(!button("b_lancerDetection")->isHidden());
    QCOMPARE(button("b_lancerDetection")->text(), QStringLiteral("Relancer la détection"));
    QVERIFY(button("b_quitter")->isEnabled());
    QCOMPARE(currentPage(), page("page_device"));
    // The title is only checked for the lookup-in-progress row.
    if (letter == QLatin1String("?")) {
        QCOMPARE(label("l_titrePageDevice")->text(),
                 QStringLiteral("Votre assistant d'aide à la conduite N° %1 a été détecté sur %2")
                     .arg(QString::fromLatin1(imei), devicePath));
    }
}

void TestWorkflow::detectedTitleTakesDeviceTextsAsTheyAre()
{
    // The IMEI and the root path contain %1 and %2.
    deviceLumo->status = QStringLiteral("?");
    deviceLumo->imei = QStringLiteral("yyyyyyyyyy%1");
    deviceLumo->rootPath = QStringLiteral("/media/%2");
    position(PhaseStatus, StatusShow);
    deviceManager->devicePage->showDeviceStatus();
    // Both come out literally, so placeholders inside device texts are not filled in while the
    // title is formatted.
    QCOMPARE(label("l_titrePageDevice")->text(),
             QStringLiteral("Votre assistant d'aide à la conduite N° yyyyyyyyyy%1 a été détecté "
                            "sur /media/%2"));
    position(PhaseAwaitUser, AwaitForm);
}

void TestWorkflow::positionWithoutRowEndsTheTurn_data()
{
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");

    // Positions that match no row of the workflow.
    QTest::newRow("phase 6, certificate file error step") << 6 << 901;
    QTest::newRow("phase 2, other step") << 2 << 5;
    QTest::newRow("phase 1, unknown step") << 1 << 42;
    QTest::newRow("phase 0") << 0 << 0;
}

void TestWorkflow::positionWithoutRowEndsTheTurn()
{
    QFETCH(int, phase);
    QFETCH(int, step);

    // Disabled first, so the check below proves that the turn enabled it.
    button("b_lancerDetection")->setEnabled(false);
    position(phase, step);
    deviceManager->workflow->runWorkflow();
    // At most two turns: the one run here and possibly one after it.
    QVERIFY(loopLines.size() <= 2);
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDetectionOffered));
    QVERIFY(button("b_lancerDetection")->isEnabled());
}

// ---- The model display ----

void TestWorkflow::deviceModel_data()
{
    // Each row gives the type on record, the device capacity in bytes, and the expected type,
    // model, picture and map type afterwards.
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<int>("newType");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("mapType");

    QTest::newRow("15 on 1 500 000 000 bytes") << 15 << Q_INT64_C(1500000000) << 17 << "NIMBO"
                                               << "://nimbo_run"
                                               << "x";
    // 4 500 000 000 bytes is the dividing line. Type 15 stays Lumo at that size, while 4 499 999
    // 999 bytes, one byte less, turns type 16 into 18 NIMBO.
    QTest::newRow("15 on 4 500 000 000 bytes") << 15 << Q_INT64_C(4500000000) << 15 << "Lumo"
                                               << "://lumo_run"
                                               << "p";
    QTest::newRow("16 on 4 499 999 999 bytes") << 16 << Q_INT64_C(4499999999) << 18 << "NIMBO"
                                               << "://nimbo_run"
                                               << "x";
    // Type 18 on 1 000 000 000 bytes becomes 16 and Lumo.
    QTest::newRow("18 on 1 000 000 000 bytes") << 18 << Q_INT64_C(1000000000) << 16 << "Lumo"
                                               << "://lumo_run"
                                               << "p";
    QTest::newRow("17 on 2 000 000 000 bytes") << 17 << Q_INT64_C(2000000000) << 17 << "NIMBO"
                                               << "://nimbo_run"
                                               << "x";
    // An unlisted type is left unchanged with an empty model.
    QTest::newRow("other type") << 3 << Q_INT64_C(2000000000) << 3 << ""
                                << "://lumo_run"
                                << "p";
}

void TestWorkflow::deviceModel()
{
    QFETCH(int, type);
    QFETCH(qint64, capacity);
    QFETCH(int, newType);
    QFETCH(QString, model);
    QFETCH(QString, picture);
    QFETCH(QString, mapType);

    // Every input to the model choice is reset, so each row starts the same whatever the previous
    // row left behind.
    deviceLumo->deviceType = type;
    deviceLumo->deviceId = 10;
    deviceLumo->modelName.clear();
    deviceManager->runPicture = QStringLiteral("://lumo_run");
    os->totalBytes = capacity;
    programResource->resourceType = QStringLiteral("p");
    mapResource->resourceType = QStringLiteral("p");
    // Applying the model moves detection to the version check. The session is then parked, and the
    // test waits for the requests that were started.
    position(PhaseDetection, DetectionApplyModel);
    deviceManager->devicePage->applyDeviceModel();
    QCOMPARE(session.step, int(DetectionCheckVersions));
    position(PhaseAwaitUser, AwaitForm);
    QTRY_COMPARE(adminServer->soapRequests, 0);

    QCOMPARE(deviceLumo->deviceType, newType);
    QCOMPARE(deviceLumo->modelName, model);
    QCOMPARE(deviceManager->runPicture, picture);
    // SetDeviceType is sent only when the type changed, carrying the new type as a decimal string.
    QCOMPARE(requestsFor(QStringLiteral("SetDeviceType")), newType != type ? 1 : 0);
    if (newType != type)
        QCOMPARE(lastRequestFor(QStringLiteral("SetDeviceType"))
                     .arguments.value(QStringLiteral("device_type")),
                 QString::number(newType));
    // The program is asked again whenever its type is not the variant, always as "p".
    int programRequests = 0;
    int mapRequests = 0;
    for (const WorkflowStandin::Call &call : server.calls()) {
        if (call.method != QLatin1String("GetResourceDetail_lang"))
            continue;
        const QString name = call.arguments.value(QStringLiteral("resource_name"));
        const QString sentType = call.arguments.value(QStringLiteral("resource_type"));
        if (name == QLatin1String("program")) {
            ++programRequests;
            QCOMPARE(sentType, QStringLiteral("p"));
        } else if (name == QLatin1String("geo_map")) {
            ++mapRequests;
            QCOMPARE(sentType, mapType);
        }
    }
    // Lumo rows ask for no resource details. Every other row asks once for the program as "p" and
    // once for the map with the row's map type, including the unlisted-type row with its "p".
    const bool variantIsP = model == QLatin1String("Lumo");
    QCOMPARE(programRequests, variantIsP ? 0 : 1);
    QCOMPARE(mapRequests, variantIsP ? 0 : 1);
    // The device picture label is visible after the model is applied.
    QVERIFY(!label("l_imageKestrane")->isHidden());
}

// ---- Bad input ----

void TestWorkflow::identityValues_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("pageName");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<bool>("deviceBeside");

    const QString mandatory = QStringLiteral("Mise à jour programme obligatoire");
    const QString failed = QStringLiteral("recherche du statut échouée");
    // Well below the bound on the identity line's length.
    const QByteArray longValue(20000, '7');
    // Nothing to identify it by and no program build: the program update is
    // mandatory, and with no program offered the device page waits.
    QTest::newRow("empty line") << QByteArray() << "#" << 0 << "page_device" << mandatory << false;
    // Empty values between the separators.
    QTest::newRow("empty values") << QByteArray("ICCID=,IMEI=;BUILD=") << "#" << 0 << "page_device"
                                  << mandatory << false;
    // Separators and equals signs only, with no values.
    QTest::newRow("separators only")
        << QByteArray(",;,;===;") << "#" << 0 << "page_device" << mandatory << false;
    // A device that a program beside the test mounts is not this test's:
    // its numbers do not fill the empty line.
    QTest::newRow("empty line, a device mounted beside")
        << QByteArray() << "#" << 0 << "page_device" << mandatory << true;
    // Numbers the services do not know: the lookup failed.
    QTest::newRow("absurdly long IMEI and ICCID")
        << QByteArray("ICCID=" + longValue + ",IMEI=" + longValue + ";BUILD=230017") << "!" << 3
        << "page_detection" << failed << false;
    // The services' empty status: not identified, with a program on record.
    QTest::newRow("status without letter")
        << QByteArray("ICCID=9302,IMEI=302;BUILD=230017") << "#" << 4 << "page_texte"
        << "numéro de série non trouvé" << false;
    // A stolen device stays on the device page with "Volé".
    QTest::newRow("stolen device")
        << QByteArray("ICCID=9303,IMEI=303;BUILD=230017") << "t" << 0 << "page_device"
        << "Volé" << false;
}

void TestWorkflow::identityValues()
{
    QFETCH(QByteArray, identity);
    QFETCH(QString, status);
    QFETCH(int, step);
    QFETCH(QString, pageName);
    QFETCH(QString, statusText);
    QFETCH(bool, deviceBeside);

    // Runs on every exit from the row, including failures and skips, so the tmpfs is not left
    // mounted.
    const auto besideGone = qScopeGuard([&] {
        if (deviceBeside)
            unmountDeviceBeside();
    });
    // Mounting needs root. Without it this row is skipped rather than failed.
    if (deviceBeside && !mountDeviceBeside())
        QSKIP("needs a tmpfs mount (root)");
    writeIdentity(identity);
    detect();
    QCOMPARE(deviceLumo->status, status);
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, step);
    QCOMPARE(currentPage()->objectName(), pageName);
    QCOMPARE(label("statutText")->text(), statusText);
    QPushButton *detection = button("b_lancerDetection");
    const bool detectionOffered = detection->isEnabled() && !detection->isHidden();
    const bool otherDeviceOffered
        = button("b_autreAppareil")->isEnabled() && !button("b_autreAppareil")->isHidden();
    // At least one way forward is offered: detection again, or another device.
    QVERIFY(detectionOffered || otherDeviceOffered);
    // Fewer than 100 turns: bad input does not keep the loop turning.
    QVERIFY(loopLines.size() < 100);
}

void TestWorkflow::populateCountries_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("ids");

    // An empty list leaves a single entry, France with id 1.
    QTest::newRow("no element") << "<countries/>" << QStringList { "France" } << QList<int> { 1 };
    QTest::newRow("three countries")
        << "<countries><element><id>1</id><name>France</name></element>"
           "<element><id>33</id><name>Belgique</name></element>"
           "<element><name>Suisse</name><id>41</id></element></countries>"
        << QStringList { "France", "Belgique", "Suisse" } << QList<int> { 1, 33, 41 };
    // An id "abc" becomes 0 and a missing name becomes empty. The <other/> node adds nothing, and
    // an element with a name only gets id 0.
    QTest::newRow("missing and bad fields") << "<countries><element><id>abc</id></element><other/>"
                                               "<element><name>Italie</name></element></countries>"
                                            << QStringList { "", "Italie" } << QList<int> { 0, 0 };
    // Names and ids are found under nested children, and their order does not matter.
    QTest::newRow("names found at any depth")
        << "<countries><element><x><name>Espagne</name><id>34</id></x></element></countries>"
        << QStringList { "Espagne" } << QList<int> { 34 };
}

void TestWorkflow::populateCountries()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, ids);

    QDomDocument document;
    // The XML must parse, otherwise the row fails before populateCountries is called.
    QVERIFY(document.setContent(xml));
    QDomNode countries = document.documentElement();
    deviceManager->registrationPage->populateCountries(&countries);
    QComboBox *combo = widget<QComboBox>("combo_country");
    QCOMPARE(combo->count(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(combo->itemText(i), names.at(i));
        QCOMPARE(combo->itemData(i).toInt(), ids.at(i));
    }
}

void TestWorkflow::updateSlots()
{
    // The update count is read first, so the check below sees exactly one added.
    position(PhaseAwaitUser, AwaitDevicePage);
    const int updatesBefore = session.pendingUpdates;
    // Enabled first, so the check proves the slot disabled it.
    button("b_miseAJourProgram")->setEnabled(true);
    QVERIFY(QMetaObject::invokeMethod(deviceManager->workflow, "miseAjourProgramme"));
    QVERIFY(!button("b_miseAJourProgram")->isEnabled());
    QCOMPARE(label("l_versionProgramme")->text(),
             QStringLiteral("Mise à jour du programme en cours\nVeuillez ne pas éteindre votre "
                            "appareil"));
    QCOMPARE(programResource->updateStatus, int(StatusUpdateRequested));
    QCOMPARE(session.pendingUpdates, updatesBefore + 1);
    // Asking for the update runs a turn at phase 3 step 0.
    QVERIFY(loopLines.contains(
        QStringLiteral("Loop for phase 3 step 0 pendingRequest 0 soaprequests 0")));
    QTRY_VERIFY(settled());
}

void TestWorkflow::endOfOneUpdate_data()
{
    QTest::addColumn<int>("pendingUpdates");
    QTest::addColumn<int>("certificateState");
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("step");

    // Each row gives the updates still pending, the certificate state, and the phase and step of
    // the turn after the end of an update. With 2 pending, one remains and the update phase starts
    // again at phase 3 step 0.
    QTest::newRow("another update remains") << 2 << 0 << 3 << 0;
    QTest::newRow("program to update first") << 1 << 1 << 6 << 4;
    QTest::newRow("certificate to download") << 1 << 2 << 5 << 50;
    // States 2 and 3 both lead to the certificate download at phase 5 step 50.
    QTest::newRow("certificate reply passing") << 1 << 3 << 5 << 50;
    QTest::newRow("certificate present") << 1 << 4 << 6 << 0;
    QTest::newRow("no certificate") << 1 << 5 << 6 << 0;
    QTest::newRow("nothing yet") << 1 << 0 << 6 << 0;
}

// Phase 3 step 900: the turn after it shows where it leads.
void TestWorkflow::endOfOneUpdate()
{
    QFETCH(int, pendingUpdates);
    QFETCH(int, certificateState);
    QFETCH(int, phase);
    QFETCH(int, step);

    // One is taken off by the end turn, so 2 becomes 1 and 1 becomes 0.
    session.pendingUpdates = pendingUpdates;
    // The end of the manager's own download: no item's status to redraw.
    downloadManager->currentResource = kxmResource;
    // Nothing left for the next selection to update.
    programResource->updateStatus = StatusNone;
    mapResource->updateStatus = StatusNone;
    deviceLumo->certificateState = certificateState;
    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-9.pdf");
    // Disabled first, so the checks below prove the end turn enabled them again.
    button("b_miseAJourProgram")->setEnabled(false);
    button("b_miseAJourGeoMap")->setEnabled(false);
    // Cleared so that the file name can only come from this turn.
    messagesManager->text.clear();
    position(PhaseUpdate, UpdateEnd);
    deviceManager->workflow->runWorkflow();
    QTRY_VERIFY(settled());

    QCOMPARE(loopLines.value(1),
             QStringLiteral("Loop for phase %1 step %2 pendingRequest 0 soaprequests 0")
                 .arg(phase)
                 .arg(step));
    QCOMPARE(session.pendingUpdates, pendingUpdates - 1);
    QVERIFY(button("b_miseAJourProgram")->isEnabled());
    QVERIFY(button("b_miseAJourGeoMap")->isEnabled());
    // The certificate file name is mentioned only for state 4, when a certificate is present.
    QCOMPARE(messagesManager->text.contains(QStringLiteral("KESTRANE-veldrin-certificat-9.pdf")),
             certificateState == 4);
}

void TestWorkflow::certificateRows_data()
{
    // Each row gives a certificate step, plus the buttons expected shown, hidden, enabled and
    // disabled after it.
    QTest::addColumn<int>("step");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QStringList>("hidden");
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<QStringList>("disabled");

    QTest::newRow("190 downloaded")
        << int(CertificateDownloaded) << QStringList { "b_openCertificate" } << QStringList {}
        << QStringList { "b_openCertificate" } << QStringList { "b_downloadCertificate" };
    QTest::newRow("250 reader offered")
        << int(CertificateOfferReader) << QStringList { "b_downloadReader" } << QStringList {}
        << QStringList { "b_downloadReader" } << QStringList {};
    QTest::newRow("260 reader withdrawn")
        << int(CertificateHideReader) << QStringList {} << QStringList { "b_downloadReader" }
        << QStringList {} << QStringList { "b_downloadReader" };
    QTest::newRow("900 back to the device")
        << int(CertificateBackToDevice) << QStringList {}
        << QStringList { "b_openCertificate", "b_downloadCertificate" } << QStringList {}
        << QStringList { "b_openCertificate" };
}

void TestWorkflow::certificateRows()
{
    QFETCH(int, step);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, hidden);
    QFETCH(QStringList, enabled);
    QFETCH(QStringList, disabled);

    deviceLumo->certificateFileName = QStringLiteral("KESTRANE-veldrin-certificat-9.pdf");
    // Each button starts in the opposite state to the one expected: visible only if it should end
    // hidden, enabled only if it should end disabled. In "190 downloaded", b_openCertificate
    // starts hidden and disabled and must end shown and enabled.
    for (const char *name : { "b_openCertificate", "b_downloadCertificate", "b_downloadReader" }) {
        button(name)->setVisible(hidden.contains(QLatin1String(name)));
        button(name)->setEnabled(disabled.contains(QLatin1String(name)));
    }
    widget<QStackedWidget>("pageWizard")->setCurrentWidget(page("page_certificate"));
    // Every certificate step ends on the device-page wait step.
    position(PhaseCertificate, step);
    deviceManager->workflow->runWorkflow();
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitDevicePage));
    for (const QString &name : shown)
        QVERIFY2(!button(qPrintable(name))->isHidden(), qPrintable(name));
    for (const QString &name : hidden)
        QVERIFY2(button(qPrintable(name))->isHidden(), qPrintable(name));
    for (const QString &name : enabled)
        QVERIFY2(button(qPrintable(name))->isEnabled(), qPrintable(name));
    for (const QString &name : disabled)
        QVERIFY2(!button(qPrintable(name))->isEnabled(), qPrintable(name));
    // Going back to the device page shows it and names the certificate file in the message.
    if (step == CertificateBackToDevice) {
        QCOMPARE(currentPage(), page("page_device"));
        QVERIFY(
            messagesManager->text.contains(QStringLiteral("KESTRANE-veldrin-certificat-9.pdf")));
    }
}

void TestWorkflow::connectOtherDevice()
{
    // The status and ICCID are filled and shown first, so the checks prove that the click cleared
    // and hid them.
    label("statutText")->setText(QStringLiteral("Enregistré"));
    label("iccid")->setText(QStringLiteral("9100"));
    label("statutLabel")->show();
    label("iccidLabel")->show();
    position(PhaseAwaitUser, AwaitDevicePage);
    button("b_autreAppareil")->setEnabled(true);
    // The click goes through the real slot. The session moves to the other-device step and the
    // detection page.
    button("b_autreAppareil")->click();
    QCOMPARE(session.phase, int(PhaseAwaitUser));
    QCOMPARE(session.step, int(AwaitOtherDevice));
    QVERIFY(label("l_messages")->text().isEmpty());
    QVERIFY(label("statutText")->text().isEmpty());
    QVERIFY(label("iccid")->text().isEmpty());
    QVERIFY(label("statutLabel")->isHidden());
    QVERIFY(label("iccidLabel")->isHidden());
    // The title goes back to the no-device text.
    QCOMPARE(label("l_titrePageDevice")->text(), deviceManager->titleNoDevice);
    QCOMPARE(currentPage(), page("page_detection"));
    QVERIFY(label("l_detection")->isHidden());
    QVERIFY(!label("l_nouvelleDetection")->isHidden());
    QVERIFY(button("b_lancerDetection")->isEnabled());
    // The detection button reads "Lancer la détection" again, not "Relancer".
    QCOMPARE(button("b_lancerDetection")->text(), QStringLiteral("Lancer la détection"));
}

KESTRANE_TEST_MAIN(QApplication, TestWorkflow)

#include "tst_workflow.moc"
