/*
 * Checks the main window's form as the generated setup code builds it. init builds a fresh
 * QMainWindow and Ui_DeviceManager before every test, and cleanup deletes both, so a resize, a
 * hidden button or typed text in one test never reaches the next. Most checks are data-driven: a
 * _data slot lists object names with expected values, and the matching slot looks each name up
 * through the widget helper and compares geometry, class, parent, caption, rich text, font,
 * palette or interaction flags. Tests that depend on real layout or stacking show the window and
 * wait until it is exposed before measuring.
 */
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "tests/support/TestMain.h"
#include "ui_DeviceManager.h"

// The main window's form, built on a bare main window as the window class does.
class TestForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test function, so every test starts from the same unshown window at its
    // initial size.
    void init();
    // Deletes ui before window; the Ui_ object only holds pointers to the window's children, which
    // the window's own deletion destroys. Both pointers are reset so nothing can reach the freed
    // objects.
    void cleanup();

    void windowKeepsItsSizeLimits();
    void windowTitleIconAndMenuBar();
    void noStyleSheetStopsInheritance();
    void menuBarKeepsItsHeightWhenShown();
    void pagesInStackOrder();
    void widgetPlaces_data();
    void widgetPlaces();
    void sharedPlacesShowTheLaterButtonOnTop_data();
    void sharedPlacesShowTheLaterButtonOnTop();
    void captions_data();
    void captions();
    void richTexts_data();
    void richTexts();
    void fonts_data();
    void fonts();
    void palettes_data();
    void palettes();
    void passwordIsMasked();
    void textsOfTheWindowCanBeSelected_data();
    void textsOfTheWindowCanBeSelected();
    void otherProperties();
    void pictures_data();
    void pictures();
    void devicePicturesFillThePictureLabel();

private:
    // Searches every descendant of the window, not just direct children, and casts to T. It
    // returns null both when the name is absent and when the widget is not a T, and the warning
    // shows which name failed before the caller's QVERIFY stops the test.
    template<typename T = QWidget> T *widget(const QString &name) const
    {
        auto *found = window->findChild<T *>(name);
        if (!found)
            qWarning().noquote() << "no widget" << name;
        return found;
    }

    // Owned by the test between init and cleanup; null outside that span.
    QMainWindow *window = nullptr;
    Ui_DeviceManager *ui = nullptr;
};

void TestForm::init()
{
    window = new QMainWindow;
    ui = new Ui_DeviceManager;
    ui->setupUi(window);
}

void TestForm::cleanup()
{
    delete ui;
    delete window;
    ui = nullptr;
    window = nullptr;
}

// The starting size equals the maximum. Resizing is clamped to the limits: 1200x1000 comes back as
// the 800x750 maximum, and 100x100 as the 700x700 minimum.
void TestForm::windowKeepsItsSizeLimits()
{
    QCOMPARE(window->objectName(), QStringLiteral("DeviceManager"));
    QCOMPARE(window->size(), QSize(800, 750));
    QCOMPARE(window->minimumSize(), QSize(700, 700));
    QCOMPARE(window->maximumSize(), QSize(800, 750));
    window->resize(1200, 1000);
    QCOMPARE(window->size(), QSize(800, 750));
    window->resize(100, 100);
    QCOMPARE(window->size(), QSize(700, 700));
}

void TestForm::windowTitleIconAndMenuBar()
{
    QCOMPARE(window->windowTitle(), QStringLiteral("KestraneLumoManager"));
    // The icon must offer 16x16, the size that pictures checks for the favicon resource.
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(16, 16)));
    QCOMPARE(window->centralWidget(), ui->centralWidget);
    QCOMPARE(window->menuBar(), ui->menuBar);
    QCOMPARE(ui->menuBar->geometry(), QRect(0, 0, 800, 21));
    // The bar has no actions yet still keeps its 800x21 geometry from the form.
    QVERIFY(ui->menuBar->actions().isEmpty());
}

