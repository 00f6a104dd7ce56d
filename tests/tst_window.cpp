/*
 * Exercises the main window as start-up builds it, through one shared DeviceManager and the global
 * objects Startup creates. It covers the window's fixed sizes and first widget states, the fonts
 * and palettes it draws with, captions that must not be cut, the coloured message line, the
 * transfer figures, and the update-status sentences for the program and map resources.
 * initTestCase must run first, since every later slot reads the objects it creates. Qt Test then
 * runs the private slots in declaration order against that same window, so tests that switch the
 * page, show the transfer statistics or change the device path put them back. The status tests
 * build their download and device files inside a temporary directory held by the test object.
 */
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "ManagerVersion.h"
#include "app/DeviceManager.h"
#include "app/DevicePage.h"
#include "app/Startup.h"
#include "device/DeviceLumo.h"
#include "device/MessagesManager.h"
#include "device/SessionState.h"
#include "device/WorkDirectory.h"
#include "downloads/Resource.h"
#include "tests/support/SoapTestSupport.h"
#include "ui_DeviceManager.h"

// The window as start-up leaves it, and its message and transfer displays.
class TestWindow : public QObject
{
    Q_OBJECT
public:
private Q_SLOTS:
    void initTestCase();
    void constructionState();
    void fontsAfterConstruction();
    void shownLook_data();
    void shownLook();
    void textsAndButtonFacesAreDrawnInTheirColours();
    void bothWindowsFontNamesUseOneFace();
    void noCaptionIsCutOff();
    void messageKinds_data();
    void messageKinds();
    void longMessageFitsTheMessageLine_data();
    void longMessageFitsTheMessageLine();
    void messageThroughMessagesManagerIsNeverBold();
    void r1004Rule_data();
    void r1004Rule();
    void alignmentIsSetAnewEachTime();
    void formatSizeKo_data();
    void formatSizeKo();
    void transferEstimate();
    void transferOfMoreThan2GiB();
    void transferHeaderOnly();
    void transferWrapsAtOneDay();
    void transferStatsShowAndHide();
    void programStatusSentences_data();
    void programStatusSentences();
    void mapStatusSentences_data();
    void mapStatusSentences();
    void refusedFileNameOffersNothing_data();
    void refusedFileNameOffersNothing();
    void mapLineOnUnidentifiedDevice();
    void mapCopyCompleteClearsStatus();

private:
    // Shorthand for the generated form of the shared window; it is only valid once initTestCase
    // has filled the global deviceManager.
    Ui_DeviceManager *ui() const { return deviceManager->ui; }
    // Holds the download and device-copy files that the status tests make. It lives as long as the
    // test object, so a file made for one row is still there for the next; names containing
    // "absent" are never created in it.
    QTemporaryDir files;
};

void TestWindow::initTestCase()
{
    // The work directory is entered before the process objects are made. A failure here stops the
    // whole run, since every later test needs those objects.
    QVERIFY(Startup::enterWorkDirectory());
    Startup::createProcessObjects();
    // createProcessObjects fills the global deviceManager that ui() and every test go through.
    QVERIFY(deviceManager);
    // Signals are wired to the application object before any test drives the window.
    deviceManager->connectSignals(qApp);
}

void TestWindow::constructionState()
{
    DeviceManager *window = deviceManager;
    QCOMPARE(window->minimumSize(), QSize(700, 700));
    QCOMPARE(window->maximumSize(), QSize(800, 750));
    QCOMPARE(window->windowTitle(), QStringLiteral("KestraneLumoManager"));
    // Start-up alone leaves the window visible: no test shows it.
    QVERIFY(window->isVisible());
    // The build caption joins the version macro and the build number from ManagerVersion.h.
    QCOMPARE(ui()->build_label->text(),
             QStringLiteral("KestraneLumoManager ver %1 build %2")
                 .arg(QStringLiteral(KESTRANE_MANAGER_VERSION))
                 .arg(KESTRANE_MANAGER_BUILD));
    // The acquisition date defaults to the day the test runs, so it is compared with currentDate
    // rather than with a fixed day.
    QCOMPARE(ui()->dateEdit_acquistionDate->date(), QDate::currentDate());
    // The wizard starts on the text page; tests that switch pages return to it.
    QCOMPARE(ui()->pageWizard->currentWidget(), ui()->page_texte);
    // The certificate text still holds its $num$ marker, unreplaced, at start-up.
    QVERIFY(window->certificateText.contains(QLatin1String("$num$")));
    QCOMPARE(window->runPicture, QStringLiteral("://lumo_run"));
    QCOMPARE(window->usbPicture, QStringLiteral("://lumo_usb"));
    QCOMPARE(window->startPicture, QStringLiteral("://lumo_start"));
    QCOMPARE(session.langId, 1);
    // The session carries the same build number as the caption above.
    QCOMPARE(session.buildNumber, KESTRANE_MANAGER_BUILD);
    QCOMPARE(window->titleNoDevice,
             QStringLiteral("Aucun assistant d'aide à la conduite connecté"));

    // What the display reset leaves.
    for (QWidget *hidden : std::initializer_list<QWidget *> {
             ui()->b_miseAJourProgram, ui()->b_miseAJourGeoMap, ui()->b_firmwareUpdates,
             ui()->b_validerEnregistrement, ui()->b_continuer, ui()->b_nouvelleVersion,
             ui()->pb_telechargement, ui()->l_telechargement, ui()->listeTexte2, ui()->l_detection,
             ui()->l_nouvelleDetection, ui()->transfert_restant, ui()->transfert_label_tempsPasse })
        QVERIFY2(hidden->isHidden(), qPrintable(hidden->objectName()));
    // b_quitter appears here and again among the disabled buttons below: it is shown but cannot be
    // used yet.
    for (QWidget *shown : std::initializer_list<QWidget *> {
             ui()->b_lancerDetection, ui()->b_transferPois, ui()->b_clearPoiFile, ui()->b_siteLink,
             ui()->b_quitter })
        QVERIFY2(!shown->isHidden(), qPrintable(shown->objectName()));
    for (QWidget *disabled : std::initializer_list<QWidget *> {
             ui()->b_quitter, ui()->b_lancerDetection, ui()->b_autreAppareil, ui()->b_transferPois,
             ui()->b_clearPoiFile, ui()->b_miseAJourProgram, ui()->b_continuer })
        QVERIFY2(!disabled->isEnabled(), qPrintable(disabled->objectName()));
    // Of the buttons checked, only the site link starts enabled.
    QVERIFY(ui()->b_siteLink->isEnabled());
    QVERIFY(!poiFileSeen);
}

