#ifndef STANDINSOAPNAMES_H
#define STANDINSOAPNAMES_H

#include <QString>

// The namespaces of SOAP 1.1 as the manager's client writes them.
namespace StandinSoapNames {
inline const QString envelopeNamespace
    = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
inline const QString encodingNamespace
    = QStringLiteral("http://schemas.xmlsoap.org/soap/encoding/");
inline const QString schemaInstanceNamespace
    = QStringLiteral("http://www.w3.org/1999/XMLSchema-instance");
inline const QString schemaNamespace = QStringLiteral("http://www.w3.org/1999/XMLSchema");
} // namespace StandinSoapNames

#endif