void TestForm::noStyleSheetStopsInheritance()
{
    // Any style sheet stops the fonts and palettes of the parents from
    // reaching the children; the window's colours come from its palettes.
    QVERIFY(window->styleSheet().isEmpty());
    // Every descendant is checked, and its object name is the failure message, so the widget that
    // carries a sheet is named.
    for (const QWidget *w : window->findChildren<QWidget *>())
        QVERIFY2(w->styleSheet().isEmpty(), qPrintable(w->objectName()));

    // Colours and fonts are read after the window is shown and exposed, so the check covers the
    // values the visible window uses.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(ui->l_deviceType->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QVERIFY(ui->l_deviceType->font().bold());
    QCOMPARE(ui->b_quitter->palette().color(QPalette::Button), QColor(200, 209, 240));
    QCOMPARE(ui->b_quitter->font().pointSize(), 11);
}

void TestForm::menuBarKeepsItsHeightWhenShown()
{
    // An empty menu bar would shrink to nothing and lift every widget by 21 px.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The central widget starts just under the 21 px bar and fills the rest: 750 - 21 = 729.
    QCOMPARE(ui->menuBar->geometry(), QRect(0, 0, 800, 21));
    QCOMPARE(ui->centralWidget->geometry(), QRect(0, 21, 800, 729));
    // mapTo adds the central widget's 21 px offset to the places in widgetPlaces_data:
    // l_titrePageDevice (40, 10) becomes (40, 31), and b_quitter (530, 500) becomes (530, 521).
    QCOMPARE(ui->l_titrePageDevice->mapTo(window, QPoint(0, 0)), QPoint(40, 31));
    QCOMPARE(ui->b_quitter->mapTo(window, QPoint(0, 0)), QPoint(530, 521));
}

void TestForm::pagesInStackOrder()
{
    // Index i of the stack must hold pages[i], so inserting or reordering a page in the form fails
    // this test.
    const QStringList pages { "page_device", "page_detection", "page_enregistrement", "page_texte",
                              "page_certificate" };
    QCOMPARE(ui->pageWizard->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        QCOMPARE(ui->pageWizard->widget(i)->objectName(), pages.at(i));
    // The first page is the current one when the form is freshly set up.
    QCOMPARE(ui->pageWizard->currentWidget(), ui->page_device);
    QCOMPARE(ui->pageWizard->parentWidget(), ui->centralWidget);
    QCOMPARE(ui->pageWizard->geometry(), QRect(20, 80, 701, 251));
}

void TestForm::widgetPlaces_data()
{
    // Each row is keyed by the widget's object name, which is also the name looked up.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    // Name of the direct parent widget: a page for widgets inside the stack, centralWidget for the
    // rest.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");

    // The lambda passes name both as the row tag and as the first column, so the two cannot drift
    // apart.
    const auto row = [](const char *name, const char *kind, const char *parent, QRect rect) {
        QTest::newRow(name) << name << kind << parent << rect;
    };
    row("l_versionProgramme", "QLabel", "page_device", { 140, 115, 441, 41 });
    row("b_miseAJourProgram", "QPushButton", "page_device", { 590, 112, 91, 23 });
    row("b_firmwareUpdates", "QPushButton", "page_device", { 590, 137, 111, 23 });
    row("b_miseAJourGeoMap", "QPushButton", "page_device", { 590, 160, 91, 23 });
    row("l_nouvelleDetection", "QLabel", "page_detection", { 10, 40, 581, 181 });
    row("l_detection", "QLabel", "page_detection", { 10, 40, 661, 191 });
    row("dateEdit_acquistionDate", "QDateEdit", "page_enregistrement", { 380, 90, 110, 21 });
    row("combo_country", "QComboBox", "page_enregistrement", { 380, 130, 211, 16 });
    row("edit_password", "QLineEdit", "page_enregistrement", { 380, 60, 151, 19 });
    row("label_2", "QLabel", "page_enregistrement", { 109, 190, 81, 16 });
    row("edit_parrain", "QLineEdit", "page_enregistrement", { 380, 190, 211, 20 });
    row("listeTexte", "QLabel", "page_texte", { 30, 10, 540, 180 });
    row("listeTexte2", "QLabel", "page_texte", { 30, 90, 540, 100 });
    row("l_certificate", "QLabel", "page_certificate", { 20, 40, 661, 101 });
    row("b_downloadReader", "QPushButton", "page_certificate", { 470, 180, 181, 23 });
    row("l_messages", "QLabel", "centralWidget", { 40, 330, 681, 111 });
    row("pb_telechargement", "QProgressBar", "centralWidget", { 353, 650, 371, 23 });
    row("l_imageKestrane", "QLabel", "centralWidget", { 40, 460, 301, 191 });
    row("build_label", "QLabel", "centralWidget", { 470, 680, 251, 20 });
    row("l_titrePageDevice", "QLabel", "centralWidget", { 40, 10, 661, 21 });
    row("iccid", "QLabel", "centralWidget", { 167, 30, 231, 20 });
    row("transfert_restant", "QLabel", "centralWidget", { 720, 610, 61, 16 });
    row("transfert_label_tempsEstime", "QLabel", "centralWidget", { 350, 630, 81, 16 });
    row("b_nouvelleVersion", "QPushButton", "centralWidget", { 370, 530, 201, 23 });
    row("b_quitter", "QPushButton", "centralWidget", { 530, 500, 181, 23 });
}

void TestForm::widgetPlaces()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);

    QWidget *w = widget(name);
    QVERIFY(w);
    // The class name is compared exactly, so a subclass of the expected kind fails.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    // Only the immediate parent counts; a widget moved into a container on the same page fails
    // here.
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
}