void TestWindow::fontsAfterConstruction()
{
    // These are the fonts set on the widgets right after construction, read without waiting for
    // exposure; shownLook checks what they draw with once shown.
    QCOMPARE(deviceManager->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(deviceManager->font().pointSize(), 11);
    QCOMPARE(ui()->l_titrePageDevice->font().pointSize(), 12);
    QVERIFY(ui()->l_titrePageDevice->font().bold());
    QCOMPARE(ui()->label_10->font().pointSize(), 14);
    QCOMPARE(ui()->b_miseAJourProgram->font().pointSize(), 8);
    QVERIFY(ui()->b_miseAJourProgram->font().bold());
    QCOMPARE(ui()->edit_identifier->font().pointSize(), 9);
    // The progress caption is the one checked for normal weight, unlike the bold title and
    // buttons.
    QCOMPARE(ui()->l_telechargement->font().weight(), QFont::Normal);
    QVERIFY(ui()->b_quitter->font().bold());
}

void TestWindow::shownLook_data()
{
    // What the shown window draws with, once fonts and palettes have reached
    // the children: page texts bold in pageWizard's blue, button faces bluish.
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    // A QPalette::ColorRole stored as an int and cast back in shownLook.
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("colour"); // invalid: the application's own

    // Colours the rows expect; darkBlue marks the certificate texts, green the button captions.
    const QColor blue(0, 0, 255), darkBlue(0, 0, 127), green(0, 124, 0);
    const int text = QPalette::WindowText, buttonText = QPalette::ButtonText,
              face = QPalette::Button;
    // Adds one row. The tag names the row, and name is the objectName that findChild looks up.
    const auto row = [](const char *tag, const char *name, int size, bool bold, int role,
                        const QColor &colour) {
        QTest::newRow(tag) << name << size << bold << role << colour;
    };
    row("page label", "l_deviceType", 10, true, text, blue);
    row("page value", "deviceName", 10, true, text, blue);
    row("version line", "l_versionProgramme", 10, true, text, blue);
    row("map line, normal weight", "l_versionMap", 10, false, text, blue);
    row("registration label", "label_lieu", 9, true, text, blue);
    row("line edit", "edit_identifier", 9, true, text, blue);
    row("page text", "listeTexte", 9, true, text, blue);
    row("page notice", "listeTexte2", 9, true, text, blue);
    row("detection title", "label_4", 12, true, text, blue);
    row("certificate text", "l_certificate", 10, true, text, darkBlue);
    row("certificate title", "label_10", 14, true, text, darkBlue);
    // An invalid colour: these captions keep the application palette's colour.
    row("status caption", "statutLabel", 10, true, text, QColor());
    row("title line", "l_titrePageDevice", 12, true, text, QColor());
    row("progress caption", "l_telechargement", 9, false, text, QColor());
    // b_quitter is checked twice, once for its caption colour and once for its face colour.
    row("button text", "b_quitter", 11, true, buttonText, green);
    row("button face", "b_quitter", 11, true, face, QColor(200, 209, 240));
    row("update button", "b_miseAJourProgram", 8, true, buttonText, green);
    row("update button face", "b_miseAJourProgram", 8, true, face, QColor(200, 209, 240));
    row("page button", "b_downloadCertificate", 10, true, buttonText, green);
}

void TestWindow::shownLook()
{
    QFETCH(QString, name);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(int, role);
    QFETCH(QColor, colour);

    // Waits for exposure so that fonts and palettes have reached the children before they are
    // read.
    QVERIFY(QTest::qWaitForWindowExposed(deviceManager));
    // Looked up by object name; a missing widget fails the row at the QVERIFY below instead of
    // crashing.
    auto *w = deviceManager->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->font().pointSize(), pointSize);
    QCOMPARE(w->font().bold(), bold);
    const auto colourRole = QPalette::ColorRole(role);
    // An invalid colour in the row stands for the application palette's colour in the same role.
    const QColor expected = colour.isValid() ? colour : QApplication::palette().color(colourRole);
    // Only the Active group is compared here; messageKinds checks all three groups for the message
    // line.
    QCOMPARE(w->palette().color(QPalette::Active, colourRole), expected);
}

namespace {
// True when some pixel of the widget, drawn as it is, is close to the colour.
bool drawsColour(QWidget *widget, const QColor &colour)
{
    // grab() paints the widget as it stands now, so the widget must be on the current page for its
    // text to be drawn.
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // Closeness is the sum of the three channel differences, below 60. For the target (0,
            // 0, 255), the pixel (20, 20, 235) scores 60 and fails, while (10, 20, 240) scores 45
            // and passes.
            if (qAbs(pixel.red() - colour.red()) + qAbs(pixel.green() - colour.green())
                    + qAbs(pixel.blue() - colour.blue())
                < 60)
                return true;
        }
    }
    // Reached when no pixel is within the tolerance, including for an empty grab.
    return false;
}
} // namespace

void TestWindow::textsAndButtonFacesAreDrawnInTheirColours()
{
    // The device page is made current so that its labels are drawn by grab.
    ui()->pageWizard->setCurrentWidget(ui()->page_device);
    QVERIFY(QTest::qWaitForWindowExposed(deviceManager));
    QVERIFY(drawsColour(ui()->l_deviceType, QColor(0, 0, 255)));
    QVERIFY(drawsColour(ui()->b_siteLink, QColor(0, 124, 0)));
    // The face, left of the caption and inside the frame: bluish, not grey.
    const QImage face = ui()->b_quitter->grab().toImage();
    // x = 5 lies left of the centred caption and inside the frame, halfway down the button.
    const QColor middle = face.pixelColor(5, face.height() / 2);
    // The expected face, (200, 209, 240), has blue 40 above red, while a grey face has the two
    // equal; a margin of 10 tells them apart.
    QVERIFY2(middle.blue() - middle.red() >= 10, qPrintable(middle.name()));
    // Back to the page start-up leaves, which the later tests expect.
    ui()->pageWizard->setCurrentWidget(ui()->page_texte);
}

