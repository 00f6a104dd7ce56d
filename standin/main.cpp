// kestrane-standin: the stand-in web services for the demonstration.
#include "standin/StandinServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

namespace {

// Truncates first, so a longer number left by an earlier run cannot trail the new one; the port
// goes in decimal with a newline, 8080 as "8080\n", for a reader that waits for the file to be
// non-empty.
bool writePortFile(const QString &path, quint16 port)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    file.write(QByteArray::number(port) + '\n');
    return true;
}

// Method and path only: arguments may hold passwords.
void printRequest(const StandinRequest &request)
{
    QTextStream out(stdout);
    // One line per request, "POST <path> <soap method>", with the method left off when the request
    // named none.
    out << request.httpMethod << ' ' << request.path;
    if (!request.soapMethod.isEmpty())
        out << ' ' << request.soapMethod;
    out << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrane-standin"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stand-in web services of the Kestrane Lumo manager, on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("Scenario file (JSON)."),
                                            QStringLiteral("file"));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port to listen on; 0 lets the system choose."),
        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption portFileOption(QStringLiteral("port-file"),
                                            QStringLiteral("Write the chosen port to this file."),
                                            QStringLiteral("file"));
    const QCommandLineOption deviceOption(
        QStringLiteral("device"),
        QStringLiteral("Folder of the device to play: the program build reported for it goes "
                       "into its lumo/lumo.vx, as after its restart."),
        QStringLiteral("folder"));
    parser.addOptions({ scenarioOption, portOption, portFileOption, deviceOption });
    parser.process(app);

    QTextStream err(stderr);
    // Usage errors exit with 2; failures while loading or serving exit with 1.
    if (!parser.isSet(scenarioOption)) {
        err << "kestrane-standin: --scenario is required" << Qt::endl;
        return 2;
    }
    StandinScenario scenario;
    QString error;
    if (!StandinScenario::load(parser.value(scenarioOption), &scenario, &error)) {
        err << "kestrane-standin: " << error << Qt::endl;
        return 1;
    }
    bool portOk = false;
    // toUInt fails on text and negative numbers; 65536 or more passes it but not the range check,
    // while 0 is kept and asks the system for a free port.
    const uint wantedPort = parser.value(portOption).toUInt(&portOk);
    if (!portOk || wantedPort > 65535) {
        err << "kestrane-standin: bad port " << parser.value(portOption) << Qt::endl;
        return 2;
    }

    StandinServer server(scenario);
    // Set before listening, so no request can be answered before the device to play is known.
    if (parser.isSet(deviceOption))
        server.services().playDevice(StandinDeviceFolder(parser.value(deviceOption)));
    // Returns the port actually bound, which is the system's choice when 0 was asked for; 0 back
    // is taken as failure to listen.
    const quint16 port = server.listenLocal(static_cast<quint16>(wantedPort));
    if (port == 0) {
        err << "kestrane-standin: cannot listen on 127.0.0.1:" << wantedPort << Qt::endl;
        return 1;
    }
    // Written only once listening has succeeded, so a number in the file means the port already
    // accepts connections.
    if (parser.isSet(portFileOption) && !writePortFile(parser.value(portFileOption), port)) {
        err << "kestrane-standin: cannot write " << parser.value(portFileOption) << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "listening on " << server.hostAndPort() << Qt::endl;
    // Connected before the event loop starts, and requests are only read inside that loop, so none
    // goes unprinted.
    QObject::connect(&server, &StandinServer::requestReceived, &printRequest);
    return app.exec();
}