void TestForm::sharedPlacesShowTheLaterButtonOnTop_data()
{
    // Two buttons that occupy the same rectangle: below is covered, above is the one the user
    // sees.
    QTest::addColumn<QString>("below");
    QTest::addColumn<QString>("above");
    QTest::newRow("detection / registration") << "b_lancerDetection"
                                              << "b_validerEnregistrement";
    QTest::newRow("other device / continue") << "b_autreAppareil"
                                             << "b_continuer";
}

void TestForm::sharedPlacesShowTheLaterButtonOnTop()
{
    QFETCH(QString, below);
    QFETCH(QString, above);

    // The window is shown before any hit test, so childAt works on the real shown stacking.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWidget *lower = widget(below);
    QWidget *upper = widget(above);
    QVERIFY(lower && upper);
    // Equal geometry is a precondition; without it the childAt checks would say nothing about
    // stacking.
    QCOMPARE(lower->geometry(), upper->geometry());
    // childAt returns the topmost visible child at the shared centre, which must be the upper
    // button.
    QCOMPARE(ui->centralWidget->childAt(upper->geometry().center()), upper);
    upper->hide();
    // Once the upper button is hidden, the lower one must be found at the same point, so it is
    // really there and not hidden itself.
    QCOMPARE(ui->centralWidget->childAt(upper->geometry().center()), lower);
}