namespace {
// The dark pixels of a text drawn black on white.
int inkOf(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    // A 2 px margin on every side, so glyph parts that overhang the advance or the line height are
    // still counted.
    QImage image(metrics.horizontalAdvance(text) + 4, metrics.height() + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The baseline sits one ascent below the 2 px margin, so the tops of the letters start at the
    // margin.
    painter.drawText(2, 2 + metrics.ascent(), text);
    painter.end();
    // Each pixel adds its darkness, 255 minus its grey level: white adds 0, black adds 255, and
    // anti-aliased edges add something between.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += 255 - qGray(image.pixel(x, y));
    return ink;
}
} // namespace

void TestWindow::bothWindowsFontNamesUseOneFace()
{
    // The family the system resolves depends on whether the Wine copy of Tahoma is installed;
    // without it, DejaVu Sans Condensed is the expected substitute.
    const QString expected = QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf"))
        ? QStringLiteral("Tahoma")
        : QStringLiteral("DejaVu Sans Condensed");
    QCOMPARE(QFontInfo(QFont(QStringLiteral("Tahoma"), 10)).family(), expected);
    // The second name must resolve to the same face as Tahoma, so widgets asking for either name
    // draw alike.
    QCOMPARE(QFontInfo(QFont(QStringLiteral("MS Shell Dlg 2"), 10)).family(), expected);
    // A window label resolves to that same face.
    QCOMPARE(QFontInfo(ui()->l_deviceType->font()).family(), expected);

    // Checked at three sizes; each failure names its size.
    for (int size : { 8, 10, 12 }) {
        QFont regular(QStringLiteral("Tahoma"), size);
        QFont bold = regular;
        bold.setBold(true);
        // Bold looks bold: clearly more ink than the regular weight.
        const QString text = QStringLiteral("Lancer la détection");
        // Integer arithmetic: bold needs more than 6/5 of the regular ink, so with regular ink at
        // 1000 the bold ink must exceed 1200.
        QVERIFY2(inkOf(bold, text) > inkOf(regular, text) * 6 / 5,
                 qPrintable(QString::number(size)));
        // Lines leave room for the accents on capitals.
        const QFontMetrics metrics(regular);
        // The accented capital may not rise above the ascent, or its accent would reach past the
        // line's top and be clipped.
        QVERIFY2(-metrics.boundingRect(QChar(0xC9)).top() <= metrics.ascent(),
                 qPrintable(QString::number(size)));
    }
}

namespace {
// What the label needs to show its whole text, as the label itself says.
bool showsWholeText(const QLabel *label)
{
    // minimumSizeHint is the width the label reports needing for its text; a hint wider than its
    // actual width means the text is clipped.
    return label->minimumSizeHint().width() <= label->width();
}

QImage rendered(QWidget *widget)
{
    // A white background, so the two renderings differ only where the widget itself paints
    // differently.
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    widget->render(&image);
    return image;
}

// The columns where the button's caption leaves ink: what differs from the
// same button drawn without it.
QPair<int, int> captionColumns(QPushButton *button)
{
    // The caption is removed for a second rendering and put back at once, so the button's text is
    // the same when this returns.
    const QImage withCaption = rendered(button);
    const QString caption = button->text();
    button->setText(QString());
    const QImage without = rendered(button);
    button->setText(caption);
    // The range starts empty: if no pixel differs, first stays at the width and last at -1.
    int first = withCaption.width();
    int last = -1;
    for (int y = 0; y < withCaption.height(); ++y) {
        for (int x = 0; x < withCaption.width(); ++x) {
            if (withCaption.pixel(x, y) != without.pixel(x, y)) {
                first = qMin(first, x);
                last = qMax(last, x);
            }
        }
    }
    // A button with no caption gives (width, -1).
    return { first, last };
}

// The style draws a caption centred and clipped to the room inside the
// frame: one cut off leaves ink on both edge columns of that room.
bool showsWholeText(QPushButton *button)
{
    // The frame width comes from the button's own style and is the margin between its edge and the
    // room for the caption.
    const int frame = button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const QPair<int, int> columns = captionColumns(button);
    // Passes if the ink misses at least one edge column of that room. For a 100 px button with a 2
    // px frame, the room runs from 2 to 97: a caption inked from 2 to 97 fails, one from 10 to 90
    // passes, and an empty caption, (100, -1), passes.
    return columns.first > frame || columns.second < button->width() - 1 - frame;
}
} // namespace

void TestWindow::noCaptionIsCutOff()
{
    // Captions that the workflow sets, and the widest transfer figures.
    ui()->b_lancerDetection->setText(QStringLiteral("Relancer la détection"));
    // The title with a mount path longer than its line: the path's end
    // shows, and the whole of it is the tool tip.
    const QString path = QStringLiteral("/media/proprietaire/un-dossier-de-montage-tres-long/"
                                        "et-encore-un-autre/KESTRANE-LUMO");
    // The IMEI and the mount path feed the title that showDeviceDetected builds.
    deviceLumo->imei = QStringLiteral("356938035643809");
    deviceLumo->rootPath = path;
    deviceManager->devicePage->showDeviceDetected();
    QLabel *title = ui()->l_titrePageDevice;
    // The title keeps the device number and the start of the path, through its first slash.
    QVERIFY2(title->text().startsWith(
                 QStringLiteral("Votre assistant d'aide à la conduite N° 356938035643809 a été "
                                "détecté sur /")),
             qPrintable(title->text()));
    QVERIFY2(title->text().endsWith(QStringLiteral("LUMO")), qPrintable(title->text()));
    // A mark of elision shows where the middle of the path was dropped.
    QVERIFY(title->text().contains(QChar(0x2026)));
    QCOMPARE(title->toolTip(), path);
    // A short path is shown whole.
    deviceLumo->rootPath = QStringLiteral("/media/LUMO");
    deviceManager->devicePage->showDeviceDetected();
    QVERIFY(title->text().endsWith(QStringLiteral("détecté sur /media/LUMO")));
    // The long path is put back so the caption sweep below meets the widest title.
    deviceLumo->rootPath = path;
    deviceManager->devicePage->showDeviceDetected();
    // The transfer statistics are shown and filled with the largest figures, so their labels take
    // part in the sweep.
    deviceManager->showTransferStats();
    // A call with a title and zero figures starts a transfer; the next call fills the figures.
    deviceManager->showTransferProgress(QStringLiteral("Téléchargement"), 0, 0, 0, 0);
    // 2100000000 bytes are 2100000 Ko, shown as 2100 000; 86399000 ms is one second short of a
    // day.
    deviceManager->showTransferProgress(QString(), 2100000000, 0, 99, 86399000);
    QCOMPARE(ui()->transfert_tailleFichier->text(), QStringLiteral("2100 000 Ko"));

    // Every label of the window is checked against its own width, hidden ones included.
    for (QLabel *label : deviceManager->findChildren<QLabel *>()) {
        // Wrapping and rich-text labels are left out of the width check: their text is not laid
        // out as one plain line.
        if (label->wordWrap() || Qt::mightBeRichText(label->text()))
            continue;
        QVERIFY2(showsWholeText(label), qPrintable(label->objectName()));
    }
    // Every push button, hidden ones included, must keep at least one edge of its caption room
    // clear.
    for (QPushButton *button : deviceManager->findChildren<QPushButton *>())
        QVERIFY2(showsWholeText(button), qPrintable(button->objectName()));
    // The twelve transfer figures keep one size.
    for (QWidget *figure :
         std::initializer_list<QWidget *> { ui()->transfert_label_tempsPasse,
                                            ui()->transfert_tempsRestant, ui()->transfert_restant })
        QCOMPARE(figure->font().pointSize(),
                 ui()->transfert_label_tailleFichier->font().pointSize());
    // Hidden again, so the statistics are back to how start-up left them.
    deviceManager->hideTransferStats();
}

void TestWindow::messageKinds_data()
{
    // The kind is an int passed straight to displayMessage, so values outside the known kinds can
    // be tried.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QColor>("colour");
    // Whether the label ends up bold: every kind but info is shown bold, whatever is asked.
    QTest::addColumn<bool>("shownBold");

    QTest::newRow("info") << 0 << false << QColor(0, 0, 0) << false;
    QTest::newRow("info asked bold") << 0 << true << QColor(0, 0, 0) << true;
    QTest::newRow("notice") << 1 << false << QColor(255, 127, 0) << true;
    QTest::newRow("error") << 2 << false << QColor(255, 0, 0) << true;
    QTest::newRow("server error") << 3 << false << QColor(255, 50, 50) << true;
    // Any kind outside 0 to 3, whether above or below, takes the notice colour.
    QTest::newRow("unknown kind shows as notice") << 7 << false << QColor(255, 127, 0) << true;
    QTest::newRow("negative kind shows as notice") << -1 << false << QColor(255, 127, 0) << true;
}

void TestWindow::messageKinds()
{
    QFETCH(int, kind);
    QFETCH(bool, bold);
    QFETCH(QColor, colour);
    QFETCH(bool, shownBold);

    // The third argument, false, asks for a centred line (see alignmentIsSetAnewEachTime); the
    // fourth asks for bold.
    deviceManager->displayMessage(QStringLiteral("Bonjour"), kind, false, bold);
    QLabel *label = ui()->l_messages;
    QCOMPARE(label->text(), QStringLiteral("Bonjour"));
    // The colour must hold in all three groups and for both text roles, so the message keeps its
    // colour when the window is inactive or the label is disabled.
    for (QPalette::ColorGroup group :
         { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        QCOMPARE(label->palette().color(group, QPalette::WindowText), colour);
        QCOMPARE(label->palette().color(group, QPalette::Text), colour);
    }
    QCOMPARE(label->font().bold(), shownBold);
    // The message line keeps its 10 point size for a short text.
    QCOMPARE(label->font().pointSize(), 10);
}

// The eight lines of the mandatory update's instructions, and any other
// message taller than the message line, are set smaller until they fit;
// a short message after them is back at its own size.
void TestWindow::longMessageFitsTheMessageLine_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("kind");
    // Whether the message keeps the line's 10 points; a longer one may be smaller.
    QTest::addColumn<bool>("fullSize");
    // Rows of 2, 7 and 8 lines; only the two-line message must keep 10 points.
    QTest::newRow("two lines") << 2 << 0 << true;
    // Kind 1 is shown bold, which widens the text the shrinking must allow for.
    QTest::newRow("restart instructions, 7 lines in bold") << 7 << 1 << false;
    QTest::newRow("mandatory update, 8 lines") << 8 << 0 << false;
}

void TestWindow::longMessageFitsTheMessageLine()
{
    QFETCH(int, lines);
    QFETCH(int, kind);
    QFETCH(bool, fullSize);
    QStringList text;
    // Each line is numbered so that no two are the same.
    for (int line = 1; line <= lines; ++line)
        text.append(QStringLiteral("Ligne %1 : après le redémarrage complet, reconnectez-le "
                                   "sans l'éteindre.")
                        .arg(line));
    QLabel *label = ui()->l_messages;
    // Left-aligned, as the third argument, true, gives.
    deviceManager->displayMessage(text.join(QLatin1Char('\n')), kind, true);
    const QRect room = label->contentsRect();
    // The height the label's own font needs to lay the text out with wrapping inside the contents
    // rectangle; it must not exceed that rectangle's height.
    const QRect needed
        = QFontMetrics(label->font()).boundingRect(room, Qt::TextWordWrap, label->text());
    QVERIFY2(needed.height() <= room.height(),
             qPrintable(QStringLiteral("%1 px for %2 px").arg(needed.height()).arg(room.height())));
    // Shrinking may only go down from 10 points.
    QVERIFY(label->font().pointSize() <= 10);
    if (fullSize)
        QCOMPARE(label->font().pointSize(), 10);

    // A short message of the same kind must return to 10 points, so the smaller size set for the
    // long text does not stick.
    deviceManager->displayMessage(QStringLiteral("Bonjour"), kind);
    QCOMPARE(label->font().pointSize(), 10);
}

void TestWindow::messageThroughMessagesManagerIsNeverBold()
{
    // Cleared first, so the label shows only the text set below.
    messagesManager->clearMessage();
    messagesManager->kind = MessageInfo;
    messagesManager->text = QStringLiteral("Téléchargement terminé");
    // Sent with empty arguments; the label text expected afterwards is the message followed by a
    // newline.
    messagesManager->sendMessage(QString(), QString());
    QCOMPARE(ui()->l_messages->text(), QStringLiteral("Téléchargement terminé\n"));
    // The info kind is bold only when asked, and this path must not ask.
    QVERIFY(!ui()->l_messages->font().bold());
}

void TestWindow::r1004Rule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Any text containing r1004, alone or inside other words, is shown as empty; 1004 without the
    // r is shown as given.
    QTest::newRow("r1004 alone") << "r1004"
                                 << "";
    QTest::newRow("r1004 inside a text") << "erreur r1004 reprise"
                                         << "";
    QTest::newRow("1004 without r") << "1004 fichier corrompu"
                                    << "1004 fichier corrompu";
    QTest::newRow("plain text") << "Bonjour"
                                << "Bonjour";
}

