#ifndef CERTIFICATEPDF_H
#define CERTIFICATEPDF_H

#include <QByteArray>

// A one-page PDF naming the certificate, for scenarios that bring no file of their own.
class CertificatePdf
{
public:
    static QByteArray build(int certificateId);
};

#endif
