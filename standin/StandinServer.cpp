#include "standin/StandinServer.h"

#include "standin/StandinCallReader.h"

#include <QHttpServerRequest>
#include <QTimer>

#include <memory>

namespace {

const QByteArray soapContentType = QByteArrayLiteral("text/xml; charset=utf-8");
const QByteArray textContentType = QByteArrayLiteral("text/plain; charset=utf-8");

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QByteArrayLiteral("GET");
    case QHttpServerRequest::Method::Put:
        return QByteArrayLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QByteArrayLiteral("DELETE");
    case QHttpServerRequest::Method::Post:
        return QByteArrayLiteral("POST");
    case QHttpServerRequest::Method::Head:
        return QByteArrayLiteral("HEAD");
    case QHttpServerRequest::Method::Options:
        return QByteArrayLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch:
        return QByteArrayLiteral("PATCH");
    default:
        return QByteArrayLiteral("OTHER");
    }
}

QByteArray reasonPhrase(int status)
{
    static const QHash<int, QByteArray> phrases {
        { 200, "OK" },
        { 400, "Bad Request" },
        { 401, "Unauthorized" },
        { 403, "Forbidden" },
        { 404, "Not Found" },
        { 405, "Method Not Allowed" },
        { 407, "Proxy Authentication Required" },
        { 418, "I'm a teapot" },
        { 500, "Internal Server Error" },
        { 501, "Not Implemented" },
        { 502, "Bad Gateway" },
        { 503, "Service Unavailable" },
        { 504, "Gateway Timeout" },
    };
    // An unlisted status gets the generic phrase, e.g. 299 is sent as "HTTP/1.1 299 Status".
    return phrases.value(status, QByteArrayLiteral("Status"));
}

StandinAnswer plainAnswer(int status, const QByteArray &text)
{
    return StandinAnswer { status, textContentType, text };
}

StandinAnswer faultAnswer(const QString &code, const QString &text)
{
    // SOAP faults go out with HTTP 500.
    return StandinAnswer { 500, soapContentType, StandinReply::fault(code, text) };
}

bool isEndpoint(const QString &path)
{
    // Only these two paths are parsed as SOAP calls and answered by soapAnswer.
    return path == StandinServices::deviceServicesPath
        || path == StandinServices::commonServicesPath;
}

qint64 cutLength(const StandinMisbehaviour &misbehaviour, const StandinAnswer &answer)
{
    const qint64 size = answer.body.size();
    // A negative cutAfter means half the body, so 1000 bytes are cut to 500. Any other value is
    // clamped to at most size - 1, so at least one byte is always missing: 5000 on a 1000-byte
    // body gives 999. An empty body gives 0.
    if (misbehaviour.cutAfter < 0)
        return size / 2;
    return qBound<qint64>(0, misbehaviour.cutAfter, qMax<qint64>(0, size - 1));
}

// A file whose bytes do not match what the resource reply announced: one byte
// changed, or the body shorter or longer than the file.
void spoilBody(const StandinMisbehaviour &misbehaviour, QByteArray *body)
{
    const qint64 bytes = qMax<qint64>(0, misbehaviour.bodyBytes);
    switch (misbehaviour.kind) {
    case StandinMisbehaviour::WrongDigest:
        // An empty body has no byte to flip, so one zero byte is added. Otherwise the middle byte
        // is inverted: size 10 flips index 5, and the length stays the same.
        if (body->isEmpty())
            body->append('\0');
        else
            (*body)[body->size() / 2] = static_cast<char>(~body->at(body->size() / 2));
        break;
    case StandinMisbehaviour::ShortBody:
        // The chop is capped at the body size. A negative bodyBytes has already become 0, so
        // nothing changes in that case.
        body->chop(qMin<qint64>(bytes, body->size()));
        break;
    case StandinMisbehaviour::LongBody:
        body->append(QByteArray(bytes, '\0'));
        break;
    default:
        break;
    }
}

