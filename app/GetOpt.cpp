/*
 * Parses a command line against options declared through the add operations, each bound to a
 * variable of the program that the declaration resets. parse builds a ParseRun that keeps the
 * remaining arguments on a stack with the first one on top. It turns each argument into a token,
 * looks the option up in declaration order and handles it in one of three states: idle, waiting
 * for a required value, or taking an optional value or a list. Text written after "=" or after the
 * letter is pushed back and read as the next argument. After the last argument, one End token lets
 * a pending optional or list option finish, and then the required options and the required
 * positional argument are checked.
 */
#include "app/GetOpt.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdlib>
#include <utility>

namespace {

// Gives the one-character string that serves as a setOptions key and in messages; a letter of 0
// gives a string that holds that NUL character.
QString letterText(char shortName)
{
    return QString(QLatin1Char(shortName));
}

// Writes into the program's variables; a declaration without one is left alone.
void storeValue(const GetOpt::Option &option, const QString &value)
{
    // The cast assumes a QString target, which is what addOption, addOptionalOption and
    // addArgument declare, and only those options reach here.
    if (auto *target = static_cast<QString *>(option.target))
        *target = value;
}

void appendValue(const GetOpt::Option &option, const QString &value)
{
    // Used for OptionRepeatable, OptionList and a list positional, whose targets are QStringList;
    // each call adds one element.
    if (auto *target = static_cast<QStringList *>(option.target))
        target->append(value);
}

template<typename T> void resetTarget(T *target)
{
    // Gives false for a switch, a null QString and an empty list; a null target is skipped.
    if (target)
        *target = T();
}

// Every declaration resets the program's variable, also when it is refused.
template<typename T> void declare(GetOpt &parser, const GetOpt::Option &option, T *target)
{
    parser.registerOption(option);
    resetTarget(target);
}

// True only while a QString target is still null since its reset; a null target counts as holding
// a value, so a positional declared without a variable takes nothing.
bool holdsNoValue(const GetOpt::Option &option)
{
    const auto *target = static_cast<const QString *>(option.target);
    return target && target->isNull();
}

[[noreturn]] void invalidState()
{
    // qFatal ends the process, so callers such as act need no return after it.
    qFatal("invalid state while parsing arguments");
}

} // namespace

// The state of one parse() run: the arguments still to read on a stack, the
// option waiting for its value and the form it was written in.
struct GetOpt::ParseRun
{
    // Idle: the next token is a new option or a positional; ExpectingValue: a Single or Repeatable
    // option needs the next argument; OptionalValue: an Optional or List option takes the next
    // argument only if it is one.
    enum class State { Idle, ExpectingValue, OptionalValue };
    enum class Form { None, Short, Long };
    enum class Kind { End, Argument, LongOption, ShortOption };

    struct Token
    {
        Kind kind = Kind::End;
        QString written; // the argument as written
        QString name; // of a long option
        QChar letter; // of a short option
        bool restPushed = false; // its text after "=" or the letter waits on the stack
    };

    explicit ParseRun(GetOpt &parser);
    bool run();

private:
    bool takeToken(Token &token);
    Token classify(const QString &written);
    QString pop();
    void push(const QString &text);
    void dropRest(const Token &token);
    void putBack(const Token &token);

    bool lookUp(Token &token, Option &found);
    bool findDeclared(const Token &token, Option &found) const;
    static void warnUnknown(const Token &token);

    bool act(const Token &token, const Option &found);
    bool actOnExpectedValue(const Token &token);
    void actOnOptionalValue(const Token &token);
    bool actIdle(const Token &token, const Option &found);
    bool takePositional(const QString &value);
    void markGiven(const Option &option);
    void makeCurrent(const Option &option, const Token &token, State next);

    bool requiredOptionsGiven() const;
    bool isGiven(const Option &option) const;
    bool requiredArgumentGiven() const;

    GetOpt &parser;
    QStringList stack; // its top is the last element
    // The last option that took a value; it stays set after the state returns to Idle, and lookUp
    // reads its type.
    Option current;
    State state = State::Idle;
    Form form = Form::None;
    bool extraTurn = true; // one turn for the end of the list
};

GetOpt::ParseRun::ParseRun(GetOpt &parser)
    : parser(parser)
{
    // Pushed last to first so that pop returns them in order; argIndex is not reset here.
    for (auto it = parser.args.crbegin(); it != parser.args.crend(); ++it)
        stack.append(*it);
}