void TestWindow::r1004Rule()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // An info message comes first, in black, so the red checked afterwards proves the error call
    // set the palette even when it shows no text.
    deviceManager->displayMessage(QStringLiteral("1004 fichier corrompu"), MessageInfo);
    deviceManager->displayMessage(text, MessageError);
    QCOMPARE(ui()->l_messages->text(), shown);
    QCOMPARE(ui()->l_messages->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

void TestWindow::alignmentIsSetAnewEachTime()
{
    // true gives left alignment and false gives centred; the second call must replace the first,
    // not add to it.
    deviceManager->displayMessage(QStringLiteral("à gauche"), MessageInfo, true);
    QCOMPARE(ui()->l_messages->alignment(), Qt::Alignment(Qt::AlignLeft));
    deviceManager->displayMessage(QStringLiteral("au centre"), MessageInfo, false);
    // Compared as the exact flag set, so neither a vertical flag nor a leftover AlignLeft may
    // remain.
    QCOMPARE(ui()->l_messages->alignment(), Qt::Alignment(Qt::AlignHCenter));
}

void TestWindow::formatSizeKo_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Bytes are divided by 1000, and the Ko count is split into thousands and a three-digit
    // remainder: 12345678 bytes give 12345 Ko, shown as 12 345.
    QTest::newRow("millions") << Q_INT64_C(12345678) << "12 345 Ko";
    // 157 Ko: the thousands part is 0, and the remainder keeps three digits, giving 0 157.
    QTest::newRow("under a million") << Q_INT64_C(157000) << "0 157 Ko";
    // 999 bytes round down to 0 Ko.
    QTest::newRow("under a thousand") << Q_INT64_C(999) << "0 000 Ko";
    QTest::newRow("zero") << Q_INT64_C(0) << "0 000 Ko";
    QTest::newRow("a thousand millions") << Q_INT64_C(1000000000) << "1000 000 Ko";
    // From 2^31 upward, the rows check that the figures stay right beyond a 32-bit int: 2147483648
    // bytes give 2147483 Ko, and past 4 GiB the thousands part grows to five digits.
    QTest::newRow("2^31") << Q_INT64_C(2147483648) << "2147 483 Ko";
    QTest::newRow("3 GB") << Q_INT64_C(3000000000) << "3000 000 Ko";
    QTest::newRow("beyond 4 GiB") << Q_INT64_C(12345678901) << "12345 678 Ko";
}

