/*
 * Exercises the GetOpt command-line parser through table-driven and single-case Qt tests. A
 * Fixture subclass declares one of four option sets and binds each option to a heap variable it
 * owns and pre-fills. After parse() the test prints which variables changed (targets) and which
 * names isSet reports (given). A message handler installed in init and removed in cleanup collects
 * the parser's warning and debug messages so rows can compare them exactly. The last test runs a
 * separate probe program under a scratch home directory and checks its exit code, stdout and
 * stderr for cases that end the process.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <utility>
#include <vector>

#include "app/GetOpt.h"
#include "tests/support/TestMain.h"

namespace {

// One log message as the handler received it, kept so tests can filter by severity.
struct Message
{
    QtMsgType type;
    QString text;
};

// Filled by captureMessage while the handler is installed; init clears it, so each test function
// and each data row starts empty.
QList<Message> capturedMessages;

// Matches the QtMessageHandler signature. It ignores the context and prints nothing, so the
// parser's messages are recorded instead of reaching the test log.
void captureMessage(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    capturedMessages.append({ type, text });
}

// Texts of captured messages of one severity, in arrival order. Parse rows ask only for
// QtWarningMsg, so debug output from declarations does not disturb the comparison.
QStringList captured(QtMsgType type)
{
    QStringList texts;
    // std::as_const gives the range-for a const view, so the QList is not detached.
    for (const Message &message : std::as_const(capturedMessages)) {
        if (message.type == type)
            texts.append(message.text);
    }
    return texts;
}

// Expected helpText() for the main profile: a header, then one entry per option in declaration
// order, each after a newline. The help switch has an empty description, so its entry is
// "-h/--help: ; ".
const QString mainHelpText = QStringLiteral("options: \n"
                                            "-h/--help: ; \n"
                                            "-s/--soapServer: url for soap server; \n"
                                            "-p/--proxy: url for proxy; ");

// A parser with one of a few sets of declarations, each bound to variables of
// its own, that can say what the variables hold and which names were given.
class Fixture : public GetOpt
{
public:
    // Takes the arguments to parse directly. listConstructorKeepsFirstElement shows that the first
    // element is read as an argument, not skipped as a program path.
    explicit Fixture(const QStringList &arguments)
        : GetOpt(arguments)
    {
    }

    using GetOpt::setSwitch;

    // Declares one named option set. An unknown name records a failure through QFAIL, which
    // returns only from this function, so the caller goes on with nothing declared.
    void declare(const QString &profile)
    {
        if (profile == QLatin1String("main")) {
            declareMainOptions();
        } else if (profile == QLatin1String("kinds")) {
            // One option of each kind, plus a single positional argument. The optional option's
            // fourth argument "3" is the default that rows see when it is given without a value.
            addSwitch('h', QStringLiteral("help"), boolean("help"), QString(), false);
            addSwitch('v', QStringLiteral("verbose"), boolean("verbose"), QString(), false);
            addOption('p', QStringLiteral("proxy"), text("proxy"), QStringLiteral("url"), false);
            addOptionalOption('l', QStringLiteral("level"), text("level"), QStringLiteral("3"),
                              false);
            addRepeatableOption('I', QStringLiteral("include"), list("include"), false);
            addListOption('f', QStringLiteral("files"), list("files"), false);
            addArgument(QStringLiteral("input"), text("input"), false);
        } else if (profile == QLatin1String("listArgument")) {
            addSwitch('h', QStringLiteral("help"), boolean("help"), QString(), false);
            addOption('o', QStringLiteral("output"), text("output"), QString(), false);
            // The list argument collects plain arguments even when options come between them.
            addListArgument(QStringLiteral("files"), list("files"));
        } else if (profile == QLatin1String("required")) {
            // All four declarations are required: both names, long-only, letter-only, then the
            // positional argument. Missing ones are reported in this order.
            addOption('p', QStringLiteral("proxy"), text("proxy"), QString(), true);
            addOption(QStringLiteral("name"), text("name"), QString(), true);
            // A null long name makes this option letter-only; a letter of 0 does the same for the
            // long-only name option above.
            addSwitch('x', QString(), boolean("x"), QString(), true);
            addArgument(QStringLiteral("input"), text("input"), true);
        } else {
            QFAIL("unknown profile");
        }
    }

    void declareMainOptions()
    {
        addSwitch('h', QStringLiteral("help"), boolean("help"), QString(), false);
        addOption('s', QStringLiteral("soapServer"), text("soapServer"),
                  QStringLiteral("url for soap server"), false);
        addOption('p', QStringLiteral("proxy"), text("proxy"), QStringLiteral("url for proxy"),
                  false);
    }

    // What the variables hold, in declaration order, leaving out those still
    // at their reset value: help proxy="x" files=[a,b].
    QString targets() const
    {
        QStringList shown;
        // Declaring resets every bound variable: false, null or empty, as declaringResetsTargets
        // checks. So any value shown here was written by parse, not left over from the "before"
        // pre-fill.
        for (const auto &bound : variables) {
            if (bound->flag && *bound->flag)
                shown.append(bound->label);
            // The check is isNull, not isEmpty. '--proxy ""' stores an empty, non-null string and
            // prints proxy="", while '--proxy=' stores null and is left out.
            if (bound->value && !bound->value->isNull())
                shown.append(QStringLiteral("%1=\"%2\"").arg(bound->label, *bound->value));
            // Lists print comma-joined, e.g. files=[a,b]; an empty list is left out.
            if (bound->values && !bound->values->isEmpty())
                shown.append(QStringLiteral("%1=[%2]").arg(bound->label,
                                                           bound->values->join(QLatin1Char(','))));
        }
        return shown.join(QLatin1Char(' '));
    }

    // The letters and long names of the declared options that isSet holds.
    QString given()
    {
        QStringList names;
        for (const Option &option : std::as_const(options)) {
            // shortName 0 means the option has no letter. isSet is asked about the letter only
            // when the code is non-zero, so a NUL letter is never looked up.
            const QString letter(QLatin1Char(option.shortName));
            if (option.shortName != 0 && isSet(letter))
                names.append(letter);
            // A null long name means none. An empty but non-null one, as in
            // optionWithoutNameIsRefused, still counts as a name.
            if (!option.longName.isNull() && isSet(option.longName))
                names.append(option.longName);
        }
        return names.join(QLatin1Char(' '));
    }

    // Size of the parser's options list. Positional arguments are not entered there, so
    // declaringResetsTargets expects 5 after seven declarations.
    int declaredCount() const { return options.size(); }

private:
    // Ties a printable label to the one variable it watches. Exactly one pointer is set, by
    // boolean, text or list.
    struct Bound
    {
        QString label;
        bool *flag = nullptr;
        QString *value = nullptr;
        QStringList *values = nullptr;
    };

    // Each Bound has its own unique_ptr, so the returned reference stays valid when variables
    // reallocates.
    Bound &bind(const char *label)
    {
        variables.push_back(std::make_unique<Bound>());
        variables.back()->label = QLatin1String(label);
        return *variables.back();
    }
    bool *boolean(const char *label)
    {
        Bound &bound = bind(label);
        // Starts true so a reset by the declaration shows up. The bool lives on the heap, so the
        // address handed to GetOpt stays fixed as more options are declared.
        flags.push_back(std::make_unique<bool>(true));
        return bound.flag = flags.back().get();
    }
    QString *text(const char *label)
    {
        Bound &bound = bind(label);
        // Pre-filled with "before" for the same reason as the flags.
        strings.push_back(std::make_unique<QString>(QStringLiteral("before")));
        return bound.value = strings.back().get();
    }
    QStringList *list(const char *label)
    {
        Bound &bound = bind(label);
        lists.push_back(std::make_unique<QStringList>(QStringList { QStringLiteral("before") }));
        return bound.values = lists.back().get();
    }

    // Owns the Bound records in bind order. The three vectors below own the targets whose
    // addresses the parser holds, for the life of the fixture.
    std::vector<std::unique_ptr<Bound>> variables;
    std::vector<std::unique_ptr<bool>> flags;
    std::vector<std::unique_ptr<QString>> strings;
    std::vector<std::unique_ptr<QStringList>> lists;
};

} // namespace

// Each slot is a Qt test function. init and cleanup run around every function and every data row.
class TestGetOpt : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void parse_data();
    void parse();
    void helpTextOfMainOptions();
    void helpMessageReadsAsWritten();
    void helpTextOfOptionsWithoutLetterOrName();
    void declaringResetsTargets();
    void optionWithoutNameIsRefused();
    void setSwitchRejectsOtherKinds();
    void firstDeclaredOptionWins();
    void secondParseAddsToTheFirst();
    void listConstructorKeepsFirstElement();
    void noApplicationGivesNothingToParse();
    void endingTheProcess_data();
    void endingTheProcess();

private:
    // The handler in place before init; cleanup puts it back so later messages go where they went
    // before.
    QtMessageHandler previousHandler = nullptr;
};

void TestGetOpt::init()
{
    capturedMessages.clear();
    // qInstallMessageHandler returns the handler it replaces, which is kept for cleanup.
    previousHandler = qInstallMessageHandler(captureMessage);
}

void TestGetOpt::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

// Each row gives the profile to declare, the arguments, parse()'s result, the targets and given
// strings afterwards, the exact warnings, and argumentIndex after parsing.
void TestGetOpt::parse_data()
{
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("targets");
    QTest::addColumn<QString>("given");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("index");

    const QString main = QStringLiteral("main");
    const QStringList none;
    const auto warning = [](const char *text) { return QStringList { QString::fromUtf8(text) }; };
    const QStringList tooMany = warning("Too many arguments");

    QTest::newRow("no arguments") << main << QStringList() << true << ""
                                  << "" << none << 0;
    QTest::newRow("short switch") << main << QStringList { "-h" } << true << "help"
                                  << "h help" << none << 1;
    QTest::newRow("long switch") << main << QStringList { "--help" } << true << "help"
                                 << "h help" << none << 1;
    // The index counts arguments consumed. Here it is 2 because the value takes the following
    // argument; it is 1 when the value follows "=" or the letter.
    QTest::newRow("value as next argument") << main << QStringList { "-p", "http://proxy:3128" }
                                            << true << "proxy=\"http://proxy:3128\""
                                            << "p proxy" << none << 2;
    QTest::newRow("long value as next argument")
        << main << QStringList { "--proxy", "x" } << true << "proxy=\"x\""
        << "p proxy" << none << 2;
    QTest::newRow("value after equals")
        << main << QStringList { "--proxy=x" } << true << "proxy=\"x\""
        << "p proxy" << none << 1;
    QTest::newRow("value attached to the letter")
        << main << QStringList { "-px" } << true << "proxy=\"x\""
        << "p proxy" << none << 1;
    // '--proxy=' leaves proxy null, so targets omits it; the next row's '--proxy ""' keeps an
    // empty string.
    QTest::newRow("nothing after equals stores null")
        << main << QStringList { "--proxy=" } << true << ""
        << "p proxy" << none << 1;
    QTest::newRow("empty value is kept")
        << main << QStringList { "--proxy", "" } << true << "proxy=\"\""
        << "p proxy" << none << 2;
    QTest::newRow("equals inside the value")
        << main << QStringList { "--proxy=a=b" } << true << "proxy=\"a=b\""
        << "p proxy" << none << 1;
    // A lone "-" does not look like an option, so it is accepted as the value.
    QTest::newRow("lone dash is a value")
        << main << QStringList { "-p", "-" } << true << "proxy=\"-\""
        << "p proxy" << none << 2;
    QTest::newRow("soap server accepted") << main << QStringList { "-s", "http://ws", "--proxy=y" }
                                          << true << "soapServer=\"http://ws\" proxy=\"y\""
                                          << "s soapServer p proxy" << none << 3;
    QTest::newRow("second value wins")
        << main << QStringList { "-p", "a", "--proxy", "b" } << true << "proxy=\"b\""
        << "p proxy" << none << 4;
    // An argument that looks like an option is not taken as a value. An unknown one gives "Unknown
    // option", a declared one gives "Expected an argument"; the index is 2 either way.
    QTest::newRow("value read as an unknown option")
        << main << QStringList { "-p", "-x" } << false << ""
        << "p proxy" << warning("Unknown option -x") << 2;
    QTest::newRow("value read as a known letter")
        << main << QStringList { "-p", "-h" } << false << ""
        << "p proxy" << warning("Expected an argument after 'p' option") << 2;
    QTest::newRow("value read as a known long option")
        << main << QStringList { "--proxy", "--help" } << false << ""
        << "p proxy" << warning("Expected an argument after 'proxy' option") << 2;
    // The check also applies after "=": '--proxy=-h' fails even though the value is attached, with
    // index 1.
    QTest::newRow("known option after equals")
        << main << QStringList { "--proxy=-h" } << false << ""
        << "p proxy" << warning("Expected an argument after 'proxy' option") << 1;
    QTest::newRow("letter standing last")
        << main << QStringList { "-p" } << false << ""
        << "p proxy" << warning("Expected an argument after 'p' option") << 1;
    QTest::newRow("long option standing last")
        << main << QStringList { "--proxy" } << false << ""
        << "p proxy" << warning("Expected an argument after 'proxy' option") << 1;
    // Letters are not bundled. After the switch h, the rest "s" is treated as a positional
    // argument, which main does not declare, hence "Too many arguments".
    QTest::newRow("two switches after one dash") << main << QStringList { "-hs" } << false << "help"
                                                 << "h help" << tooMany << 1;
    QTest::newRow("switch with equals") << main << QStringList { "--help=x" } << false << "help"
                                        << "h help" << tooMany << 1;
    // main declares no positional argument, so any plain argument, including an empty one or "-",
    // gives "Too many arguments".
    QTest::newRow("stray argument") << main << QStringList { "stray" } << false << ""
                                    << "" << tooMany << 1;
    QTest::newRow("empty argument") << main << QStringList { "" } << false << ""
                                    << "" << tooMany << 1;
    QTest::newRow("lone dash") << main << QStringList { "-" } << false << ""
                               << "" << tooMany << 1;
    // "-z" would give "Unknown option", but parsing stops at the first failure: one warning, index
    // 1.
    QTest::newRow("nothing read after a failure")
        << main << QStringList { "stray", "-z" } << false << ""
        << "" << tooMany << 1;
    // Values stored before the failure are kept, and parse still returns false.
    QTest::newRow("values stored before a failure stay")
        << main << QStringList { "-h", "-p", "x", "stray" } << false << "help proxy=\"x\""
        << "h help p proxy" << tooMany << 4;
    // Three dashes, a different case or an unknown letter are all unknown options, reported with
    // the whole argument.
    QTest::newRow("three dashes") << main << QStringList { "---help" } << false << ""
                                  << "" << warning("Unknown option ---help") << 1;
    QTest::newRow("long names are case-sensitive")
        << main << QStringList { "--Help" } << false << ""
        << "" << warning("Unknown option --Help") << 1;
    QTest::newRow("letters are case-sensitive") << main << QStringList { "-H" } << false << ""
                                                << "" << warning("Unknown option -H") << 1;
    // Unknown arguments with text after the name ("=red", "yz", "=x") leave the index at 0, while
    // bare unknown names above leave it at 1.
    QTest::newRow("unknown long option with a value")
        << main << QStringList { "--colour=red" } << false << ""
        << "" << warning("Unknown option --colour") << 0;
    QTest::newRow("unknown letter with a rest") << main << QStringList { "-xyz" } << false << ""
                                                << "" << warning("Unknown option -x") << 0;
    QTest::newRow("empty long name") << main << QStringList { "--=x" } << false << ""
                                     << "" << warning("Unknown option --") << 0;
    // Non-ASCII letters and names are echoed intact in the warning.
    QTest::newRow("latin-1 letter") << main << QStringList { "-é" } << false << ""
                                    << "" << warning("Unknown option -é") << 1;
    QTest::newRow("letter beyond latin-1") << main << QStringList { "-€" } << false << ""
                                           << "" << warning("Unknown option -€") << 1;
    QTest::newRow("accented long name") << main << QStringList { "--vitesse-réglée" } << false << ""
                                        << "" << warning("Unknown option --vitesse-réglée") << 1;

    const QString kinds = QStringLiteral("kinds");
    // Given last with no value, the optional option takes its default "3".
    QTest::newRow("optional standing last takes its default")
        << kinds << QStringList { "-l" } << true << "level=\"3\""
        << "l level" << none << 1;
    QTest::newRow("optional with a value")
        << kinds << QStringList { "-l", "5" } << true << "level=\"5\""
        << "l level" << none << 2;
    QTest::newRow("optional with a value after equals")
        << kinds << QStringList { "--level=7" } << true << "level=\"7\""
        << "l level" << none << 1;
    // A declared option after the optional one is not taken as its value, so the default is used
    // and -v is read next. verbose prints first because targets follows declaration order, not
    // parse order.
    QTest::newRow("optional before a known option takes its default")
        << kinds << QStringList { "-l", "-v" } << true << "verbose level=\"3\""
        << "v verbose l level" << none << 2;
    // Unlike a list, the optional option does not absorb an unknown option; the unknown option is
    // an error.
    QTest::newRow("optional before an unknown option")
        << kinds << QStringList { "-l", "-z" } << false << ""
        << "l level" << warning("Unknown option -z") << 2;
    // Each -I or --include adds one value, whether attached or next. The "before" pre-fill is
    // already gone, cleared at declaration.
    QTest::newRow("repeatable collects every value")
        << kinds << QStringList { "-I", "a", "--include", "b", "-Ic" } << true << "include=[a,b,c]"
        << "I include" << none << 5;
    QTest::newRow("repeatable standing last")
        << kinds << QStringList { "-I" } << false << ""
        << "I include" << warning("Expected an argument after 'I' option") << 1;
    // The list takes every following argument until something ends it.
    QTest::newRow("list takes the following arguments")
        << kinds << QStringList { "-f", "a", "b", "c" } << true << "files=[a,b,c]"
        << "f files" << none << 4;
    // A declared option ends the list. The "b" after it does not rejoin the list; it fills the
    // positional input.
    QTest::newRow("list ends at a known option")
        << kinds << QStringList { "-f", "a", "-v", "b" } << true << "verbose files=[a] input=\"b\""
        << "v verbose f files" << none << 4;
    // While the list is open, arguments that are not declared options are taken whole as values.
    QTest::newRow("list takes undeclared options whole")
        << kinds << QStringList { "-f", "a", "--nope=1", "-x" } << true << "files=[a,--nope=1,-x]"
        << "f files" << none << 4;
    // Once the list has ended, an undeclared option is not refused but becomes the positional
    // input.
    QTest::newRow("undeclared option after an ended list is an argument")
        << kinds << QStringList { "-f", "a", "-v", "--nope" } << true
        << "verbose files=[a] input=\"--nope\""
        << "v verbose f files" << none << 4;
    // input is already filled, so "extra" gives "Too many arguments" at index 5, and the earlier
    // values stay.
    QTest::newRow("undeclared option after an ended list with no room")
        << kinds << QStringList { "-f", "a", "-v", "--nope", "extra" } << false
        << "verbose files=[a] input=\"--nope\""
        << "v verbose f files" << tooMany << 5;
    // Three arguments and index 3: the argument that ends the list is parsed as an option in
    // place, not counted twice.
    QTest::newRow("option ending a list is counted once")
        << kinds << QStringList { "-f", "a", "-pq" } << true << "proxy=\"q\" files=[a]"
        << "p proxy f files" << none << 3;
    QTest::newRow("long option ending a list is counted once")
        << kinds << QStringList { "-f", "a", "--level=2", "b" } << true
        << "level=\"2\" files=[a] input=\"b\""
        << "l level f files" << none << 4;
    // The list stays empty and is omitted from targets, but the option still counts as given.
    QTest::newRow("list without values") << kinds << QStringList { "-f" } << true << ""
                                         << "f files" << none << 1;
    QTest::newRow("empty list then a switch")
        << kinds << QStringList { "-f", "-h" } << true << "help"
        << "h help f files" << none << 2;
    QTest::newRow("lone dash in a list")
        << kinds << QStringList { "-f", "-", "a" } << true << "files=[-,a]"
        << "f files" << none << 3;
    QTest::newRow("positional argument") << kinds << QStringList { "in" } << true << "input=\"in\""
                                         << "" << none << 1;
    QTest::newRow("second positional argument")
        << kinds << QStringList { "in", "out" } << false << "input=\"in\""
        << "" << tooMany << 2;
    // After a switch letter, the rest of the argument "=1" becomes the positional argument, "="
    // included.
    QTest::newRow("rest of a switch letter is an argument")
        << kinds << QStringList { "-v=1" } << true << "verbose input=\"=1\""
        << "v verbose" << none << 1;

    const QString listArgument = QStringLiteral("listArgument");
    QTest::newRow("list argument takes every argument")
        << listArgument << QStringList { "a", "b", "c" } << true << "files=[a,b,c]"
        << "" << none << 3;
    QTest::newRow("options between listed arguments")
        << listArgument << QStringList { "a", "-o", "x", "b", "-h", "c" } << true
        << "help output=\"x\" files=[a,b,c]"
        << "h help o output" << none << 6;
    // The list argument does not collect undeclared options: --zz is an error, and "a" stays
    // collected.
    QTest::newRow("list argument does not take undeclared options")
        << listArgument << QStringList { "a", "--zz" } << false << "files=[a]"
        << "" << warning("Unknown option --zz") << 2;

    const QString required = QStringLiteral("required");
    // Only the first missing declaration is reported, in declaration order, and the positional
    // argument is checked after the options. Long-only options are named with "--", letter-only
    // ones with "-".
    QTest::newRow("first missing option only") << required << QStringList() << false << ""
                                               << "" << warning("Missing parameter: --proxy") << 0;
    QTest::newRow("missing long-only option")
        << required << QStringList { "-p", "a" } << false << "proxy=\"a\""
        << "p proxy" << warning("Missing parameter: --name") << 2;
    QTest::newRow("missing letter-only option")
        << required << QStringList { "-p", "a", "--name", "n" } << false << "proxy=\"a\" name=\"n\""
        << "p proxy name" << warning("Missing parameter: -x") << 4;
    QTest::newRow("missing required argument")
        << required << QStringList { "-p", "a", "--name", "n", "-x" } << false
        << "proxy=\"a\" name=\"n\" x"
        << "p proxy name x" << warning("Lacking required argument") << 5;
    QTest::newRow("everything required given")
        << required << QStringList { "-p", "a", "--name", "n", "-x", "in" } << true
        << "proxy=\"a\" name=\"n\" x input=\"in\""
        << "p proxy name x" << none << 6;
    // The long-only name option has letter code 0, yet "-" followed by code 0 is unknown.
    QTest::newRow("no letter is not the letter of code 0")
        << required << QStringList { QStringLiteral("-") + QChar(0) } << false << ""
        << "" << QStringList { QStringLiteral("Unknown option -") + QChar(0) } << 1;
    // Likewise "--=1" does not match the letter-only x, whose long name is null rather than empty.
    QTest::newRow("no long name is not the empty name")
        << required << QStringList { "--=1" } << false << ""
        << "" << warning("Unknown option --") << 0;
    // Giving the long form satisfies the requirement of an option that also has a letter.
    QTest::newRow("long form counts for a letter")
        << required << QStringList { "--proxy=a", "--name=n", "-x", "in" } << true
        << "proxy=\"a\" name=\"n\" x input=\"in\""
        << "p proxy name x" << none << 4;
}

// The profile is declared after construction, so targets are reset before parse. The warnings must
// be exactly the rows' list, nothing more.
void TestGetOpt::parse()
{
    QFETCH(QString, profile);
    QFETCH(QStringList, arguments);
    QFETCH(bool, accepted);
    QFETCH(QString, targets);
    QFETCH(QString, given);
    QFETCH(QStringList, warnings);
    QFETCH(int, index);

    Fixture parser(arguments);
    parser.declare(profile);
    QCOMPARE(parser.parse(), accepted);
    QCOMPARE(parser.targets(), targets);
    QCOMPARE(parser.given(), given);
    QCOMPARE(captured(QtWarningMsg), warnings);
    QCOMPARE(parser.argumentIndex(), index);
}

// helpText is the same before and after a successful parse.
void TestGetOpt::helpTextOfMainOptions()
{
    Fixture parser({ QStringLiteral("-h") });
    parser.declare(QStringLiteral("main"));
    QCOMPARE(parser.helpText(), mainHelpText);
    QVERIFY(parser.parse());
    QCOMPARE(parser.helpText(), mainHelpText);
}

// Expects exactly one warning: "; ", a space, then the help text in double quotes with its
// newlines kept.
void TestGetOpt::helpMessageReadsAsWritten()
{
    Fixture parser({});
    parser.declare(QStringLiteral("main"));
    parser.writeHelpMessage();
    QCOMPARE(captured(QtWarningMsg),
             QStringList { QStringLiteral(";  \"options: \n"
                                          "-h/--help: ; \n"
                                          "-s/--soapServer: url for soap server; \n"
                                          "-p/--proxy: url for proxy; \"") });
}

// A switch without a letter prints code 0 after "-", and an option without a long name prints a
// bare "--". The list and optional options print empty descriptions, not the default "3", and the
// positional argument does not appear.
void TestGetOpt::helpTextOfOptionsWithoutLetterOrName()
{
    Fixture parser({});
    bool flag = false;
    QString value;
    QStringList values;
    parser.addSwitch(QStringLiteral("quiet"), &flag, QStringLiteral("no output"), false);
    parser.addOption('o', QString(), &value, QStringLiteral("output"), false);
    parser.addListOption('f', QStringLiteral("files"), &values, false);
    parser.addOptionalOption('l', QStringLiteral("level"), &value, QStringLiteral("3"), false);
    parser.addArgument(QStringLiteral("input"), &value, false);
    QCOMPARE(parser.helpText(),
             QStringLiteral("options: \n-") + QChar(0)
                 + QStringLiteral("/--quiet: no output; \n-o/--: output; \n-f/--files: ; "
                                  "\n-l/--level: ; "));
}

// Every declaration resets its target, whatever it held before: flags to false, strings to null,
// lists to empty.
void TestGetOpt::declaringResetsTargets()
{
    Fixture parser({});
    bool flag = true;
    QString value = QStringLiteral("old");
    QString optional = QStringLiteral("old");
    QString positional = QStringLiteral("old");
    QStringList repeated { QStringLiteral("old") };
    QStringList listed { QStringLiteral("old") };
    QStringList positionals { QStringLiteral("old") };
    parser.addSwitch('s', QString(), &flag, QString(), false);
    parser.addOption(QStringLiteral("value"), &value, QString(), false);
    parser.addOptionalOption(QStringLiteral("optional"), &optional, QStringLiteral("d"), false);
    parser.addRepeatableOption(QStringLiteral("repeated"), &repeated, false);
    parser.addListOption(QStringLiteral("listed"), &listed, false);
    parser.addArgument(QStringLiteral("input"), &positional, false);
    QVERIFY(!flag);
    QVERIFY(value.isNull());
    QVERIFY(optional.isNull());
    QVERIFY(positional.isNull());
    QVERIFY(repeated.isEmpty());
    QVERIFY(listed.isEmpty());
    parser.addListArgument(QStringLiteral("inputs"), &positionals);
    QVERIFY(positionals.isEmpty());
    QCOMPARE(parser.declaredCount(), 5);
}

// With letter 0 and a null long name, the switch is refused with a debug message and not stored,
// though its flag is still reset to false.
void TestGetOpt::optionWithoutNameIsRefused()
{
    Fixture parser({ QStringLiteral("--=v") });
    bool refused = true;
    parser.addSwitch(0, QString(), &refused, QStringLiteral("nothing"), false);
    QVERIFY(!refused);
    QCOMPARE(captured(QtDebugMsg),
             QStringList { QStringLiteral("option must have at least a short or a long name") });
    QCOMPARE(parser.declaredCount(), 0);
    QCOMPARE(parser.helpText(), QStringLiteral("options: "));

    // An empty name is still a name.
    QString value;
    // An empty long name is accepted, and "--=v" matches it and stores "v".
    parser.addOption(QStringLiteral(""), &value, QString(), false);
    QCOMPARE(parser.declaredCount(), 1);
    QVERIFY(parser.parse());
    QCOMPARE(value, QStringLiteral("v"));
}

// setSwitch sets only OptionSwitch targets. For OptionSingle it logs "invalid option type" and
// leaves the bool untouched.
void TestGetOpt::setSwitchRejectsOtherKinds()
{
    Fixture parser({});
    bool flag = false;
    GetOpt::Option option;
    option.type = GetOpt::OptionSingle;
    option.longName = QStringLiteral("name");
    option.target = &flag;
    parser.setSwitch(option);
    QVERIFY(!flag);
    QCOMPARE(captured(QtDebugMsg), QStringList { QStringLiteral("invalid option type") });

    option.type = GetOpt::OptionSwitch;
    parser.setSwitch(option);
    QVERIFY(flag);
}

// Both options share the long name "name": --name reaches the first declared one, while letter b
// still reaches the second.
void TestGetOpt::firstDeclaredOptionWins()
{
    Fixture parser({ QStringLiteral("--name"), QStringLiteral("long"), QStringLiteral("-b"),
                     QStringLiteral("letter") });
    QString first;
    QString second;
    parser.addOption('a', QStringLiteral("name"), &first, QString(), false);
    parser.addOption('b', QStringLiteral("name"), &second, QString(), false);
    QVERIFY(parser.parse());
    QCOMPARE(first, QStringLiteral("long"));
    QCOMPARE(second, QStringLiteral("letter"));
}

// argumentIndex grows from 2 to 4 across two calls. The second call reports no warnings and leaves
// the same values stored.
void TestGetOpt::secondParseAddsToTheFirst()
{
    Fixture parser({ QStringLiteral("-px"), QStringLiteral("-h") });
    parser.declare(QStringLiteral("main"));
    QVERIFY(parser.parse());
    QCOMPARE(parser.argumentIndex(), 2);
    QVERIFY(parser.parse());
    QCOMPARE(parser.argumentIndex(), 4);
    QCOMPARE(parser.targets(), QStringLiteral("help proxy=\"x\""));
    QVERIFY(captured(QtWarningMsg).isEmpty());
}

// The first list element is not skipped; it is read as a stray argument, so parse fails at index
// 1.
void TestGetOpt::listConstructorKeepsFirstElement()
{
    Fixture parser({ QStringLiteral("KestraneLumoManager"), QStringLiteral("-h") });
    parser.declare(QStringLiteral("main"));
    QVERIFY(!parser.parse());
    QCOMPARE(captured(QtWarningMsg), QStringList { QStringLiteral("Too many arguments") });
    QCOMPARE(parser.argumentIndex(), 1);
}

// With no application there are no arguments. parse succeeds, the switch is only reset, and the
// index stays 0.
void TestGetOpt::noApplicationGivesNothingToParse()
{
    // The cast selects the application-pointer constructor rather than the argument-list one.
    GetOpt parser(static_cast<const QCoreApplication *>(nullptr));
    bool help = true;
    parser.addSwitch('h', QStringLiteral("help"), &help, QString(), false);
    QVERIFY(parser.parse());
    QVERIFY(!help);
    QCOMPARE(parser.argumentIndex(), 0);
    QVERIFY(captured(QtWarningMsg).isEmpty());
}

// Rows give the arguments passed to the probe, whether to set GETOPT_PROBE_BROKEN, whether it must
// crash, its exit code if not, and its exact stdout and stderr.
void TestGetOpt::endingTheProcess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("broken");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors");

    const QString refused = QStringLiteral("'--' feature not supported, yet\n");
    // The probe prints parse()'s result, the index and each variable; index 3 shows the program
    // path is not counted.
    QTest::newRow("application arguments without the program path")
        << QStringList { "-p", "http://proxy:8080", "-h" } << false << false << 0
        << "parse=1 index=3 help=1 soapServer=<null> proxy=\"http://proxy:8080\"\n"
        << "";
    // "-reverse" is not among the arguments the parser reads: the index is 1 for the lone "-h",
    // and there is no error.
    QTest::newRow("toolkit options are not seen")
        << QStringList { "-reverse", "-h" } << false << false << 0
        << "parse=1 index=1 help=1 soapServer=<null> proxy=<null>\n"
        << "";
    // A bare "--", even after options, as a value or after "=", ends the probe with code 2 and the
    // refusal on stderr, with nothing on stdout.
    QTest::newRow("lone double dash")
        << QStringList { "--" } << false << false << 2 << "" << refused;
    QTest::newRow("lone double dash after options")
        << QStringList { "-h", "-s", "x", "--", "y" } << false << false << 2 << "" << refused;
    QTest::newRow("lone double dash as a value")
        << QStringList { "-p", "--" } << false << false << 2 << "" << refused;
    QTest::newRow("lone double dash after equals")
        << QStringList { "--proxy=--" } << false << false << 2 << "" << refused;
    // With GETOPT_PROBE_BROKEN set, the probe must crash while parsing "--help" and leave that
    // message on stderr; the exit code is not checked.
    QTest::newRow("unknown kind of option") << QStringList { "--help" } << true << true << 0 << ""
                                            << "invalid state while parsing arguments\n";
}

void TestGetOpt::endingTheProcess()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, broken);
    QFETCH(bool, crashes);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, errors);

    // A scratch HOME and runtime directory keep the probe away from the real home directory. The
    // offscreen platform lets it start without a display.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Without QT_MESSAGE_PATTERN, stderr keeps the default format that rows compare exactly. The
    // flag is removed first, so only broken rows set it.
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.remove(QStringLiteral("GETOPT_PROBE_BROKEN"));
    if (broken)
        environment.insert(QStringLiteral("GETOPT_PROBE_BROKEN"), QStringLiteral("1"));

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(GETOPT_PROBE), arguments);
    // waitForFinished gives up after its default 30 seconds and returns false, failing the row.
    QVERIFY(probe.waitForFinished());
    QCOMPARE(probe.exitStatus() == QProcess::CrashExit, crashes);
    // The exit code has no meaning after a crash, so it is compared only for normal exits.
    if (!crashes)
        QCOMPARE(probe.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()), output);
    QCOMPARE(QString::fromUtf8(probe.readAllStandardError()), errors);
}

// Builds main with a QCoreApplication and runs this test class.
KESTRANE_TEST_MAIN(QCoreApplication, TestGetOpt)
#include "tst_getopt.moc"