void TestForm::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");

    // Empty captions such as deviceName's make sure those widgets start blank.
    const auto row
        = [](const char *name, const QString &caption) { QTest::newRow(name) << name << caption; };
    row("l_deviceName", "Nom de l'appareil :");
    row("deviceName", "");
    row("b_miseAJourProgram", "Mettre à jour");
    row("b_firmwareUpdates", "Voir les mises à jour");
    row("label_4", "Détection de votre Kestrane Veldrin");
    row("titreEnregistrement", "Enregistrement de votre Kestrane Veldrin");
    row("label_lieu", "Lieu d'acquisition");
    row("label", "Identifiant de votre parrain");
    row("label_2", "Parrainage");
    row("listeTexte", "");
    row("label_10", "Certificat de mise en conformité");
    row("b_downloadReader", "Télécharger Acrobat reader");
    row("l_telechargement", "Progression du Téléchargement ");
    // Compared literally, so the %1 and %2 placeholders must stay in the form's text.
    row("build_label", "KestraneLumoManager ver %1 build %2");
    row("b_validerEnregistrement", "Valider l'enregistrement");
    row("statutLabel", "Statut :");
    row("l_titrePageDevice",
        "votre assistant d'aide à la conduite N° xxxxxxxxxx a été détecté sur le volume ");
    row("iccidLabel", "ICCID:");
    row("transfert_label_tempsEstime", "Temps estimé");
    row("transfert_label_transfere", "Transférés");
    row("transfert_label_tempsPasse", "Passé");
    row("transfert_tempsRestant", "");
    row("b_nouvelleVersion", "Télécharger la dernière version");
}

void TestForm::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, caption);

    QWidget *w = widget(name);
    QVERIFY(w);
    // Labels are read through QLabel::text. Any other name in the table must be a QAbstractButton.
    if (auto *label = qobject_cast<QLabel *>(w))
        QCOMPARE(label->text(), caption);
    else
        QCOMPARE(qobject_cast<QAbstractButton *>(w)->text(), caption);
}

void TestForm::richTexts_data()
{
    QTest::addColumn<QString>("name");
    // Point size in the <body> style of the raw HTML. lineSize is the size each fragment reports
    // once parsed; the two differ for the certificate (10 and 11).
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<int>("lineSize");
    // One entry per paragraph, in the order the label shows them.
    QTest::addColumn<QStringList>("lines");
    // Text shown in weight 600 ("semi-bold") within the lines.
    QTest::addColumn<QStringList>("boldParts");

    const QString detect = QStringLiteral("\"Lancer la détection\".");
    QTest::newRow("new detection")
        << "l_nouvelleDetection" << 9 << 9
        << QStringList { "1) Ejectez l'appareil et déconnectez le de votre ordinateur",
                         "2) Laisser le nouveau programme s'installer si nécessaire",
                         "3) Allumez le nouvel appareil si il est éteint.",
                         "4) Connectez le à votre ordinateur ",
                         "5) Attendez que votre appareil affiche \"Communication usb établie\" "
                         "comme "
                         "indiqué sur l'image.",
                         "6) Appuyez sur le bouton " + detect,
                         "7) Si l'appareil n'est pas détecté au bout de quelques secondes, "
                         "rappuyez sur  "
                         "sur le bouton  "
                             + detect,
                         "8) Si l'appareil n'est pas reconnu par l'ordinateur ou s'il n'est pas "
                         "détecté "
                         "par le manager contactez  le support au 0 899 555 010." }
        << QStringList { " " + detect, "  " + detect };
    QTest::newRow("detection")
        << "l_detection" << 9 << 9
        << QStringList { "1) Allumez l'appareil si il est éteint.",
                         "2) Lorsque l'appareil est en fonctionnement, connectez-votre appareil à "
                         "votre "
                         "ordinateur à l'aide du cable USB.",
                         "3) Attendez que votre appareil affiche \"Communication usb établie\" "
                         "comme "
                         "indiqué sur l'image.",
                         "4) Fermez la fenêtre  \"Exchange\" qui s'est ouverte sur votre PC",
                         "5) Appuyez sur le bouton " + detect,
                         "6) Si l'appareil n'est pas détecté au bout de quelques secondes, "
                         "rappuyez sur "
                         "le bouton "
                             + detect,
                         "7) Si l'appareil n'est pas reconnu par l'ordinateur ou s'il n'est pas "
                         "détecté "
                         "par le manager contactez le support au 0 899 555 010." }
        << QStringList { " " + detect, " " + detect };
    const QStringList certificate {
        "L'appareil connecté contient une base de données et un logiciel interne certifiés",
        "conformes à la loi française et bénéficiant de la certification ",
        "NF assistant d'aide à la conduite. ",
        "Le certificat de mise en conformité N° $num$ a été établi pour cet appareil. ",
        "Vous pouvez télécharger ce document puis l'ouvrir afin de l'imprimer."
    };
    // Every fragment of the certificate text is semi-bold, so its bold parts are exactly its
    // lines.
    QTest::newRow("certificate") << "l_certificate" << 10 << 11 << certificate << certificate;
}