void TestWindow::formatSizeKo()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    // A static function, so it is called without going through the window.
    QCOMPARE(DeviceManager::formatSizeKo(bytes), text);
}

void TestWindow::transferEstimate()
{
    // A title with zero figures opens a transfer and shows only its header, as transferHeaderOnly
    // checks.
    deviceManager->showTransferProgress(QStringLiteral("Téléchargement"), 0, 0, 0, 0);
    // The arguments read as size in bytes, start percentage, current percentage and elapsed ms. 2
    // % done in 10000 ms gives a whole-transfer estimate of 10000 × 100 / 2 = 500000 ms (8 min 20
    // s), of which 490000 ms (8 min 10 s) remain.
    deviceManager->showTransferProgress(QString(), 1000000, 2, 4, 10000);
    QCOMPARE(ui()->transfert_tempsEstime->text(), QStringLiteral("0h 08m 20s"));
    QCOMPARE(ui()->transfert_tempsPasse->text(), QStringLiteral("0h 00m 10s"));
    QCOMPARE(ui()->transfert_tempsRestant->text(), QStringLiteral("0h 08m 10s"));
    QCOMPARE(ui()->transfert_tailleFichier->text(), QStringLiteral("1 000 Ko"));
    // 4 % of 1000000 bytes is 40000 bytes, or 40 Ko; the remaining 960 Ko is shown below.
    QCOMPARE(ui()->transfert_transfere->text(), QStringLiteral("0 040 Ko"));
    QCOMPARE(ui()->transfert_restant->text(), QStringLiteral("0 960 Ko"));
    QCOMPARE(ui()->l_telechargement->text(), QStringLiteral("Téléchargement\n"));
    QCOMPARE(deviceManager->shownEstimate, qint64(500000));

    // Within 2000 ms of the shown estimate (exactly 2000 included): kept.
    deviceManager->showTransferProgress(QString(), 1000000, 2, 4, 10030);
    // 10030 ms gives 501500 ms, within 2000 of 500000, so the shown estimate stays.
    QCOMPARE(deviceManager->shownEstimate, qint64(500000));
    deviceManager->showTransferProgress(QString(), 1000000, 0, 2, 10040);
    QCOMPARE(deviceManager->shownEstimate, qint64(500000)); // 502000: exactly 2000 above
    deviceManager->showTransferProgress(QString(), 1000000, 2, 4, 10041);
    // 10041 ms gives 502050 ms, more than 2000 above, so the shown estimate moves and its text
    // follows: 8 min 22 s.
    QCOMPARE(deviceManager->shownEstimate, qint64(502050));
    QCOMPARE(ui()->transfert_tempsEstime->text(), QStringLiteral("0h 08m 22s"));
    // Done a little later than the estimate held: nothing is left.
    deviceManager->showTransferProgress(QString(), 1000000, 0, 100, 503000);
    // 100 % in 503000 ms gives 503000, within 2000 of 502050, so the estimate is kept; the elapsed
    // time now exceeds it, and the remaining time shows zero rather than a negative.
    QCOMPARE(deviceManager->shownEstimate, qint64(502050));
    QCOMPARE(ui()->transfert_tempsRestant->text(), QStringLiteral("0h 00m 00s"));
}

// A map of 3 GB: the figures stay positive past 2^31 bytes.
void TestWindow::transferOfMoreThan2GiB()
{
    deviceManager->showTransferProgress(QStringLiteral("Cartographie"), 0, 0, 0, 0);
    // 75 % of 3000000000 bytes is 2250000000 bytes, or 2250000 Ko; 750000 Ko remain.
    deviceManager->showTransferProgress(QString(), Q_INT64_C(3000000000), 0, 75, 60000);
    QCOMPARE(ui()->transfert_tailleFichier->text(), QStringLiteral("3000 000 Ko"));
    QCOMPARE(ui()->transfert_transfere->text(), QStringLiteral("2250 000 Ko"));
    QCOMPARE(ui()->transfert_restant->text(), QStringLiteral("750 000 Ko"));
}

