#ifndef STANDINREQUEST_H
#define STANDINREQUEST_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// One typed value of a SOAP call, as the client wrote it.
struct StandinArgument
{
    QString name;
    // The xsi:type attribute as written, e.g. "xsd:int"; empty when absent.
    QString type;
    QString text;
    // The structures of an array argument (SendPois' list): member name and text.
    QList<QList<QPair<QString, QString>>> items;
};

// What the stand-in received: kept for tests and the console.
struct StandinRequest
{
    QByteArray httpMethod;
    QString path;
    QString query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // SOAP calls only: the method's local name and namespace, and its arguments in order.
    QString soapMethod;
    QString soapNamespace;
    QList<StandinArgument> arguments;
    // Why a body posted to an endpoint was no SOAP call; empty when it was one.
    QString soapError;

    // Header value by name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray &name) const;
    QString argument(const QString &name) const;
    const StandinArgument *findArgument(const QString &name) const;
};

#endif
