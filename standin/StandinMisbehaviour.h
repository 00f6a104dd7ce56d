#ifndef STANDINMISBEHAVIOUR_H
#define STANDINMISBEHAVIOUR_H

#include "standin/StandinReply.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// A way for the stand-in to answer a SOAP method or a download badly, so that
// the manager's handling of faults can be seen and tested.
struct StandinMisbehaviour
{
    enum Kind {
        ApplicationError, // the method's reply carries `error` (any code, "128" included)
        SoapFault, // a SOAP fault envelope, status 500
        HttpStatus, // an HTTP error status with a short page
        NotXml, // status 200 and a body that is not XML
        Delay, // the normal answer, late
        NoAnswer, // the request is read and never answered
        Hold, // the normal answer, kept until StandinServer::releaseHeldAnswers()
        CutConnection, // the head and part of the body, then the connection is closed
        WrongDigest, // a download whose bytes differ from the advertised digest
        RawReply, // `body` as an XML reply with `httpStatus` (200 unless given): odd replies
        ShortBody, // a well-framed answer whose body lacks its last `bodyBytes` bytes
        LongBody, // a well-framed answer whose body has `bodyBytes` zero bytes more
        Trickle, // the normal answer, its body `bodyBytes` bytes every `intervalMs`
    };

    Kind kind = ApplicationError;
    // A SOAP method name ("rovMovement") or a URL path; a path ending in "*" is a prefix.
    QString target;
    // How many requests it spoils; -1 for all.
    int times = -1;
    // Wait before answering, whatever the kind.
    int delayMs = 0;
    StandinError error;
    int httpStatus = 503;
    QString faultCode = QStringLiteral("SOAP-ENV:Server");
    QString faultString = QStringLiteral("Service unavailable");
    QByteArray body = QByteArrayLiteral("Service temporairement indisponible");
    // Bytes of the body sent before the cut; -1 for half of it.
    qint64 cutAfter = -1;
    // False sends no Content-Length: the body ends where the connection closes, so a
    // cut shows to the client as a complete, shorter body.
    bool contentLength = true;
    // True sends the body in chunks (Transfer-Encoding: chunked), ended by the last
    // chunk unless the connection is cut first.
    bool chunked = false;
    // Bytes that ShortBody takes off the end of the body and LongBody adds to it;
    // for Trickle, the bytes of each piece.
    qint64 bodyBytes = 1;
    // Time between two pieces of a Trickle.
    int intervalMs = 1000;

    bool matches(const QString &name) const;

    static StandinMisbehaviour applicationError(const QString &target, const StandinError &error);
    static StandinMisbehaviour ofKind(Kind kind, const QString &target);
    // Reads one entry of a scenario's "misbehaviours"; false with a reason when unusable.
    static bool fromJson(const QJsonObject &object, StandinMisbehaviour *out, QString *error);
};

#endif
