#ifndef GETOPT_H
#define GETOPT_H

#include <QMap>
#include <QString>
#include <QStringList>

class QCoreApplication;

// Command-line parser. The program declares its options and at most one
// positional argument, each bound to one of its own variables, then calls
// parse(), which fills the variables and reports every error as a warning and
// a false result.
//
// A plain class rather than a QObject: every operation is virtual so that a
// program can derive from it and replace any of them, and the class itself
// goes through the virtual table (the overloads without a letter call the
// full add operations, every add operation calls registerOption, parse calls
// isSet and setSwitch).
class GetOpt
{
public:
    enum OptionType {
        OptionNone = 0, // nothing declared, or nothing found
        OptionEnd = 1, // the end of the argument list
        OptionSwitch = 2, // bool target, set to true
        OptionSingle = 3, // string target, one value per occurrence
        OptionOptional = 4, // string target, its value or defaultValue
        OptionRepeatable = 5, // string list target, one value per occurrence
        OptionList = 6, // string list target, every following argument
    };

    struct Option
    {
        int type = OptionNone;
        bool required = false;
        char shortName = 0; // 0: no letter
        QString longName; // null: no long name
        QString help;
        void *target = nullptr; // the program's variable, not owned
        QString defaultValue;
    };

    // Parses the list as given, its first element included.
    explicit GetOpt(const QStringList &arguments);
    // Parses the arguments of the running application, if any.
    GetOpt();
    // Parses the application's arguments (Qt's own options removed) without
    // the program's path; without an application there is nothing to parse.
    explicit GetOpt(const QCoreApplication *application);
    virtual ~GetOpt();

    virtual void addSwitch(char shortName, const QString &longName, bool *target,
                           const QString &help, bool required);
    virtual void addSwitch(const QString &longName, bool *target, const QString &help,
                           bool required);
    virtual void addOption(char shortName, const QString &longName, QString *target,
                           const QString &help, bool required);
    virtual void addOption(const QString &longName, QString *target, const QString &help,
                           bool required);
    virtual void addListOption(char shortName, const QString &longName, QStringList *target,
                               bool required);
    virtual void addListOption(const QString &longName, QStringList *target, bool required);
    virtual void addRepeatableOption(char shortName, const QString &longName, QStringList *target,
                                     bool required);
    virtual void addRepeatableOption(const QString &longName, QStringList *target, bool required);
    virtual void addOptionalOption(char shortName, const QString &longName, QString *target,
                                   const QString &defaultValue, bool required);
    virtual void addOptionalOption(const QString &longName, QString *target,
                                   const QString &defaultValue, bool required);
    virtual void addArgument(const QString &name, QString *target, bool required);
    virtual void addListArgument(const QString &name, QStringList *target);

    // True when the whole command line was accepted. A lone "--" ends the
    // process with exit code 2.
    virtual bool parse();
    // True when parse matched an option of that long name or letter.
    virtual bool isSet(const QString &name);
    // The number of arguments parse has taken so far.
    virtual int argumentIndex() const;
    // "options: " and one "\n-%1/--%2: %3; " line per declared option.
    virtual QString helpText() const;

    virtual void registerOption(const Option &option);
    virtual void setSwitch(const Option &option);

    // Writes "; " and the quoted option summary as one warning, for the
    // program to show after a refused command line or on request.
    virtual void writeHelpMessage() const;

protected:
    QList<Option> options; // declaration order
    QMap<QString, int> setOptions; // long names and letters matched by parse
    QStringList args;
    Option argument; // the positional argument
    int argIndex = 0; // what argumentIndex() returns

private:
    struct ParseRun;
};

#endif