void TestForm::richTexts()
{
    QFETCH(QString, name);
    QFETCH(int, bodySize);
    QFETCH(int, lineSize);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, boldParts);

    auto *label = widget<QLabel>(name);
    QVERIFY(label);
    // Makes sure the label's text is taken as HTML; otherwise the markup would show as plain text.
    QVERIFY(Qt::mightBeRichText(label->text()));
    QVERIFY(label->text().contains(
        QStringLiteral("<body style=\" font-family:'Tahoma'; font-size:%1pt;").arg(bodySize)));
    // Parsing the HTML turns each paragraph into a block, so toPlainText split on newlines yields
    // one entry per paragraph.
    QTextDocument document;
    document.setHtml(label->text());
    QCOMPARE(document.toPlainText().split(QLatin1Char('\n')), lines);

    QStringList bold;
    // Every paragraph must have no top margin, no left margin and no indent.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QCOMPARE(block.blockFormat().topMargin(), 0.0);
        QCOMPARE(block.blockFormat().leftMargin(), 0.0);
        QCOMPARE(block.blockFormat().textIndent(), 0.0);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // Each fragment carries its own family, distinct from the Tahoma that fonts expects
            // for the widgets.
            QCOMPARE(format.fontFamilies().toStringList(), QStringList { "MS Shell Dlg 2" });
            // Fragments at weight 600 are collected in document order. Any other weight must be
            // exactly Normal, so a fragment at full bold (700) fails.
            if (format.fontWeight() == 600)
                bold << it.fragment().text();
            else
                QCOMPARE(format.fontWeight(), int(QFont::Normal));
            // The fragment size is checked apart from the body size above, so both values are
            // pinned.
            QCOMPARE(format.fontPointSize(), qreal(lineSize));
        }
    }
    QCOMPARE(bold, boldParts);
}

void TestForm::fonts_data()
{
    // The font each widget ends up with: what its own font sets, the rest
    // from its parents (pageWizard's 10 bold on the pages, the window's 11
    // outside them).
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italicAndUnderlined");

    // italicAndUnderlined defaults to false; only b_firmwareUpdates sets it.
    const auto row = [](const char *name, int size, bool bold, bool italicAndUnderlined = false) {
        QTest::newRow(name) << name << size << bold << italicAndUnderlined;
    };
    // The window's own font, which widgets outside the pages inherit.
    row("DeviceManager", 11, false);
    row("pageWizard", 10, true);
    row("l_deviceName", 10, true);
    row("deviceName", 10, true); // sets 10, weight from pageWizard
    row("l_versionProgramme", 10, true);
    row("l_versionMap", 10, false); // sets weight 50
    row("b_miseAJourGeoMap", 8, true);
    row("b_firmwareUpdates", 10, true, true); // sets no family and no size
    row("l_nouvelleDetection", 9, true);
    row("label_4", 12, true);
    row("combo_country", 10, true); // family only
    row("label", 10, true); // no family, 10
    row("label_2", 10, true);
    row("listeTexte2", 9, true);
    row("b_downloadCertificate", 10, true); // bold, size from pageWizard
    row("label_10", 14, true);
    row("l_messages", 10, true);
    row("pb_telechargement", 11, false); // family only, outside the pages
    row("l_telechargement", 9, false);
    row("statutLabel", 11, true);
    row("b_quitter", 11, true); // bold, size from the window
    row("transfert_label_restant", 11, false);
}

