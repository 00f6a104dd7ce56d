#ifndef STANDINANSWER_H
#define STANDINANSWER_H

#include <QByteArray>

// A complete HTTP answer before any misbehaviour spoils it.
struct StandinAnswer
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
};

#endif
