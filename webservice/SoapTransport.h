#ifndef SOAPTRANSPORT_H
#define SOAPTRANSPORT_H

#include "webservice/SoapReply.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

class QNetworkReply;
class SoapMessage;

// Posts SOAP messages over plain HTTP and hands every reply on, fault or
// message, through responseReady() in the order the replies finish.
class SoapTransport : public QObject
{
    Q_OBJECT
public:
    // A larger body is not read: the answers of the services are small, and
    // the transport must not hold whatever a broken server keeps sending.
    static const qint64 maxReplyBytes = 16 * 1024 * 1024;

    explicit SoapTransport(QObject *parent = nullptr);

    void setHost(const QString &host, int port);
    void setAction(const QString &action);
    void submitRequest(const SoapMessage &message, const QString &path);

    // The reply being handed on.
    const SoapReply &getResponse() const { return lastResponse; }
    // Makes reply the last response and announces it.
    void deliverResponse(const SoapReply &reply);

Q_SIGNALS:
    void responseReady();

private:
    void limitReplySize(QNetworkReply *reply);
    void readReply(QNetworkReply *reply);
    static SoapReply replyOf(QNetworkReply *reply);

    QNetworkAccessManager network;
    QString host;
    int port = 80;
    QByteArray action;
    SoapReply lastResponse;
};

#endif