void TestForm::fonts()
{
    QFETCH(QString, name);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(bool, italicAndUnderlined);

    // The window is not its own child, so findChild cannot find it; its name selects the window
    // directly.
    QWidget *w = name == window->objectName() ? window : widget(name);
    QVERIFY(w);
    const QFont font = w->font();
    // Every listed widget must resolve to Tahoma alone, whether it sets the family itself or
    // inherits it.
    QCOMPARE(font.families(), QStringList { "Tahoma" });
    QCOMPARE(font.pointSize(), pointSize);
    QCOMPARE(font.bold(), bold);
    QCOMPARE(font.italic(), italicAndUnderlined);
    QCOMPARE(font.underline(), italicAndUnderlined);
    // Kerning is checked only for this row.
    if (name == "l_versionProgramme")
        QVERIFY(font.kerning());
}

void TestForm::palettes_data()
{
    QTest::addColumn<QString>("name");
    // The colour role is stored as an int and cast back in palettes.
    QTest::addColumn<int>("role");
    QTest::addColumn<QColor>("active");
    QTest::addColumn<QColor>("disabled");

    const QColor green(0, 124, 0), grey(120, 120, 120), darkBlue(0, 0, 127);
    // The window's button colour is the same in every state, so the active and disabled columns
    // match.
    QTest::newRow("window button") << "DeviceManager" << int(QPalette::Button)
                                   << QColor(200, 209, 240) << QColor(200, 209, 240);
    QTest::newRow("window button text")
        << "DeviceManager" << int(QPalette::ButtonText) << green << grey;
    QTest::newRow("page text") << "pageWizard" << int(QPalette::WindowText) << QColor(0, 0, 255)
                               << grey;
    QTest::newRow("green button") << "b_continuer" << int(QPalette::ButtonText) << green << grey;
    QTest::newRow("certificate text")
        << "l_certificate" << int(QPalette::WindowText) << darkBlue << grey;
    QTest::newRow("certificate title")
        << "label_10" << int(QPalette::WindowText) << darkBlue << grey;
    QTest::newRow("certificate title text")
        << "label_10" << int(QPalette::Text) << darkBlue << grey;
}

void TestForm::palettes()
{
    QFETCH(QString, name);
    QFETCH(int, role);
    QFETCH(QColor, active);
    QFETCH(QColor, disabled);

    QWidget *w = name == window->objectName() ? window : widget(name);
    QVERIFY(w);
    const auto colorRole = QPalette::ColorRole(role);
    QCOMPARE(w->palette().color(QPalette::Active, colorRole), active);
    // Inactive is compared with the active colour, so the form must give both groups the same
    // value.
    QCOMPARE(w->palette().color(QPalette::Inactive, colorRole), active);
    // Disabled text is grey in every row that sets one.
    QCOMPARE(w->palette().color(QPalette::Disabled, colorRole), disabled);
}

void TestForm::passwordIsMasked()
{
    QCOMPARE(ui->edit_password->echoMode(), QLineEdit::Password);
    // Typing goes through key events to the line edit, as a user's typing would.
    QTest::keyClicks(ui->edit_password, "secret");
    QCOMPARE(ui->edit_password->text(), QStringLiteral("secret"));
    // text() keeps what was typed, while the shown text must not contain it.
    QVERIFY(!ui->edit_password->displayText().contains(QLatin1String("secret")));
    // The other two edits show what is typed.
    QCOMPARE(ui->edit_identifier->echoMode(), QLineEdit::Normal);
    QCOMPARE(ui->edit_parrain->echoMode(), QLineEdit::Normal);
}

void TestForm::textsOfTheWindowCanBeSelected_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("flags");

    // Every listed label lets the mouse select text and open links; the first three also allow
    // keyboard selection.
    const int mouse = Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse;
    const int mouseAndKeyboard = mouse | Qt::TextSelectableByKeyboard;
    QTest::newRow("l_messages") << "l_messages" << mouseAndKeyboard;
    QTest::newRow("l_titrePageDevice") << "l_titrePageDevice" << mouseAndKeyboard;
    QTest::newRow("iccid") << "iccid" << mouseAndKeyboard;
    QTest::newRow("l_nouvelleDetection") << "l_nouvelleDetection" << mouse;
    QTest::newRow("l_detection") << "l_detection" << mouse;
}

