/*
 * Builds SOAP bytes by joining strings: arguments made by stringArgument and intArgument are
 * concatenated and passed to request, which wraps them in the shared envelope, while serverFault
 * wraps a fault in the envelope of reply.
 */
#include "tests/support/SoapBytes.h"

namespace soapbytes {

QByteArray stringArgument(const QByteArray &name, const QByteArray &value)
{
    // Name and value go in as given, with no XML escaping.
    return '<' + name + " xsi:type=\"xsd:string\"" + xsi + '>' + value + "</" + name + ">\n";
}

QByteArray intArgument(const QByteArray &name, const QByteArray &value)
{
    return '<' + name + " xsi:type=\"xsd:int\"" + xsi + '>' + value + "</" + name + ">\n";
}

QByteArray request(const QByteArray &method, const QByteArray &arguments)
{
    const QByteArray start = "<fjs1:" + method + " xmlns:fjs1=\"http://ns.example/webservices\"";
    // With no arguments the method element closes itself ("/>") instead of enclosing an empty
    // line.
    if (arguments.isEmpty())
        return envelopeStart + start + "/>\n" + envelopeEnd;
    return envelopeStart + start + ">\n" + arguments + "</fjs1:" + method + ">\n" + envelopeEnd;
}

QByteArray reply(const QByteArray &body)
{
    return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + body
        + "</s:Body></s:Envelope>";
}

QByteArray serverFault(const QByteArray &code, const QByteArray &text)
{
    return reply("<s:Fault><faultcode>" + code + "</faultcode><faultstring>" + text
                 + "</faultstring></s:Fault>");
}

} // namespace soapbytes
