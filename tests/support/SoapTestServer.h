#ifndef SOAPTESTSERVER_H
#define SOAPTESTSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include "tests/support/SoapBytes.h"

// A small HTTP server on 127.0.0.1 that records every request and answers
// only when told to, so tests decide in which order replies finish.
class SoapTestServer : public QTcpServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        QPointer<QTcpSocket> socket;
        bool answered = false;

        QByteArray header(const QByteArray &name) const;
    };

    SoapTestServer();

    QList<Request> requests;
    // When set, every request's connection is closed without an answer.
    bool cutAll = false;

    int unanswered() const;
    void answer(int index, const QByteArray &body, int status = 200,
                const QByteArray &reason = "OK");
    // Closes the connection without an answer.
    void cut(int index);
    QString hostAndPort() const;

private:
    QHash<QTcpSocket *, QByteArray> buffers;

    void accept();
    void parse(QTcpSocket *socket, QByteArray &buffer);
};

#endif