void TestWindow::transferHeaderOnly()
{
    // A marker text shows whether the figures get written.
    ui()->transfert_tailleFichier->setText(QStringLiteral("unchanged"));
    deviceManager->showTransferProgress(QStringLiteral("Copie"), 0, 0, 0, 0);
    // The header's second line says the time is still being worked out.
    QCOMPARE(ui()->l_telechargement->text(),
             QStringLiteral("Copie\nCalcul du temps de traitement en cours"));
    QCOMPARE(ui()->transfert_tailleFichier->text(), QStringLiteral("unchanged"));
    // No estimate is held yet.
    QCOMPARE(deviceManager->shownEstimate, qint64(0));
    // No progress since the start percentage: still only the header.
    deviceManager->showTransferProgress(QString(), 1000, 50, 50, 1000);
    QCOMPARE(ui()->transfert_tailleFichier->text(), QStringLiteral("unchanged"));
}

void TestWindow::transferWrapsAtOneDay()
{
    deviceManager->showTransferProgress(QStringLiteral("Lent"), 0, 0, 0, 0);
    // 25 hours estimated: shown modulo 24 hours.
    deviceManager->showTransferProgress(QString(), 1000, 0, 1, 900000);
    QCOMPARE(ui()->transfert_tempsEstime->text(), QStringLiteral("1h 00m 00s"));
    QCOMPARE(ui()->transfert_tempsRestant->text(), QStringLiteral("0h 45m 00s"));
}

void TestWindow::transferStatsShowAndHide()
{
    ui()->transfert_tempsPasse->setText(QStringLiteral("old"));
    // Showing the statistics clears their old figures, so a new transfer starts blank.
    deviceManager->showTransferStats();
    QVERIFY(ui()->transfert_tempsPasse->isVisible());
    QVERIFY(ui()->transfert_label_tailleFichier->isVisible());
    QVERIFY(ui()->transfert_tempsPasse->text().isEmpty());
    deviceManager->hideTransferStats();
    QVERIFY(!ui()->transfert_tempsPasse->isVisible());
    QVERIFY(!ui()->transfert_label_tailleFichier->isVisible());
    // setProgress drives the progress bar directly.
    deviceManager->setProgress(42);
    QCOMPARE(ui()->pb_telechargement->value(), 42);
}

void TestWindow::programStatusSentences_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("installedBuild");
    QTest::addColumn<int>("offeredBuild");
    // The build the device reports, set on deviceLumo->build.
    QTest::addColumn<int>("identityBuild");
    // Whether a file exists at the resource's download path and at its path on the device.
    QTest::addColumn<bool>("downloadPresent");
    QTest::addColumn<bool>("copyPresent");
    QTest::addColumn<QString>("sentence");

    // The sentence for a program copied but not yet activated, filled with the installed label and
    // the offered release.
    const QString toActivate = "Version installée %1 :\nLa nouvelle version %2 doit être activée";
    // With status 0, the three builds choose the sentence: installed equal to offered shows the
    // offered release, 3.0.
    QTest::newRow("0 up to date, offered label")
        << 0 << "2.1" << 200 << 200 << 200 << false << false
        << "Version installée 3.0 : votre appareil est à "
           "jour.";
    // Installed build above the offered one, with the device on it: the installed label, 2.1, is
    // shown.
    QTest::newRow("0 up to date, device newer") << 0 << "2.1" << 300 << 200 << 300 << false << false
                                                << "Version installée 2.1 : votre appareil est à "
                                                   "jour.";
    // Installed and offered builds are both 300, but the device still reports 200: the copy must
    // be activated.
    QTest::newRow("0 copied, not yet active")
        << 0 << "2.1" << 300 << 300 << 200 << false << false << toActivate.arg("2.1", "3.0");
    // Status 9 reads as 0.
    QTest::newRow("9 as 0") << 9 << "2.1" << 300 << 300 << 200 << false << false
                            << toActivate.arg("2.1", "3.0");
    // Labels -1 and 0 are both shown as 1108 in the program line.
    QTest::newRow("label -1 shown as 1108") << 1 << "-1" << 0 << 300 << 0 << false << false
                                            << "Version installée 1108 :\nLa nouvelle version 3.0 "
                                               "doit être installée";
    QTest::newRow("label 0 shown as 1108") << 2 << "0" << 0 << 300 << 0 << false << false
                                           << "Version installée 1108 :\nLa nouvelle version 3.0 "
                                              "doit être installée";
    QTest::newRow("3 mandatory") << 3 << "2.1" << 0 << 300 << 0 << false << false
                                 << "La mise à jour est indispensable. Elle est automatique.\n"
                                    "N'éteignez pas et ne déconnectez pas votre appareil";
    // Status 4 depends on the download file: present means a resume, absent means an update in
    // progress.
    QTest::newRow("4 with download") << 4 << "2.1" << 0 << 300 << 0 << true << false
                                     << "La mise à jour précédente s'est mal terminée:\nReprise du "
                                        "traitement";
    QTest::newRow("4 without download")
        << 4 << "2.1" << 0 << 300 << 0 << false << false << "Mise à jour en cours";
    // Statuses 5 and 6 look at the copy on the device; status 5 also tells an empty label apart
    // from an installed one.
    QTest::newRow("5 copy unfinished") << 5 << "2.1" << 0 << 300 << 0 << false << true
                                       << "La mise à jour précédente s'est mal terminée:\nReprise "
                                          "du traitement";
    QTest::newRow("5 nothing installed") << 5 << "" << 0 << 300 << 0 << false << false
                                         << "Aucun fichier installé :\nLa nouvelle version 3.0 "
                                            "doit être installée.";
    QTest::newRow("5 installed") << 5 << "2.1" << 0 << 300 << 0 << false << false
                                 << "Version installée 2.1 :\nLa nouvelle version 3.0 doit être "
                                    "installée.";
    QTest::newRow("6 copy unfinished") << 6 << "2.1" << 0 << 300 << 0 << false << true
                                       << "La mise à jour précédente s'est mal terminée:\nReprise "
                                          "du traitement.";
    QTest::newRow("6 no file") << 6 << "2.1" << 0 << 300 << 0 << false << false
                               << "Fichier non trouvé, mise à jour obligatoire.";
    QTest::newRow("7 program") << 7 << "2.1" << 0 << 300 << 0 << false << false
                               << "Version installée 2.1 :\nLa nouvelle version 3.0 doit être "
                                  "activée.";
    QTest::newRow("8 blocked") << 8 << "2.1" << 0 << 300 << 0 << false << false
                               << "Version installée 2.1 : Mise à jour impossible tant que\nle "
                                  "nouveau programme n'est pas activé.";
    // Statuses above 9 leave the line empty.
    QTest::newRow("above 9") << 10 << "2.1" << 0 << 300 << 0 << false << false << "";
}

