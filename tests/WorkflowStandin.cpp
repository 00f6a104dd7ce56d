#include "tests/WorkflowStandin.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>
#include <QXmlStreamReader>

namespace {

// A dynamic property on each relay socket, holding the bytes of a request that is not yet
// complete.
const char *const bufferProperty = "relayBuffer";

// An answer of the services carrying only an application error.
QByteArray errorEnvelope(const QString &method, const QString &code)
{
    // service is the method with its first letter lowered and a trailing _lang dropped:
    // SendPois_lang gives sendPois, inside a SendPois_langResponse element.
    QString service = method;
    service[0] = service.at(0).toLower();
    if (service.endsWith(QLatin1String("_lang")))
        service.chop(5);
    return QStringLiteral("<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
                          "envelope/\"><SOAP-ENV:Body><%1Response><service>%2</service><error>"
                          "<code>%3</code><text>Refus</text><comments>Essayez encore</comments>"
                          "<detail>d</detail></error></%1Response></SOAP-ENV:Body>"
                          "</SOAP-ENV:Envelope>")
        .arg(method, service, code)
        .toUtf8();
}

} // namespace

WorkflowStandin::~WorkflowStandin()
{
    if (standin.state() != QProcess::NotRunning) {
        standin.terminate();
        standin.waitForFinished();
    }
}

bool WorkflowStandin::start(const QByteArray &scenarioJson, const QString &folder, QString *error)
{
    const QString scenarioPath = folder + QStringLiteral("/scenario.json");
    const QString portPath = folder + QStringLiteral("/standin.port");
    QFile scenario(scenarioPath);
    if (!scenario.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = QStringLiteral("cannot write the scenario");
        return false;
    }
    scenario.write(scenarioJson);
    scenario.close();

    standin.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    standin.setStandardOutputFile(QProcess::nullDevice());
    standin.start(
        QStringLiteral(KESTRANE_STANDIN_EXECUTABLE),
        { QStringLiteral("--scenario"), scenarioPath, QStringLiteral("--port-file"), portPath });
    if (!standin.waitForStarted()) {
        *error = QStringLiteral("cannot start the stand-in");
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (QFileInfo(portPath).size() == 0 && !deadline.hasExpired()
           && standin.state() == QProcess::Running)
        standin.waitForFinished(20);
    QFile portFile(portPath);
    if (!portFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the stand-in gave no port");
        return false;
    }
    // trimmed drops the newline; text that does not parse gives 0, which makes start return false
    // below.
    standinPort = quint16(portFile.readAll().trimmed().toUInt());

    QObject::connect(&relay, &QTcpServer::newConnection, &relay, [this] { accept(); });
    if (!relay.listen(QHostAddress::LocalHost, 0)) {
        *error = relay.errorString();
        return false;
    }
    // Returns false, with the relay still listening, when no port was read.
    return standinPort != 0;
}

QString WorkflowStandin::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(relay.serverPort());
}

void WorkflowStandin::clear()
{
    received.clear();
    spoils.clear();
}

void WorkflowStandin::answerWithError(const QString &method, const QString &code, int times)
{
    // Spoils the next times calls of method; answerWithStatus stores -1, which spoil never counts
    // down, so that entry lasts until clear.
    spoils.append(Spoil { method, code, 0, times });
}

void WorkflowStandin::answerWithStatus(const QString &method, int status)
{
    spoils.append(Spoil { method, QString(), status, -1 });
}

void WorkflowStandin::accept()
{
    while (QTcpSocket *socket = relay.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket,
                         [this, socket] { readRequest(socket); });
        // Each socket is its own context, so its handlers, and any upstream reply still pending
        // for it, go with it.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void WorkflowStandin::readRequest(QTcpSocket *socket)
{
    QByteArray buffer = socket->property(bufferProperty).toByteArray() + socket->readAll();
    socket->setProperty(bufferProperty, buffer);
    const int headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 length = 0;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        headers.append({ name, value });
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    const QByteArray body = buffer.mid(headEnd + 4);
    // Waits for Content-Length bytes of body; any bytes beyond them are not forwarded and go with
    // the reset buffer.
    if (body.size() < length)
        return;
    // Cleared before handling, so a later request on this socket starts from nothing.
    socket->setProperty(bufferProperty, QByteArray());
    const Call call = readCall(body);
    // A body with no SOAP call, such as a GET's empty one, is neither recorded nor spoilt, only
    // forwarded.
    if (!call.method.isEmpty()) {
        received.append(call);
        if (spoil(socket, call))
            return;
    }
    forward(socket, lines.at(0).trimmed(), headers, body.left(length));
}

bool WorkflowStandin::spoil(QTcpSocket *socket, const Call &call)
{
    // Entries are tried in the order they were added; one whose count has reached 0 is passed
    // over, so a later entry for the same method can take over.
    for (Spoil &spoilt : spoils) {
        if (spoilt.method != call.method || spoilt.times == 0)
            continue;
        if (spoilt.times > 0)
            --spoilt.times;
        if (spoilt.httpStatus != 0)
            reply(socket, spoilt.httpStatus, "Service indisponible");
        else
            reply(socket, 200, errorEnvelope(call.method, spoilt.errorCode));
        return true;
    }
    return false;
}

void WorkflowStandin::forward(QTcpSocket *socket, const QByteArray &requestLine,
                              const QList<QPair<QByteArray, QByteArray>> &headers,
                              const QByteArray &body)
{
    const QList<QByteArray> parts = requestLine.split(' ');
    const QByteArray verb = parts.value(0);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                                     .arg(standinPort)
                                     .arg(QString::fromLatin1(parts.value(1)))));
    // Only Content-Type and SOAPAction are copied; the network layer supplies the rest.
    for (const auto &[name, value] : headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0
            || name.compare("SOAPAction", Qt::CaseInsensitive) == 0)
            request.setRawHeader(name, value);
    }
    // Every verb except POST is sent as GET.
    QNetworkReply *upstream = verb == "POST" ? network.post(request, body) : network.get(request);
    QObject::connect(upstream, &QNetworkReply::finished, socket, [socket, upstream] {
        const int status = upstream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Status 0 means no HTTP answer came, and the client is told 502.
        reply(socket, status == 0 ? 502 : status, upstream->readAll());
        upstream->deleteLater();
    });
}

WorkflowStandin::Call WorkflowStandin::readCall(const QByteArray &body)
{
    // A stream reader keeps text made of blanks, which a sponsor may be.
    QXmlStreamReader reader(body);
    // Envelope is entered and any sibling of Body, such as a Header, is skipped. The first element
    // inside Body names the method, and each of its children gives an argument by local name, with
    // the text of nested elements included.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("Envelope"))
            continue;
        if (reader.name() != QLatin1String("Body")) {
            reader.skipCurrentElement();
            continue;
        }
        // An empty Body yields no call.
        if (!reader.readNextStartElement())
            return {};
        Call call { reader.name().toString(), {} };
        while (reader.readNextStartElement()) {
            const QString name = reader.name().toString();
            call.arguments.insert(name,
                                  reader.readElementText(QXmlStreamReader::IncludeChildElements));
        }
        return call;
    }
    return {};
}

void WorkflowStandin::reply(QTcpSocket *socket, int status, const QByteArray &body)
{
    // The reason phrase is always Relay, whatever the status.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " Relay\r\n";
    head += "Content-Type: text/xml;charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + body);
    socket->disconnectFromHost();
}
