/*
 * Reads a SOAP HTTP body in one streaming pass with QXmlStreamReader and turns it into a
 * SoapReply. ReplyReader counts element depth and checks that the root is an Envelope in the
 * envelope namespace with a Body child. It takes the first Fault in the Body whose faultcode is a
 * standard code. Alongside, it rebuilds the whole document as text with fixed prefixes and no
 * attributes; fromBody hands back either that text or a fault.
 */
#include "webservice/SoapReply.h"

#include "webservice/SoapMessage.h"

#include <QStringList>
#include <QXmlStreamReader>

const QString SoapReply::parseErrorText = QStringLiteral("XML parse error");
const QString SoapReply::structureErrorText = QStringLiteral("SOAP structure invalid");

namespace {
const QLatin1String envelopeNamespace("http://schemas.xmlsoap.org/soap/envelope/");

bool isServerFaultCode(const QString &faultCode)
{
    static const QStringList codes { QStringLiteral("VersionMismatch"),
                                     QStringLiteral("MustUnderstand"), QStringLiteral("Client"),
                                     QStringLiteral("Server") };
    // Keeps the part after the last colon and before the first dot, so "soap:Server.Timeout"
    // becomes "Server"; the match ignores case.
    const QString code
        = faultCode.trimmed().section(QLatin1Char(':'), -1).section(QLatin1Char('.'), 0, 0);
    return codes.contains(code, Qt::CaseInsensitive);
}

bool sameName(QStringView name, const char *expected)
{
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}

// One pass over the reply: checks the envelope, looks for a server fault and
// writes the message back with the prefixes the dispatcher expects.
class ReplyReader
{
public:
    explicit ReplyReader(const QByteArray &body)
        : xml(body)
    {
    }

    SoapReply read()
    {
        while (!xml.atEnd()) {
            switch (xml.readNext()) {
            case QXmlStreamReader::StartElement:
                // Depth counts the element just opened, so the root is 1, Body is 2 and a Fault is
                // 3; endElement still sees the closing element's depth because it is lowered
                // afterwards.
                if (++depth > SoapReply::maxDepth)
                    return SoapReply::fault(SoapReply::parseErrorText);
                startElement();
                break;
            case QXmlStreamReader::EndElement:
                endElement();
                --depth;
                break;
            case QXmlStreamReader::Characters:
                characters();
                break;
            default:
                break;
            }
        }
        // A parse error wins over a structure error, which wins over a server fault.
        if (xml.hasError())
            return SoapReply::fault(SoapReply::parseErrorText);
        if (!envelopeSeen || !bodySeen)
            return SoapReply::fault(SoapReply::structureErrorText);
        if (faultFound)
            return SoapReply::fault(faultString);
        return SoapReply::message(rebuilt);
    }

private:
    QString rebuiltName() const
    {
        const QStringView uri = xml.namespaceUri();
        const QString local = xml.name().toString();
        // Envelope elements always get SOAP-ENV, whatever prefix the server used; other namespaces
        // get their registered prefix, and an unregistered one is written with no prefix.
        if (uri == envelopeNamespace)
            return QLatin1String("SOAP-ENV:") + local;
        const QString prefix = uri.isEmpty() ? QString() : SoapMessage::prefixFor(uri.toString());
        return prefix.isEmpty() ? local : prefix + QLatin1Char(':') + local;
    }

    void startElement()
    {
        const bool inEnvelopeNamespace = xml.namespaceUri() == envelopeNamespace;
        // Envelope and Body must match exactly, while Fault and its items match ignoring case.
        if (depth == 1)
            envelopeSeen = inEnvelopeNamespace && xml.name() == QLatin1String("Envelope");
        else if (depth == 2 && inEnvelopeNamespace && xml.name() == QLatin1String("Body"))
            bodySeen = inBody = true;
        else if (depth == 3 && inBody && sameName(xml.name(), "Fault"))
            startFault();
        else if (depth == 4 && inFault)
            startFaultItem();
        // Text before the tag is escaped as one piece before the tag is written, so the output
        // keeps the document order.
        flushText();
        names.append(rebuiltName());
        rebuilt += QLatin1Char('<') + names.last() + QLatin1Char('>');
    }

    void endElement()
    {
        flushText();
        rebuilt += QLatin1String("</") + names.takeLast() + QLatin1Char('>');
        // Closing any depth-4 element ends collection, and text in elements nested under a
        // collected item is also counted.
        if (depth == 4)
            collected = nullptr;
        else if (depth == 3 && inFault)
            endFault();
        else if (depth == 2)
            inBody = false;
    }

    void characters()
    {
        pendingText += xml.text();
        if (collected)
            *collected += xml.text();
    }

    // The reader may split one text into several pieces; escaping it whole
    // keeps a "]]>" that straddles two pieces escaped.
    void flushText()
    {
        rebuilt += SoapMessage::escapedText(pendingText);
        pendingText.clear();
    }

    void startFault()
    {
        inFault = true;
        codeSeen = stringSeen = false;
        code.clear();
        text.clear();
    }

    void startFaultItem()
    {
        // Only the first faultcode and the first faultstring of a Fault are kept; later duplicates
        // are written out but not collected.
        if (!codeSeen && sameName(xml.name(), "faultcode")) {
            codeSeen = true;
            collected = &code;
        } else if (!stringSeen && sameName(xml.name(), "faultstring")) {
            stringSeen = true;
            collected = &text;
        }
    }

    void endFault()
    {
        inFault = false;
        // The first Fault with a recognised code decides the reply. Without a faultstring, the
        // fault text is empty.
        if (!faultFound && codeSeen && isServerFaultCode(code)) {
            faultFound = true;
            faultString = text;
        }
    }

    QXmlStreamReader xml;
    QString rebuilt;
    QString pendingText;
    QStringList names;
    int depth = 0;
    bool envelopeSeen = false;
    bool bodySeen = false;
    bool inBody = false;
    bool inFault = false;
    bool codeSeen = false;
    bool stringSeen = false;
    bool faultFound = false;
    QString code;
    QString text;
    QString faultString;
    QString *collected = nullptr;
};
} // namespace

SoapReply SoapReply::fault(const QString &faultString)
{
    SoapReply reply;
    // faulty already defaults to true, so only the text is set.
    reply.faultText = faultString;
    return reply;
}

SoapReply SoapReply::message(const QString &messageText)
{
    SoapReply reply;
    reply.faulty = false;
    // Clears the default structureErrorText so that a message has no fault string.
    reply.faultText.clear();
    reply.text = messageText;
    return reply;
}

SoapReply SoapReply::fromBody(const QByteArray &body)
{
    return ReplyReader(body).read();
}
