#ifndef HTTPANSWER_H
#define HTTPANSWER_H

#include <QByteArray>

// A complete HTTP answer before any misbehaviour spoils it.
struct HttpAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

#endif
