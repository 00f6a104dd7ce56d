// The command-line parser on any argument list. The first byte picks one of
// the option sets the manager and the tests declare; the rest are the
// arguments, separated by NUL bytes, parsed from the first on as the list
// constructor parses them.
#include <QCoreApplication>
#include <QStringList>

#include "app/GetOpt.h"

namespace {
struct Targets
{
    bool help = false;
    bool verbose = false;
    bool x = false;
    QString soapServer;
    QString proxy;
    QString level;
    QString output;
    QString name;
    QString input;
    QStringList include;
    QStringList files;
};

void declare(GetOpt &parser, Targets &targets, int set)
{
    switch (set % 4) {
    case 0: // the manager's own
        parser.addSwitch('h', QStringLiteral("help"), &targets.help, QString(), false);
        parser.addOption('s', QStringLiteral("soapServer"), &targets.soapServer,
                         QStringLiteral("url for soap server"), false);
        parser.addOption('p', QStringLiteral("proxy"), &targets.proxy,
                         QStringLiteral("url for proxy"), false);
        break;
    case 1: // every kind of option
        parser.addSwitch('v', QStringLiteral("verbose"), &targets.verbose, QString(), false);
        parser.addOption('p', QStringLiteral("proxy"), &targets.proxy, QStringLiteral("url"),
                         false);
        parser.addOptionalOption('l', QStringLiteral("level"), &targets.level, QStringLiteral("3"),
                                 false);
        parser.addRepeatableOption('I', QStringLiteral("include"), &targets.include, false);
        parser.addListOption('f', QStringLiteral("files"), &targets.files, false);
        parser.addArgument(QStringLiteral("input"), &targets.input, false);
        break;
    case 2: // a list argument
        parser.addSwitch('h', QStringLiteral("help"), &targets.help, QString(), false);
        parser.addOption('o', QStringLiteral("output"), &targets.output, QString(), false);
        parser.addListArgument(QStringLiteral("files"), &targets.files);
        break;
    default: // everything required, names without letters and letters without names
        parser.addOption('p', QStringLiteral("proxy"), &targets.proxy, QString(), true);
        parser.addOption(QStringLiteral("name"), &targets.name, QString(), true);
        parser.addSwitch('x', QString(), &targets.x, QString(), true);
        parser.addArgument(QStringLiteral("input"), &targets.input, true);
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Refusals are written as warnings.
    static const bool quiet
        = (qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}),
           true);
    Q_UNUSED(quiet);
    if (size == 0)
        return 0;

    QStringList arguments;
    const QByteArray rest
        = QByteArray::fromRawData(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    for (const QByteArray &argument : rest.split('\0'))
        arguments.append(QString::fromUtf8(argument));
    // A lone "--" ends the process by design (exit code 2), also when it is
    // the rest of an argument read again ("-p--", "--proxy=--"): always a
    // suffix. The list is parsed from its first element on.
    for (const QString &argument : std::as_const(arguments)) {
        if (argument.endsWith(QLatin1String("--")))
            return 0;
    }

    GetOpt parser(arguments);
    Targets targets;
    declare(parser, targets, data[0]);
    parser.parse();
    parser.isSet(QStringLiteral("help"));
    parser.isSet(QStringLiteral("p"));
    parser.argumentIndex();
    parser.helpText();
    parser.writeHelpMessage();
    return 0;
}