// The body as chunks of a chunked answer, without the last (empty) chunk.
QByteArray inChunks(const QByteArray &body)
{
    // The body is split into 16384-byte chunks, each prefixed by its size in hex ("4000" for a
    // full chunk). An empty body gives no chunks.
    const qsizetype chunkSize = 16384;
    QByteArray encoded;
    for (qsizetype at = 0; at < body.size(); at += chunkSize) {
        const QByteArray chunk = body.mid(at, chunkSize);
        encoded += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return encoded;
}

QByteArray framingHeader(const StandinAnswer &answer, bool contentLength, bool chunked)
{
    // Chunked takes precedence over Content-Length. With neither, the body ends when the
    // connection closes.
    if (chunked)
        return QByteArrayLiteral("Transfer-Encoding: chunked");
    if (contentLength)
        return "Content-Length: " + QByteArray::number(answer.body.size());
    return QByteArrayLiteral("Connection: close");
}

} // namespace

StandinServer::StandinServer(const StandinScenario &scenario, QObject *parent)
    : QAbstractHttpServer(parent)
    , serviceState(scenario)
    , downloads(serviceState)
    , portal(serviceState)
    , misbehaviours(scenario.misbehaviours)
{
}

quint16 StandinServer::listenLocal(quint16 port)
{
    listeningPort = listen(QHostAddress::LocalHost, port);
    serviceState.setBaseUrl(baseUrl());
    return listeningPort;
}

QString StandinServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(listeningPort);
}

QString StandinServer::baseUrl() const
{
    return QStringLiteral("http://") + hostAndPort();
}

void StandinServer::misbehave(const StandinMisbehaviour &misbehaviour)
{
    misbehaviours.append(misbehaviour);
}

void StandinServer::clearMisbehaviours()
{
    misbehaviours.clear();
}

QList<StandinRequest> StandinServer::requestsOf(const QString &soapMethod) const
{
    QList<StandinRequest> found;
    for (const StandinRequest &request : received) {
        if (request.soapMethod == soapMethod)
            found.append(request);
    }
    return found;
}

void StandinServer::clearRequests()
{
    received.clear();
}

StandinRequest StandinServer::record(const QHttpServerRequest &request)
{
    StandinRequest call;
    call.httpMethod = methodName(request.method());
    call.path = request.url().path();
    call.query = request.url().query();
    call.headers = request.headers();
    call.body = request.body();
    if (isEndpoint(call.path) && call.httpMethod == "POST")
        StandinCallReader::read(call.body, &call, &call.soapError);
    return call;
}

std::optional<StandinMisbehaviour> StandinServer::takeMisbehaviour(const StandinRequest &request)
{
    // Iterated by reference, so the countdown stays in the queue. Entries are tried in order and
    // the first aimed one with uses left is taken.
    for (StandinMisbehaviour &misbehaviour : misbehaviours) {
        const bool aimed
            = (!request.soapMethod.isEmpty() && misbehaviour.matches(request.soapMethod))
            || misbehaviour.matches(request.path);
        // times 0 means used up. A negative times is never decreased, so it applies to every
        // request it aims at.
        if (!aimed || misbehaviour.times == 0)
            continue;
        if (misbehaviour.times > 0)
            --misbehaviour.times;
        return misbehaviour;
    }
    return std::nullopt;
}

StandinAnswer StandinServer::soapAnswer(const StandinRequest &request)
{
    // At an endpoint, anything but POST gets 405. A body that was no SOAP call, or a method that
    // belongs to the other endpoint, gets a Client fault.
    if (request.httpMethod != "POST")
        return plainAnswer(405, QByteArrayLiteral("POST a SOAP call here"));
    if (!request.soapError.isEmpty())
        return faultAnswer(QStringLiteral("SOAP-ENV:Client"), request.soapError);
    if (StandinServices::endpointOf(request.soapMethod) != request.path)
        return faultAnswer(QStringLiteral("SOAP-ENV:Client"),
                           QStringLiteral("No method %1 at this address").arg(request.soapMethod));
    return StandinAnswer { 200, soapContentType, serviceState.answer(request).toXml() };
}

