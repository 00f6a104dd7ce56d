/*
 * Scripts the HTTP side of SOAP tests on a loopback port. The soapbytes helpers build request and
 * reply envelopes as exact bytes. SoapTestServer parses each incoming request from its socket's
 * raw stream into requests, keeping the socket so that a reply can be sent later. Nothing is
 * answered until a test calls answer or cut for an index, unless cutAll or autoAnswer handles each
 * request as it arrives, so tests choose the order in which replies finish. Every answer closes
 * its connection.
 */
#ifndef SOAPTESTSERVER_H
#define SOAPTESTSERVER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

// The bytes of requests and replies, as the services see them.
namespace soapbytes {
// The Body start tag repeats the SOAP-ENV declaration; a whole request is envelopeStart, one
// method element, then envelopeEnd.
inline const QByteArray envelopeStart
    = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
      "<SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n";
inline const QByteArray envelopeEnd = "</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
inline const QByteArray xsi = " xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"";

// The value goes in as given, without escaping, so stringArgument("imei", "42") yields an imei
// element typed xsd:string with the xsi declaration, holding 42, followed by a newline.
inline QByteArray stringArgument(const QByteArray &name, const QByteArray &value)
{
    return '<' + name + " xsi:type=\"xsd:string\"" + xsi + '>' + value + "</" + name + ">\n";
}

inline QByteArray intArgument(const QByteArray &name, const QByteArray &value)
{
    return '<' + name + " xsi:type=\"xsd:int\"" + xsi + '>' + value + "</" + name + ">\n";
}

// A request of the method in the namespace of "ns.example".
inline QByteArray request(const QByteArray &method, const QByteArray &arguments)
{
    const QByteArray start = "<fjs1:" + method + " xmlns:fjs1=\"http://ns.example/webservices\"";
    // With no arguments the method element closes itself, as <fjs1:method .../>.
    if (arguments.isEmpty())
        return envelopeStart + start + "/>\n" + envelopeEnd;
    return envelopeStart + start + ">\n" + arguments + "</fjs1:" + method + ">\n" + envelopeEnd;
}

inline QByteArray reply(const QByteArray &body)
{
    // Replies use the s prefix and no newlines, unlike the requests above.
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body
        + "</s:Body></s:Envelope>";
}

inline QByteArray serverFault(const QByteArray &code, const QByteArray &text)
{
    return reply("<s:Fault><faultcode>" + code + "</faultcode><faultstring>" + text
                 + "</faultstring></s:Fault>");
}
} // namespace soapbytes

// A small HTTP server on 127.0.0.1 that records every request and answers
// only when told to, so tests decide in which order replies finish.
class SoapTestServer : public QTcpServer
{
public:
    // socket is a QPointer: it turns null once the socket is deleted after its peer disconnects,
    // which answer and cut check before touching it.
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QPointer<QTcpSocket> socket;
        bool answered = false;

        // Header names compare without case; the first match wins and an absent header gives an
        // empty array.
        QByteArray header(const QByteArray &name) const
        {
            for (const auto &header : headers) {
                if (header.first.compare(name, Qt::CaseInsensitive) == 0)
                    return header.second;
            }
            return QByteArray();
        }
    };

    SoapTestServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, &SoapTestServer::accept);
    }

    QList<Request> requests;
    // When set, every request is answered at once with this body.
    QByteArray autoReply;
    bool autoAnswer = false;
    // When set, every request's connection is closed without an answer.
    bool cutAll = false;

    int unanswered() const
    {
        int count = 0;
        for (const Request &request : requests)
            count += request.answered ? 0 : 1;
        return count;
    }

    // Marks the request answered even when its socket is gone. Content-Length is the body's byte
    // count, and Connection: close with disconnectFromHost ends the exchange once the bytes are
    // written.
    void answer(int index, const QByteArray &body, int status = 200,
                const QByteArray &reason = "OK")
    {
        Request &request = requests[index];
        request.answered = true;
        if (!request.socket)
            return;
        QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
            + "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        request.socket->write(response);
        request.socket->disconnectFromHost();
    }

    // Closes the connection without an answer.
    void cut(int index)
    {
        Request &request = requests[index];
        request.answered = true;
        // abort drops the connection at once, discarding anything still unwritten.
        if (request.socket)
            request.socket->abort();
    }

    QString hostAndPort() const { return QStringLiteral("127.0.0.1:%1").arg(serverPort()); }

private:
    QHash<QTcpSocket *, QByteArray> buffers;

    void accept()
    {
        while (QTcpSocket *socket = nextPendingConnection()) {
            // Parented to the server so that sockets never outlive it; each socket keeps its own
            // buffer, since one request can arrive over several reads.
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

    void parse(QTcpSocket *socket, QByteArray &buffer)
    {
        // Nothing is taken until the blank line that ends the headers has arrived.
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        qsizetype length = 0;
        // Starts at 1 to pass the request line; trimmed drops the \r left by splitting on \n.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon);
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({ name, value });
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // Waits for the whole body: with headers ending at 100 and Content-Length 50, 154 bytes
        // must be buffered.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        // Consumed bytes leave the buffer, so whatever follows them starts the next request.
        buffer.remove(0, headerEnd + 4 + length);
        request.socket = socket;
        requests.append(request);
        // cutAll wins when both are set.
        if (cutAll)
            cut(requests.size() - 1);
        else if (autoAnswer)
            answer(requests.size() - 1, autoReply);
    }
};

#endif