namespace {
// Puts a resource into a known state for one row. The release is always 3.0, the new version the
// sentences name.
void setResource(Resource *resource, int status, const QString &label, int installedBuild,
                 int offeredBuild, const QString &downloadFile, const QString &deviceTarget)
{
    resource->updateStatus = status;
    resource->versionLabel = label;
    resource->release = QStringLiteral("3.0");
    // The file name depends on which resource is passed; the refused-name test overwrites it
    // afterwards.
    resource->fileName = resource == programResource ? QStringLiteral("Qz_u_300.tar")
                                                     : QStringLiteral("carte-300-fr.bin");
    resource->installedBuild = installedBuild;
    resource->buildNumber = offeredBuild;
    // Only the paths are set; whether a file exists there is up to the caller.
    resource->downloadFile.setFileName(downloadFile);
    resource->deviceTarget.setFileName(deviceTarget);
}

QString makeFile(const QString &path, int size)
{
    // Writes size bytes of 'x', replacing any earlier file of that name; the path is returned
    // whether or not the write succeeded.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(size, 'x'));
    return path;
}
} // namespace

void TestWindow::programStatusSentences()
{
    QFETCH(int, status);
    QFETCH(QString, label);
    QFETCH(int, installedBuild);
    QFETCH(int, offeredBuild);
    QFETCH(int, identityBuild);
    QFETCH(bool, downloadPresent);
    QFETCH(bool, copyPresent);
    QFETCH(QString, sentence);

    // Present files get fixed names and absent ones get names that are never created, so a file
    // left by an earlier row cannot count as present.
    const QString download
        = downloadPresent ? makeFile(files.filePath("dl.tar"), 4) : files.filePath("absent.tar");
    const QString target = copyPresent ? makeFile(files.filePath("target.tar"), 4)
                                       : files.filePath("absent-target.tar");
    setResource(programResource, status, label, installedBuild, offeredBuild, download, target);
    // The identity build is the device's; for status 0 it is weighed against the resource builds.
    deviceLumo->build = identityBuild;
    // Device status r; mapLineOnUnidentifiedDevice uses # for the other case.
    deviceLumo->status = QStringLiteral("r");
    deviceManager->showUpdateStatus(QStringLiteral("program"));

    QCOMPARE(ui()->l_versionProgramme->text(), sentence);
    // Only the offered status shows both buttons and enables the update button; every other row
    // expects them hidden and the update button disabled.
    const bool offered = status == StatusUpdateAvailable;
    QCOMPARE(!ui()->b_miseAJourProgram->isHidden(), offered);
    QCOMPARE(!ui()->b_firmwareUpdates->isHidden(), offered);
    QCOMPARE(ui()->b_miseAJourProgram->isEnabled(), offered);
}

void TestWindow::mapStatusSentences_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("label");
    // What stands under the offered name on the device: nothing, the
    // offered map whole, or a link to a whole copy off the device.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("sentence");
    // The status once shown: a whole copy on the device is up to date.
    QTest::addColumn<int>("statusAfter");
    // The map line shows -1 as given, unlike the program line.
    QTest::newRow("1 available, -1 kept") << 1 << "-1"
                                          << "absent"
                                          << "Version installée -1 :\nLa nouvelle version 3.0 doit "
                                             "être installée"
                                          << 1;
    QTest::newRow("7 map is up to date")
        << 7 << "2.1"
        << "absent"
        << "Version installée 3.0 : votre appareil est à jour." << 7;
    // Status 0 is up to date even though the device's build, 5, is below the installed 100.
    QTest::newRow("0 map ignores the identity build")
        << 0 << "2.1"
        << "absent"
        << "Version installée 3.0 : votre appareil est à jour." << 0;
    // A 4-byte file under the offered name, matching the 4-byte size, counts as a whole copy and
    // turns status 7 into 0.
    QTest::newRow("7 copied whole under the offered name")
        << 7 << "2.1"
        << "whole"
        << "Version installée 3.0 : votre appareil est à jour." << 0;
    // A link to a file off the device does not count as a copy: the status stays 1.
    QTest::newRow("1 available, a link under the offered name")
        << 1 << "2.1"
        << "link"
        << "Version installée 2.1 :\nLa nouvelle version 3.0 doit être installée" << 1;
}

void TestWindow::mapStatusSentences()
{
    QFETCH(int, status);
    QFETCH(QString, label);
    QFETCH(QString, target);
    QFETCH(QString, sentence);
    // The default path is never created, so nothing stands on the device.
    QString targetPath = files.filePath("absent-target.bin");
    if (target == QLatin1String("whole")) {
        targetPath = makeFile(files.filePath("target.bin"), 4);
    } else if (target == QLatin1String("link")) {
        targetPath = files.filePath("link-target.bin");
        // QFile::link does not replace an existing entry, so any earlier one is removed first.
        QFile::remove(targetPath);
        QVERIFY(QFile::link(makeFile(files.filePath("off-the-device.bin"), 4), targetPath));
    }
    // Installed build 100, offered build 200, and no download.
    setResource(mapResource, status, label, 100, 200, files.filePath("absent.bin"), targetPath);
    // The expected map size equals the 4-byte files made above.
    mapResource->size = 4;
    deviceLumo->build = 5;
    deviceLumo->status = QStringLiteral("r");
    deviceManager->showUpdateStatus(QStringLiteral("geo_map"));
    QCOMPARE(ui()->l_versionMap->text(), sentence);
    // QTEST compares the status with the row's statusAfter column.
    QTEST(mapResource->updateStatus, "statusAfter");
    // The map line is drawn at 8 points.
    QCOMPARE(ui()->l_versionMap->font().pointSize(), 8);
    QCOMPARE(!ui()->b_miseAJourGeoMap->isHidden(), status == StatusUpdateAvailable);
    QCOMPARE(ui()->b_miseAJourGeoMap->isEnabled(), status == StatusUpdateAvailable);
}