void TestForm::textsOfTheWindowCanBeSelected()
{
    QFETCH(QString, name);
    QFETCH(int, flags);

    auto *label = widget<QLabel>(name);
    QVERIFY(label);
    // Compared for equality, so any flag beyond those listed also fails.
    QCOMPARE(int(label->textInteractionFlags()), flags);
}

void TestForm::otherProperties()
{
    QVERIFY(ui->l_messages->wordWrap());
    QCOMPARE(ui->l_messages->focusPolicy(), Qt::ClickFocus);
    QCOMPARE(ui->l_messages->alignment(), Qt::AlignCenter);
    QVERIFY(ui->l_nouvelleDetection->wordWrap());
    QVERIFY(ui->l_detection->wordWrap());
    QCOMPARE(ui->l_detection->alignment(), Qt::AlignLeading | Qt::AlignLeft | Qt::AlignTop);
    QCOMPARE(ui->label_mdp->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    QCOMPARE(ui->build_label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    QCOMPARE(ui->label_2->statusTip(),
             QStringLiteral("Si vous avez un parrain, indiquez son identifiant pour gagner des "
                            "points \"avantages ROV\""));
    // These two buttons are auto-default, while b_siteLink and b_quitter are not.
    QVERIFY(ui->b_transferPois->autoDefault());
    QVERIFY(ui->b_clearPoiFile->autoDefault());
    QVERIFY(!ui->b_siteLink->autoDefault());
    QVERIFY(!ui->b_quitter->autoDefault());
    // The attribute is unset because b_firmwareUpdates sets no palette of its own, so its colours
    // come from its parents.
    QVERIFY(!ui->b_firmwareUpdates->testAttribute(Qt::WA_SetPalette));
    // The date edit starts on the form's fixed date and opens a calendar popup.
    QCOMPARE(ui->dateEdit_acquistionDate->date(), QDate(2010, 10, 30));
    QVERIFY(ui->dateEdit_acquistionDate->calendarPopup());
    // The country list starts empty; the form adds no items.
    QCOMPARE(ui->combo_country->count(), 0);
    // The progress bar starts at the value 24 set in the form.
    QCOMPARE(ui->pb_telechargement->value(), 24);
    QVERIFY(ui->edit_identifier->text().isEmpty());
    QVERIFY(ui->edit_password->text().isEmpty());
}

void TestForm::pictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");

    // Each device picture is 301x191, the size devicePicturesFillThePictureLabel expects for the
    // picture label.
    const QSize device(301, 191);
    for (const char *picture : { "://lumo_run", "://lumo_usb", "://lumo_start", "://nimbo_run",
                                 "://nimbo_usb", "://nimbo_start" })
        QTest::newRow(picture) << picture << device;
    QTest::newRow("window icon") << ":/images/favicon.png" << QSize(16, 16);
    QTest::newRow("title background") << ":/images/kestrane_en_marche.png" << QSize(491, 21);
}

void TestForm::pictures()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);

    // The pixmap is null when the resource path does not exist or cannot be decoded; the path
    // becomes the failure message.
    const QPixmap picture(path);
    QVERIFY2(!picture.isNull(), qPrintable(path));
    QCOMPARE(picture.size(), size);
}

void TestForm::devicePicturesFillThePictureLabel()
{
    // The label matches the 301x191 device pictures checked above.
    QCOMPARE(ui->l_imageKestrane->size(), QSize(301, 191));
}

// A widget test needs a QApplication rather than a QCoreApplication.
KESTRANE_TEST_MAIN(QApplication, TestForm)
#include "tst_form.moc"
