#ifndef STANDINCALLREADER_H
#define STANDINCALLREADER_H

#include <QByteArray>
#include <QString>

struct StandinRequest;

// Reads an incoming SOAP 1.1 call: the method element of the Body and its
// arguments, found by local name, so any prefix the client chose will do.
class StandinCallReader
{
public:
    // Fills soapMethod, soapNamespace and arguments of the request; false with
    // a reason when the body is no well-formed SOAP envelope with a method.
    static bool read(const QByteArray &body, StandinRequest *request, QString *error);
};

#endif