void TestWindow::refusedFileNameOffersNothing_data()
{
    QTest::addColumn<QString>("resourceName");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sentence");

    // The sentence for any refused name, after the installed-version prefix.
    const QString refused = "La nouvelle version 3.0 ne peut pas être proposée (nom de fichier "
                            "refusé).";
    QTest::newRow("program: not a plain name") << "program"
                                               << "../Qz_u_300.tar"
                                               << "2.1"
                                               << "Version installée 2.1 :\n" + refused;
    // With the label -1, the program line shows 1108, as in the status sentences.
    QTest::newRow("program: not a program package") << "program"
                                                    << "poi.vx"
                                                    << "-1"
                                                    << "Version installée 1108 :\n" + refused;
    QTest::newRow("map: not a map file") << "geo_map"
                                         << "kxm.ini"
                                         << ""
                                         << "Aucun fichier installé :\n" + refused;
    QTest::newRow("map: empty name") << "geo_map"
                                     << ""
                                     << "2.1"
                                     << "Version installée 2.1 :\n" + refused;
    // 12 characters of prefix, 284 x characters and a 4-character extension make 300.
    QTest::newRow("map: a name of 300 characters, too long for the device")
        << "geo_map"
        << "carte-300-fr" + QString(284, 'x') + ".bin"
        << "2.1"
        << "Version installée 2.1 :\n" + refused;
}

// An update the server offers under a refused file name is not offered, and
// the owner reads why: not that the device is up to date.
void TestWindow::refusedFileNameOffersNothing()
{
    QFETCH(QString, resourceName);
    QFETCH(QString, fileName);
    QFETCH(QString, label);
    QFETCH(QString, sentence);

    // Resource::named picks the program or map resource by the same name that showUpdateStatus
    // takes.
    Resource *resource = Resource::named(resourceName);
    // What the search leaves for a refused name: nothing to do.
    setResource(resource, StatusNone, label, 100, 200, files.filePath("absent"),
                files.filePath("absent-target"));
    // The refused name replaces the one setResource chose; the offered build of 200, above the
    // installed 100, stands for a newer version from the server.
    resource->fileName = fileName;
    deviceLumo->build = 100;
    deviceLumo->status = QStringLiteral("r");
    deviceManager->showUpdateStatus(resourceName);
    QLabel *line
        = resourceName == QLatin1String("program") ? ui()->l_versionProgramme : ui()->l_versionMap;
    QCOMPARE(line->text(), sentence);
    QPushButton *update = resourceName == QLatin1String("program") ? ui()->b_miseAJourProgram
                                                                   : ui()->b_miseAJourGeoMap;
    // Hidden and disabled: nothing is offered.
    QVERIFY(update->isHidden());
    QVERIFY(!update->isEnabled());

    // A resource the server never described is not a refusal.
    resource->fileName.clear();
    // No name and build 0: nothing comes from the server.
    resource->buildNumber = 0;
    deviceManager->showUpdateStatus(resourceName);
    QVERIFY(!line->text().contains(QLatin1String("refusé")));
}

void TestWindow::mapLineOnUnidentifiedDevice()
{
    setResource(mapResource, StatusUpdateAvailable, QStringLiteral("2.1"), 100, 200,
                files.filePath("absent.bin"), files.filePath("absent-target.bin"));
    // Device status # instead of the r used elsewhere.
    deviceLumo->status = QStringLiteral("#");
    deviceManager->showUpdateStatus(QStringLiteral("geo_map"));
    QCOMPARE(ui()->l_versionMap->text(),
             QStringLiteral("La version actuelle du programme ne permet\npas la mise à jour de la "
                            "cartographie."));
    // The map button stays visible but cannot be pressed.
    QVERIFY(!ui()->b_miseAJourGeoMap->isHidden());
    QVERIFY(!ui()->b_miseAJourGeoMap->isEnabled());

    // Another name changes nothing.
    ui()->l_versionMap->setText(QStringLiteral("unchanged"));
    // A resource name other than program or geo_map leaves the map line untouched.
    deviceManager->showUpdateStatus(QStringLiteral("kxm"));
    QCOMPARE(ui()->l_versionMap->text(), QStringLiteral("unchanged"));
}

void TestWindow::mapCopyCompleteClearsStatus()
{
    // A 16-byte copy on the device, matching a size of 16.
    const QString target = makeFile(files.filePath("complete.bin"), 16);
    setResource(mapResource, StatusDownloaded, QStringLiteral("2.1"), 100, 200,
                files.filePath("absent.bin"), target);
    mapResource->size = 16;
    deviceLumo->status = QStringLiteral("r");
    deviceManager->showUpdateStatus(QStringLiteral("geo_map"));
    QCOMPARE(
        ui()->l_versionMap->text(),
        QStringLiteral("Version installée 2.1 :\nLa nouvelle version 3.0 doit être installée."));
    // A complete copy clears the status to StatusNone, and the sentence asks for installation.
    QCOMPARE(mapResource->updateStatus, int(StatusNone));

    mapResource->updateStatus = StatusDownloaded;
    // One byte more is expected than the device holds: the copy counts as unfinished, the status
    // stays, and the line offers a resume.
    mapResource->size = 17;
    deviceManager->showUpdateStatus(QStringLiteral("geo_map"));
    QCOMPARE(
        ui()->l_versionMap->text(),
        QStringLiteral("La mise à jour précédente s'est mal terminée:\nReprise du traitement"));
    QCOMPARE(mapResource->updateStatus, int(StatusDownloaded));

    // A size the server did not give says nothing of the copy: an empty
    // file on the device is not taken for a complete one.
    const QString empty = makeFile(files.filePath("empty.bin"), 0);
    setResource(mapResource, StatusDownloaded, QStringLiteral("2.1"), 100, 200,
                files.filePath("absent.bin"), empty);
    // Size 0 equals the empty file's 0 bytes, yet the status must stay StatusDownloaded.
    mapResource->size = 0;
    deviceManager->showUpdateStatus(QStringLiteral("geo_map"));
    QCOMPARE(mapResource->updateStatus, int(StatusDownloaded));
}

KESTRANE_TEST_MAIN(QApplication, TestWindow)
#include "tst_window.moc"
