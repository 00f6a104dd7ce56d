#ifndef REPLYTIMEOUT_H
#define REPLYTIMEOUT_H

#include "device/ElapsedTimeout.h"

class QNetworkReply;

// The transfer timeout of services.ini for one reply, counted by the
// manager itself from the request and from each byte received since (the
// head, the body, a redirection): over() once that long has passed
// without a byte. Ending the reply is the owner's. A child of the reply,
// it stops when the reply finishes.
class ReplyTimeout : public ElapsedTimeout
{
    Q_OBJECT
public:
    explicit ReplyTimeout(QNetworkReply *reply);
};

#endif
