// A web-service reply from its HTTP body to the end of its dispatch: the
// reply reader, the field lookups and every handler. Whatever the body, the
// count of requests in flight must come back to 0.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>

#include "app/DeviceManager.h"
#include "app/Globals.h"
#include "app/MessagesManager.h"
#include "device/DeviceLumo.h"
#include "device/Os.h"
#include "device/PoisAdmin.h"
#include "device/ServiceSettings.h"
#include "downloads/Resource.h"
#include "webservice/AdminServer.h"
#include "webservice/SoapReply.h"

namespace {
// A port on 127.0.0.1 that nothing listens on: requests that handlers post
// come back at once as transport faults.
quint16 refusingPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void createProcessObjects()
{
    static int argc = 1;
    static char name[] = "fuzz_reply";
    static char *argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    new QApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    dataDirectory = home.path();
    QFile settings(QDir(dataDirectory).filePath(QStringLiteral("services.ini")));
    if (!settings.open(QIODevice::WriteOnly))
        std::abort();
    settings.write("web_service_host=127.0.0.1:" + QByteArray::number(refusingPort())
                   + "\nnamespace_host=ns.example\n");
    settings.close();
    ServiceSettings::load(dataDirectory);

    messagesManager = new MessagesManager;
    programResource = new Resource(QStringLiteral("program"));
    mapResource = new Resource(QStringLiteral("geo_map"));
    kxmResource = new Resource(QStringLiteral("kxm"));
    poisAdmin = new PoisAdmin;
    deviceLumo = new DeviceLumo;
    os = new Os;
    adminServer = new AdminServer;
    deviceManager = new DeviceManager;
    deviceManager->langId = 1;
    // Keeps the workflow from taking steps: only the client is under test.
    deviceManager->pendingRequest = 1;
    adminServer->rovResendPauseMs = 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = (createProcessObjects(), true);
    Q_UNUSED(ready);
    // The certificate handler makes the work directory current; the fuzzer
    // names its corpus relative to where it started.
    static const QString startDirectory = QDir::currentPath();

    deviceLumo->build = 230100;
    ++adminServer->soapRequests;
    adminServer->transport.deliverResponse(SoapReply::fromBody(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size))));

    const QDeadlineTimer deadline(10000);
    while (adminServer->soapRequests != 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (adminServer->soapRequests != 0)
        std::abort();
    // No event loop runs here to delete finished network replies.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QDir::setCurrent(startDirectory);
    return 0;
}
