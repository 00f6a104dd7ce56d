/*
 * Records the HTTP requests that arrive on a loopback port and answers each one only when a test
 * calls answer or cut. accept hooks up each new socket. On readyRead the socket's bytes are
 * appended to its own buffer, and parse turns a complete request into an entry of requests,
 * keeping its socket so that a later answer or cut can reach it. unanswered counts the entries not
 * yet answered or cut. With cutAll set, parse cuts each request as it arrives.
 */
#include "tests/support/SoapTestServer.h"

#include <QHostAddress>

#include "standin/HeaderValue.h"

QByteArray SoapTestServer::Request::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

SoapTestServer::SoapTestServer()
{
    // Port 0 lets the system pick a free port, which hostAndPort reports.
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, &SoapTestServer::accept);
}

int SoapTestServer::unanswered() const
{
    int count = 0;
    for (const Request &request : requests)
        count += request.answered ? 0 : 1;
    return count;
}

void SoapTestServer::answer(int index, const QByteArray &body, int status, const QByteArray &reason)
{
    Request &request = requests[index];
    request.answered = true;
    // The request counts as answered even when its connection is gone: the QPointer is null once
    // the socket is deleted.
    if (!request.socket)
        return;
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
        + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    request.socket->write(response);
    request.socket->disconnectFromHost();
}

void SoapTestServer::cut(int index)
{
    Request &request = requests[index];
    request.answered = true;
    if (request.socket)
        request.socket->abort();
}

QString SoapTestServer::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(serverPort());
}

void SoapTestServer::accept()
{
    while (QTcpSocket *socket = nextPendingConnection()) {
        // Parented to the server, so that open sockets go with it; on disconnect its buffer is
        // dropped and the socket is deleted later.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            QByteArray &buffer = buffers[socket];
            buffer.append(socket->readAll());
            parse(socket, buffer);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void SoapTestServer::parse(QTcpSocket *socket, QByteArray &buffer)
{
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    Request request;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        request.headers.append({ name, value });
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // Waits for the whole body: headers ending at offset 100 with Content-Length 50 need 154 bytes
    // buffered.
    if (buffer.size() < headerEnd + 4 + length)
        return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    request.socket = socket;
    requests.append(request);
    if (cutAll)
        cut(requests.size() - 1);
}
