/*
 * Parses a SOAP 1.1 call with a stream reader. The root must be an Envelope in the envelope
 * namespace. Elements before Body are skipped. The Body's first child becomes the method, and each
 * of that child's children becomes an argument. An argument keeps its own text and xsi:type, and
 * each element nested in it becomes an item: a list of name and text pairs.
 */
#include "standin/StandinCallReader.h"

#include "standin/StandinRequest.h"
#include "standin/StandinSoapNames.h"

#include <QXmlStreamReader>

namespace {

QPair<QString, QString> readMember(QXmlStreamReader &xml)
{
    const QString name = xml.name().toString();
    // readElementText leaves the reader on the member's end element, so the caller's next
    // readNextStartElement moves on to the following sibling. A member that has child elements
    // makes the reader report an error.
    return { name, xml.readElementText() };
}

QList<QPair<QString, QString>> readItem(QXmlStreamReader &xml)
{
    QList<QPair<QString, QString>> members;
    while (xml.readNextStartElement())
        members.append(readMember(xml));
    return members;
}

StandinArgument readArgument(QXmlStreamReader &xml)
{
    StandinArgument argument;
    argument.name = xml.name().toString();
    const auto typeAttribute
        = xml.attributes().value(StandinSoapNames::schemaInstanceNamespace, QStringLiteral("type"));
    argument.type = typeAttribute.toString();
    // Text is joined across every character event, so the whitespace between items is added too.
    // Each item consumes its own end element, so the only end element that stops this loop is the
    // argument's own.
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            argument.text += xml.text();
        else if (xml.isStartElement())
            argument.items.append(readItem(xml));
        else if (xml.isEndElement())
            break;
    }
    return argument;
}

bool isEnvelopeElement(const QXmlStreamReader &xml, const char *localName)
{
    // Both the local name and the namespace must match, so the client's choice of prefix does not
    // matter.
    return xml.name() == QLatin1String(localName)
        && xml.namespaceUri() == StandinSoapNames::envelopeNamespace;
}

bool fail(QString *error, const QString &reason)
{
    // The error pointer may be null when the caller wants no reason.
    if (error)
        *error = reason;
    return false;
}

} // namespace

bool StandinCallReader::read(const QByteArray &body, StandinRequest *request, QString *error)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || !isEnvelopeElement(xml, "Envelope"))
        return fail(error, QStringLiteral("no SOAP 1.1 Envelope"));
    bool inBody = false;
    while (xml.readNextStartElement()) {
        if (isEnvelopeElement(xml, "Body")) {
            inBody = true;
            break;
        }
        // Header and any other element before Body are skipped whole.
        xml.skipCurrentElement();
    }
    if (!inBody)
        return fail(error, QStringLiteral("no Body in the Envelope"));
    if (!xml.readNextStartElement())
        return fail(error, QStringLiteral("no method element in the Body"));
    request->soapMethod = xml.name().toString();
    request->soapNamespace = xml.namespaceUri().toString();
    // Clearing keeps a reused request from mixing in arguments left over from an earlier call.
    request->arguments.clear();
    while (xml.readNextStartElement())
        request->arguments.append(readArgument(xml));
    // Reading to the end brings out errors that lie past the arguments, such as unclosed tags.
    // Errors met inside the loops above also end them early and are reported here.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError())
        return fail(error, xml.errorString());
    return true;
}