StandinAnswer StandinServer::answerFor(const StandinRequest &request)
{
    if (isEndpoint(request.path))
        return soapAnswer(request);
    // Other paths accept only GET. The portal is asked before the downloads, so a path both know
    // is answered by the portal.
    if (request.httpMethod != "GET")
        return plainAnswer(405, QByteArrayLiteral("Method not allowed"));
    const QUrlQuery query(request.query);
    if (const auto page = portal.answer(request.path, query))
        return *page;
    if (const auto file = downloads.answer(request.path))
        return *file;
    return plainAnswer(404, QByteArrayLiteral("Not found"));
}

StandinAnswer StandinServer::spoiledAnswer(const StandinRequest &request,
                                           const StandinMisbehaviour &misbehaviour)
{
    switch (misbehaviour.kind) {
    case StandinMisbehaviour::ApplicationError:
        // An application error is staged only for a SOAP call at its own endpoint; anything else
        // gets its normal answer.
        if (!request.soapMethod.isEmpty()
            && StandinServices::endpointOf(request.soapMethod) == request.path)
            return StandinAnswer { 200, soapContentType,
                                   serviceState.refusal(request, misbehaviour.error).toXml() };
        return answerFor(request);
    case StandinMisbehaviour::SoapFault:
        return faultAnswer(misbehaviour.faultCode, misbehaviour.faultString);
    case StandinMisbehaviour::HttpStatus:
        return plainAnswer(misbehaviour.httpStatus, misbehaviour.body);
    case StandinMisbehaviour::NotXml:
        return StandinAnswer { 200, QByteArrayLiteral("text/html; charset=utf-8"),
                               misbehaviour.body };
    case StandinMisbehaviour::RawReply:
        return StandinAnswer { misbehaviour.httpStatus, soapContentType, misbehaviour.body };
    case StandinMisbehaviour::WrongDigest:
    case StandinMisbehaviour::ShortBody:
    case StandinMisbehaviour::LongBody: {
        StandinAnswer answer = answerFor(request);
        spoilBody(misbehaviour, &answer.body);
        return answer;
    }
    // These kinds change only when or how the answer is sent, which handleRequest and deliveryFor
    // handle.
    case StandinMisbehaviour::Delay:
    case StandinMisbehaviour::NoAnswer:
    case StandinMisbehaviour::Hold:
    case StandinMisbehaviour::CutConnection:
    case StandinMisbehaviour::Trickle:
        break;
    }
    return answerFor(request);
}

bool StandinServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Recorded and signalled before any misbehaviour is applied, so even a request that gets no
    // answer is seen by tests.
    const StandinRequest call = record(request);
    received.append(call);
    Q_EMIT requestReceived(call);
    const std::optional<StandinMisbehaviour> misbehaviour = takeMisbehaviour(call);
    // Nothing is written and the connection is left open; returning true still marks the request
    // as handled.
    if (misbehaviour && misbehaviour->kind == StandinMisbehaviour::NoAnswer)
        return true;
    const StandinAnswer answer
        = misbehaviour ? spoiledAnswer(call, *misbehaviour) : answerFor(call);
    const PendingAnswer pending { socket, answer, deliveryFor(misbehaviour, answer) };
    // Hold takes precedence over any delay. Any other misbehaviour with delayMs set, not just
    // Delay, is sent late. The lambda captures a copy of the pending answer.
    if (misbehaviour && misbehaviour->kind == StandinMisbehaviour::Hold)
        held.append(pending);
    else if (misbehaviour && misbehaviour->delayMs > 0)
        // Precise, so that an answer is never earlier than asked.
        QTimer::singleShot(misbehaviour->delayMs, Qt::PreciseTimer, this,
                           [pending] { pending.send(); });
    else
        pending.send();
    return true;
}

