// A web-service reply from its HTTP body to the end of its dispatch: the
// reply reader, the field lookups and every handler. Whatever the body, the
// count of requests in flight must come back to 0.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>

#include "tests/support/SoapTestSupport.h"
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

void startManager()
{
    static int argc = 1;
    static char name[] = "fuzz_reply";
    static char *argv[] = { name, nullptr };
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    new QApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    if (!soaptest::createProcessObjects(
            home.path(), "web_service_host=127.0.0.1:" + QByteArray::number(refusingPort()) + "\n"))
        std::abort();
    soaptest::resetClientState();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The certificate handler makes the work directory current; the fuzzer
    // names its corpus relative to where it started.
    static const QString startDirectory = QDir::currentPath();
    static const bool ready = (startManager(), true);
    Q_UNUSED(ready);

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
