#ifndef STANDINCERTIFICATEPDF_H
#define STANDINCERTIFICATEPDF_H

#include <QByteArray>

// A one-page PDF naming the certificate, for scenarios that bring no file of their own.
class StandinCertificatePdf
{
public:
    static QByteArray build(int certificateId);
};

#endif