StandinServer::Delivery
StandinServer::deliveryFor(const std::optional<StandinMisbehaviour> &misbehaviour,
                           const StandinAnswer &answer)
{
    Delivery delivery;
    if (!misbehaviour)
        return delivery;
    // Only CutConnection cuts the body and only Trickle sends it in pieces, at least 1 byte every
    // 1 ms. The framing flags are copied for every misbehaviour kind.
    if (misbehaviour->kind == StandinMisbehaviour::CutConnection)
        delivery.cutAfter = cutLength(*misbehaviour, answer);
    if (misbehaviour->kind == StandinMisbehaviour::Trickle) {
        delivery.pieceBytes = qMax<qint64>(1, misbehaviour->bodyBytes);
        delivery.pieceIntervalMs = qMax(1, misbehaviour->intervalMs);
    }
    delivery.contentLength = misbehaviour->contentLength;
    delivery.chunked = misbehaviour->chunked;
    return delivery;
}

void StandinServer::releaseHeldAnswers()
{
    // The list is copied and cleared before sending, so each held answer goes out once.
    const QList<PendingAnswer> answers = held;
    held.clear();
    for (const PendingAnswer &pending : answers)
        pending.send();
}

void StandinServer::PendingAnswer::send() const
{
    // A client that went away while its answer waited gets nothing.
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        write(socket, answer, delivery);
}

void StandinServer::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // A plain 404 sent with the default delivery.
    write(socket, plainAnswer(404, QByteArrayLiteral("Not found")), Delivery());
}

void StandinServer::write(QTcpSocket *socket, const StandinAnswer &answer, const Delivery &delivery)
{
    // The head is built by hand. Content-Length counts the whole body even when the body is cut,
    // so a cut answer arrives short of what it announced.
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
        + reasonPhrase(answer.status) + "\r\nContent-Type: " + answer.contentType + "\r\n"
        + framingHeader(answer, delivery.contentLength, delivery.chunked) + "\r\n\r\n";
    const bool whole = delivery.cutAfter < 0;
    const QByteArray sent = whole ? answer.body : answer.body.left(delivery.cutAfter);
    QByteArray body = delivery.chunked ? inChunks(sent) : sent;
    // The closing empty chunk is added only to a whole body, so a cut chunked answer ends
    // mid-stream.
    if (delivery.chunked && whole)
        body += "0\r\n\r\n";
    // Only the end of the connection tells where a body without framing ends.
    const bool closeAfter = !whole || (!delivery.contentLength && !delivery.chunked);
    // When trickling, the head goes out at once and only the body is sent in pieces.
    if (delivery.pieceBytes > 0) {
        socket->write(head);
        writeInPieces(socket, body, delivery, closeAfter);
        return;
    }
    socket->write(head + body);
    if (closeAfter)
        socket->disconnectFromHost();
}

void StandinServer::writeInPieces(QTcpSocket *socket, const QByteArray &body,
                                  const Delivery &delivery, bool closeAfter)
{
    // The timer is parented to the socket, so it is deleted along with it. The shared pointer
    // keeps the remaining bytes alive across timeouts.
    auto *timer = new QTimer(socket);
    // Precise, so that no piece is earlier than asked.
    timer->setTimerType(Qt::PreciseTimer);
    auto left = std::make_shared<QByteArray>(body);
    const qint64 pieceBytes = delivery.pieceBytes;
    connect(timer, &QTimer::timeout, socket, [socket, timer, left, pieceBytes, closeAfter] {
        // A client that gave up gets nothing more.
        if (socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        // Each timeout writes up to pieceBytes: 10 bytes with pieces of 4 go out as 4, 4 and 2
        // over three intervals.
        socket->write(left->left(pieceBytes));
        left->remove(0, pieceBytes);
        if (!left->isEmpty())
            return;
        timer->stop();
        timer->deleteLater();
        if (closeAfter)
            socket->disconnectFromHost();
    });
    // The first piece goes out after one full interval, not immediately.
    timer->start(delivery.pieceIntervalMs);
}