bool GetOpt::ParseRun::run()
{
    Token token;
    while (takeToken(token)) {
        Option found;
        if (!lookUp(token, found) || !act(token, found))
            return false;
    }
    // Checked only after the whole list was read without error; only the first missing item is
    // warned about.
    return requiredOptionsGiven() && requiredArgumentGiven();
}

bool GetOpt::ParseRun::takeToken(Token &token)
{
    if (!stack.isEmpty()) {
        token = classify(pop());
        return true;
    }
    // An empty stack yields an End token while extraTurn holds; the handlers clear extraTurn when
    // they consume it, so the loop stops there.
    token = Token();
    return extraTurn;
}

GetOpt::ParseRun::Token GetOpt::ParseRun::classify(const QString &written)
{
    Token token;
    token.written = written;
    // "--size=10" becomes long option size with "10" pushed as the next argument; "--size=" pushes
    // a null string, which classify then reads as an argument.
    if (written.startsWith(QLatin1String("--"))) {
        QString name = written.mid(2);
        if (name.isEmpty()) {
            qWarning("'--' feature not supported, yet");
            std::exit(2);
        }
        const int equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            const QString value = name.mid(equals + 1);
            push(value.isEmpty() ? QString() : value);
            token.restPushed = true;
            name.truncate(equals);
        }
        token.kind = Kind::LongOption;
        token.name = name;
    } else if (written.size() == 1 || !written.startsWith(QLatin1Char('-'))) {
        token.kind = Kind::Argument;
    } else {
        // "-ofoo" becomes option o with "foo" pushed as the next argument; the rest is never read
        // as more letters, so "-vx" gives switch v and then the argument x.
        if (written.size() > 2) {
            push(written.mid(2));
            token.restPushed = true;
        }
        token.kind = Kind::ShortOption;
        token.letter = written.at(1);
    }
    return token;
}

QString GetOpt::ParseRun::pop()
{
    // Taking a text adds one and pushing one back takes one away, so a split argument counts once:
    // "-ofoo" gives +1, then -1 when "foo" is pushed, then +1 when it is taken.
    ++parser.argIndex;
    return stack.takeLast();
}

void GetOpt::ParseRun::push(const QString &text)
{
    --parser.argIndex;
    stack.append(text);
}

void GetOpt::ParseRun::dropRest(const Token &token)
{
    // The split-off text must still be on top, so this runs before anything else is pushed.
    if (token.restPushed)
        pop();
}

// The argument is read again from the start, so that it is counted once.
void GetOpt::ParseRun::putBack(const Token &token)
{
    dropRest(token);
    push(token.written);
}

bool GetOpt::ParseRun::lookUp(Token &token, Option &found)
{
    // An argument leaves found at OptionNone, which actIdle treats as a positional.
    switch (token.kind) {
    case Kind::End:
        found.type = OptionEnd;
        return true;
    case Kind::Argument:
        return true;
    case Kind::LongOption:
    case Kind::ShortOption:
        break;
    }
    // The first declared match wins, so a repeated name later in options is never reached.
    if (findDeclared(token, found))
        return true;
    // A list takes what follows whole, undeclared options included.
    if (current.type == OptionList) {
        dropRest(token);
        token.kind = Kind::Argument;
        return true;
    }
    warnUnknown(token);
    return false;
}

bool GetOpt::ParseRun::findDeclared(const Token &token, Option &found) const
{
    for (const Option &option : std::as_const(parser.options)) {
        const bool matches = token.kind == Kind::LongOption
            ? !option.longName.isNull() && option.longName == token.name
            : option.shortName != 0 && QChar(QLatin1Char(option.shortName)) == token.letter;
        if (matches) {
            found = option;
            return true;
        }
    }
    return false;
}

void GetOpt::ParseRun::warnUnknown(const Token &token)
{
    if (token.kind == Kind::LongOption)
        qWarning("Unknown option --%s", token.name.toLocal8Bit().constData());
    else
        qWarning("Unknown option -%lc", wint_t(token.letter.unicode()));
}

bool GetOpt::ParseRun::act(const Token &token, const Option &found)
{
    // The state, not the token, picks the handler; the found option matters only when idle.
    switch (state) {
    case State::Idle:
        return actIdle(token, found);
    case State::ExpectingValue:
        return actOnExpectedValue(token);
    case State::OptionalValue:
        actOnOptionalValue(token);
        return true;
    }
    invalidState();
}

