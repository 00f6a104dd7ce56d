#ifndef SOAPBYTES_H
#define SOAPBYTES_H

#include <QByteArray>

// The bytes of requests and replies, as the services see them.
namespace soapbytes {
inline const QByteArray envelopeStart
    = "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
      "xmlns:xsd=\"http://www.w3.org/1999/XMLSchema\">\n"
      "<SOAP-ENV:Body xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">\n";
inline const QByteArray envelopeEnd = "</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n";
inline const QByteArray xsi = " xmlns:xsi=\"http://www.w3.org/1999/XMLSchema-instance\"";

QByteArray stringArgument(const QByteArray &name, const QByteArray &value);

QByteArray intArgument(const QByteArray &name, const QByteArray &value);

// A request of the method in the namespace of "ns.example".
QByteArray request(const QByteArray &method, const QByteArray &arguments);

QByteArray reply(const QByteArray &body);

QByteArray serverFault(const QByteArray &code, const QByteArray &text);
} // namespace soapbytes

#endif
