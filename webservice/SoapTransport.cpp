#include "webservice/SoapTransport.h"

#include "downloads/ReplyTimeout.h"
#include "webservice/SoapMessage.h"

#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {
const char *const tooLargeProperty = "soapReplyTooLarge";

QString transportFault(int error, const QString &errorText)
{
    return QStringLiteral("Network transport error (%1): %2").arg(error).arg(errorText);
}

// Errors below 200 are the network's own (socket, proxy): the exchange did
// not complete, whatever status line arrived before.
bool isNetworkLevelError(QNetworkReply::NetworkError error)
{
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

// Statuses whose body is not read; the others may carry a SOAP answer.
bool isFaultStatus(int status)
{
    return status == 401 || status == 407 || status == 418 || status >= 501;
}
} // namespace

SoapTransport::SoapTransport(QObject *parent)
    : QObject(parent)
{
}

void SoapTransport::setHost(const QString &newHost, int newPort)
{
    host = newHost;
    port = newPort;
}

void SoapTransport::setAction(const QString &newAction)
{
    action = newAction.toUtf8();
}

void SoapTransport::submitRequest(const SoapMessage &message, const QString &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    url.setPort(port);
    url.setPath(QLatin1Char('/') + path);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml;charset=utf-8"));
    request.setRawHeader("SOAPAction", action);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    // The body may hold passwords: only the method and the path are logged.
    qDebug().noquote() << "SOAP request" << message.methodName() << "to" << url.path();
    QNetworkReply *reply = network.post(request, message.toXml());
    // A server that takes the request and then falls silent must not hold
    // it for ever: it ends as a transport fault.
    connect(new ReplyTimeout(reply), &ElapsedTimeout::over, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { limitReplySize(reply); });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { readReply(reply); });
}

void SoapTransport::deliverResponse(const SoapReply &reply)
{
    lastResponse = reply;
    Q_EMIT responseReady();
}

void SoapTransport::limitReplySize(QNetworkReply *reply)
{
    if (reply->bytesAvailable() <= maxReplyBytes)
        return;
    reply->setProperty(tooLargeProperty, true);
    reply->abort();
}

void SoapTransport::readReply(QNetworkReply *reply)
{
    reply->deleteLater();
    deliverResponse(replyOf(reply));
}

SoapReply SoapTransport::replyOf(QNetworkReply *reply)
{
    if (reply->property(tooLargeProperty).toBool())
        return SoapReply::fault(transportFault(
            reply->error(), QStringLiteral("reply larger than %1 bytes").arg(maxReplyBytes)));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isNetworkLevelError(reply->error()) || isFaultStatus(status.toInt()))
        return SoapReply::fault(transportFault(reply->error(), reply->errorString()));
    return SoapReply::fromBody(reply->readAll());
}