bool GetOpt::ParseRun::actOnExpectedValue(const Token &token)
{
    // An option or the End token where a value is required is an error, so "-o" as the last
    // argument fails; the option is named as it was written.
    if (token.kind != Kind::Argument) {
        const QString shown
            = form == Form::Short ? letterText(current.shortName) : current.longName;
        qWarning("Expected an argument after '%s' option", shown.toLocal8Bit().constData());
        return false;
    }
    // A Single option overwrites its variable on each occurrence; a Repeatable one collects every
    // value.
    switch (current.type) {
    case OptionSingle:
        storeValue(current, token.written);
        break;
    case OptionRepeatable:
        appendValue(current, token.written);
        break;
    default:
        invalidState();
    }
    state = State::Idle;
    return true;
}

void GetOpt::ParseRun::actOnOptionalValue(const Token &token)
{
    // An Optional option is done after one value, while a List stays in this state and keeps
    // collecting until an option or the end.
    if (token.kind == Kind::Argument) {
        switch (current.type) {
        case OptionOptional:
            storeValue(current, token.written);
            state = State::Idle;
            return;
        case OptionList:
            appendValue(current, token.written);
            return;
        default:
            invalidState();
        }
    }
    // No value followed: an Optional option gets its defaultValue, and a List keeps what it
    // collected.
    switch (current.type) {
    case OptionOptional:
        storeValue(current, current.defaultValue);
        break;
    case OptionList:
        break;
    default:
        invalidState();
    }
    // The option that ended the value is put back and read again in the Idle state; the End token
    // is consumed here.
    if (token.kind == Kind::End)
        extraTurn = false;
    else
        putBack(token);
    state = State::Idle;
}

bool GetOpt::ParseRun::actIdle(const Token &token, const Option &found)
{
    switch (found.type) {
    // Only positionals come here with OptionNone, because lookUp gives each option a declared type
    // or rejects it.
    case OptionNone:
        if (token.kind != Kind::Argument)
            invalidState();
        if (!takePositional(token.written))
            return false;
        break;
    case OptionEnd:
        break;
    case OptionSwitch:
        // A switch takes no value; text written after it was already pushed and is read as the
        // next argument.
        parser.setSwitch(found);
        markGiven(found);
        break;
    case OptionSingle:
    case OptionRepeatable:
        makeCurrent(found, token, State::ExpectingValue);
        break;
    case OptionOptional:
    case OptionList:
        makeCurrent(found, token, State::OptionalValue);
        break;
    default:
        invalidState();
    }
    if (token.kind == Kind::End)
        extraTurn = false;
    return true;
}

bool GetOpt::ParseRun::takePositional(const QString &value)
{
    const Option &positional = parser.argument;
    // A single positional takes the first argument only; once a value is stored holdsNoValue
    // fails, so a second argument is refused, as is every argument when no positional was
    // declared.
    if (positional.type == OptionSingle && holdsNoValue(positional)) {
        storeValue(positional, value);
        return true;
    }
    if (positional.type == OptionList) {
        appendValue(positional, value);
        return true;
    }
    qWarning("Too many arguments");
    return false;
}

void GetOpt::ParseRun::markGiven(const Option &option)
{
    // Both keys go in even when the option lacks that name; isGiven looks only at the names the
    // option has.
    parser.setOptions.insert(option.longName, 1);
    parser.setOptions.insert(letterText(option.shortName), 1);
}

void GetOpt::ParseRun::makeCurrent(const Option &option, const Token &token, State next)
{
    current = option;
    markGiven(option);
    // Records whether the option was given by letter or by long name, for the warning in
    // actOnExpectedValue.
    form = token.kind == Kind::ShortOption ? Form::Short : Form::Long;
    state = next;
}

bool GetOpt::ParseRun::requiredOptionsGiven() const
{
    for (const Option &option : std::as_const(parser.options)) {
        if (!option.required || isGiven(option))
            continue;
        // Letter x is shown as "-x"; long name size becomes "-size", which the format shows as
        // "--size".
        const QString shown = option.longName.isNull() ? letterText(option.shortName)
                                                       : QLatin1Char('-') + option.longName;
        qWarning("Missing parameter: -%s", shown.toLocal8Bit().constData());
        return false;
    }
    return true;
}

bool GetOpt::ParseRun::isGiven(const Option &option) const
{
    return (option.shortName != 0 && parser.isSet(letterText(option.shortName)))
        || (!option.longName.isNull() && parser.isSet(option.longName));
}

bool GetOpt::ParseRun::requiredArgumentGiven() const
{
    const Option &positional = parser.argument;
    // A list positional is never required, since addListArgument declares it with required set to
    // false.
    if (positional.type == OptionSingle && positional.required && holdsNoValue(positional)) {
        qWarning("Lacking required argument");
        return false;
    }
    return true;
}

