// Parses its own command line with the manager's three options and prints
// what it got, so that a test can watch the cases that end the process.
// With GETOPT_PROBE_BROKEN set, every option is registered with a kind the
// parser does not know.

#include <QApplication>
#include <QTextStream>

#include "app/GetOpt.h"

namespace {

class BrokenGetOpt : public GetOpt
{
public:
    using GetOpt::GetOpt;
    void registerOption(const Option &option) override
    {
        Option broken = option;
        broken.type = 9;
        options.append(broken);
    }
};

QString shown(const QString &value)
{
    return value.isNull() ? QStringLiteral("<null>") : QLatin1Char('"') + value + QLatin1Char('"');
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    BrokenGetOpt broken(&application);
    GetOpt plain(&application);
    GetOpt &parser = qEnvironmentVariableIsSet("GETOPT_PROBE_BROKEN") ? broken : plain;

    bool help = false;
    QString soapServer;
    QString proxy;
    parser.addSwitch('h', QStringLiteral("help"), &help, QString(), false);
    parser.addOption('s', QStringLiteral("soapServer"), &soapServer,
                     QStringLiteral("url for soap server"), false);
    parser.addOption('p', QStringLiteral("proxy"), &proxy, QStringLiteral("url for proxy"), false);
    const bool accepted = parser.parse();

    QTextStream(stdout) << "parse=" << int(accepted) << " index=" << parser.argumentIndex()
                        << " help=" << int(help) << " soapServer=" << shown(soapServer)
                        << " proxy=" << shown(proxy) << Qt::endl;
    return 0;
}
