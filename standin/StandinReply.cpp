/*
 * Turns a StandinReply into a SOAP envelope as bytes, and builds standalone SOAP faults. Both go
 * through startEnvelope and endEnvelope, which open and close Envelope and Body around either the
 * method response element or a Fault. The QXmlStreamWriter is never set to auto-format, so no
 * whitespace is written between elements, which the reply's readers depend on. Fields are written
 * recursively, with absent ones skipped.
 */
#include "standin/StandinReply.h"

#include "standin/StandinSoapNames.h"

#include <QXmlStreamWriter>

namespace {

void writeField(QXmlStreamWriter &xml, const StandinField &field)
{
    // An absent field is dropped together with all its children.
    if (!field.present)
        return;
    xml.writeStartElement(field.name);
    // Text is written only for a field with no children, so a field that has children loses its
    // text.
    if (field.children.isEmpty())
        xml.writeCharacters(field.text);
    for (const StandinField &child : field.children)
        writeField(xml, child);
    xml.writeEndElement();
}

void startEnvelope(QXmlStreamWriter &xml)
{
    xml.writeStartDocument();
    // The prefix is declared before Envelope is opened, so Envelope, Body and Fault all come out
    // with the SOAP-ENV prefix.
    xml.writeNamespace(StandinSoapNames::envelopeNamespace, QStringLiteral("SOAP-ENV"));
    xml.writeStartElement(StandinSoapNames::envelopeNamespace, QStringLiteral("Envelope"));
    xml.writeStartElement(StandinSoapNames::envelopeNamespace, QStringLiteral("Body"));
}

void endEnvelope(QXmlStreamWriter &xml)
{
    // Closes Body, then Envelope; the caller must have closed its own element first.
    xml.writeEndElement();
    xml.writeEndElement();
    xml.writeEndDocument();
}

} // namespace

StandinReply::StandinReply(const QString &method, const QString &service,
                           const QString &namespaceUri)
    : method(method)
    , service(service)
    , namespaceUri(namespaceUri)
{
}

void StandinReply::addField(const QString &name, const QString &text)
{
    StandinField field;
    field.name = name;
    field.text = text;
    fields.append(field);
}

void StandinReply::addField(const QString &name, qint64 number)
{
    addField(name, QString::number(number));
}

void StandinReply::addField(const StandinField &field)
{
    fields.append(field);
}

void StandinReply::setError(const StandinError &replyError)
{
    error = replyError;
}

QByteArray StandinReply::toXml() const
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startEnvelope(xml);
    const QString responseName = method + QStringLiteral("Response");
    // With no namespace, the response element is unqualified; otherwise it is bound to the prefix
    // "ns". For example, method "getX" gives "getXResponse".
    if (namespaceUri.isEmpty()) {
        xml.writeStartElement(responseName);
    } else {
        xml.writeNamespace(namespaceUri, QStringLiteral("ns"));
        xml.writeStartElement(namespaceUri, responseName);
    }
    // `service` is always the first child, ahead of every field.
    xml.writeTextElement(QStringLiteral("service"), service);
    for (const StandinField &field : fields)
        writeField(xml, field);
    if (error) {
        // The error follows the fields, with its four children in fixed order. Its text member
        // goes out under the name "message".
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeTextElement(QStringLiteral("code"), error->code);
        xml.writeTextElement(QStringLiteral("message"), error->text);
        xml.writeTextElement(QStringLiteral("comments"), error->comments);
        xml.writeTextElement(QStringLiteral("detail"), error->detail);
        xml.writeEndElement();
    }
    xml.writeEndElement();
    endEnvelope(xml);
    return out;
}

// faultcode and faultstring are written unqualified inside SOAP-ENV:Fault, as SOAP 1.1 places
// them.
QByteArray StandinReply::fault(const QString &faultCode, const QString &faultString)
{
    QByteArray out;
    QXmlStreamWriter xml(&out);
    startEnvelope(xml);
    xml.writeStartElement(StandinSoapNames::envelopeNamespace, QStringLiteral("Fault"));
    xml.writeTextElement(QStringLiteral("faultcode"), faultCode);
    xml.writeTextElement(QStringLiteral("faultstring"), faultString);
    xml.writeEndElement();
    endEnvelope(xml);
    return out;
}