GetOpt::GetOpt(const QStringList &arguments)
    : args(arguments)
{
}

GetOpt::GetOpt()
    : GetOpt(QCoreApplication::instance())
{
}

GetOpt::GetOpt(const QCoreApplication *application)
    : args(application ? QCoreApplication::arguments() : QStringList { QStringLiteral("noApp") })
{
    // The program's path, or the placeholder; an empty argv has neither.
    if (!args.isEmpty())
        args.removeFirst();
}

GetOpt::~GetOpt() = default;

void GetOpt::addSwitch(char shortName, const QString &longName, bool *target, const QString &help,
                       bool required)
{
    // The target is stored without its type; storeValue, appendValue and setSwitch cast it back
    // according to the option type.
    declare(*this, Option { OptionSwitch, required, shortName, longName, help, target, QString() },
            target);
}

void GetOpt::addSwitch(const QString &longName, bool *target, const QString &help, bool required)
{
    addSwitch(0, longName, target, help, required);
}

void GetOpt::addOption(char shortName, const QString &longName, QString *target,
                       const QString &help, bool required)
{
    declare(*this, Option { OptionSingle, required, shortName, longName, help, target, QString() },
            target);
}

void GetOpt::addOption(const QString &longName, QString *target, const QString &help, bool required)
{
    addOption(0, longName, target, help, required);
}

void GetOpt::addListOption(char shortName, const QString &longName, QStringList *target,
                           bool required)
{
    declare(*this,
            Option { OptionList, required, shortName, longName, QString(), target, QString() },
            target);
}

void GetOpt::addListOption(const QString &longName, QStringList *target, bool required)
{
    addListOption(0, longName, target, required);
}

void GetOpt::addRepeatableOption(char shortName, const QString &longName, QStringList *target,
                                 bool required)
{
    declare(
        *this,
        Option { OptionRepeatable, required, shortName, longName, QString(), target, QString() },
        target);
}

void GetOpt::addRepeatableOption(const QString &longName, QStringList *target, bool required)
{
    addRepeatableOption(0, longName, target, required);
}

void GetOpt::addOptionalOption(char shortName, const QString &longName, QString *target,
                               const QString &defaultValue, bool required)
{
    declare(
        *this,
        Option { OptionOptional, required, shortName, longName, QString(), target, defaultValue },
        target);
}

void GetOpt::addOptionalOption(const QString &longName, QString *target,
                               const QString &defaultValue, bool required)
{
    addOptionalOption(0, longName, target, defaultValue, required);
}

void GetOpt::addArgument(const QString &name, QString *target, bool required)
{
    // There is one positional: a later addArgument or addListArgument replaces this one.
    argument = Option { OptionSingle, required, 0, name, QString(), target, QString() };
    resetTarget(target);
}

void GetOpt::addListArgument(const QString &name, QStringList *target)
{
    argument = Option { OptionList, false, 0, name, QString(), target, QString() };
    resetTarget(target);
}

bool GetOpt::parse()
{
    // Each call reads args afresh through a new ParseRun, while argIndex and setOptions keep what
    // earlier calls left.
    return ParseRun(*this).run();
}

bool GetOpt::isSet(const QString &name)
{
    // Holds long names and letters alike, as markGiven stores them.
    return setOptions.contains(name);
}

int GetOpt::argumentIndex() const
{
    return argIndex;
}

QString GetOpt::helpText() const
{
    QString text = QStringLiteral("options: ");
    for (const Option &option : options) {
        text += QStringLiteral("\n-%1/--%2: %3; ")
                    .arg(QChar(QLatin1Char(option.shortName)))
                    .arg(option.longName)
                    .arg(option.help);
    }
    return text;
}

void GetOpt::registerOption(const Option &option)
{
    // An option with neither a letter nor a long name could never match, so it is not stored;
    // declare still resets its target.
    if (option.shortName == 0 && option.longName.isNull()) {
        qDebug("option must have at least a short or a long name");
        return;
    }
    options.append(option);
}

void GetOpt::setSwitch(const Option &option)
{
    // Only a switch has a bool target; any other type is refused so that the cast below holds.
    if (option.type != OptionSwitch) {
        qDebug("invalid option type");
        return;
    }
    if (auto *target = static_cast<bool *>(option.target))
        *target = true;
}

void GetOpt::writeHelpMessage() const
{
    // The stream puts a blank between the two items; the quotes are written
    // here because Qt 6 would otherwise escape the line breaks.
    qWarning().noquote() << "; " << QLatin1Char('"') + helpText() + QLatin1Char('"');
}
