/*
 * Builds the XML of a SOAP request by hand: an envelope and a body around one method element,
 * whose arguments are scalars, each carrying an xsi:type attribute, or arrays of item elements
 * holding struct members. Namespace prefixes come from a table shared by the whole process and
 * filled by registerNamespace(). A method whose namespace has no registered prefix is written with
 * a default xmlns instead. Every text and attribute value has the characters XML forbids removed
 * before it is escaped, and toXml() returns the result as UTF-8.
 */
#include "webservice/SoapMessage.h"

#include <QHash>

namespace {
const QLatin1String envelopeNamespace("http://schemas.xmlsoap.org/soap/envelope/");
const QLatin1String encodingNamespace("http://schemas.xmlsoap.org/soap/encoding/");
const QLatin1String instanceNamespace("http://www.w3.org/1999/XMLSchema-instance");
const QLatin1String schemaNamespace("http://www.w3.org/1999/XMLSchema");

// Keyed by namespace URI, so registering a second prefix for the same URI replaces the first.
QHash<QString, QString> &namespacePrefixes()
{
    static QHash<QString, QString> prefixes;
    return prefixes;
}

// XML 1.0 allows tab, line feed, carriage return, U+0020 to U+FFFD but the
// surrogates, and the characters beyond U+FFFF. Anything else (a control
// character read from a device file, a lone surrogate) would make the whole
// request malformed, so it is left out.
QString withXmlCharactersOnly(QStringView text)
{
    QString kept;
    kept.reserve(text.size());
    // A valid surrogate pair is copied whole and the loop skips its low half; a lone surrogate
    // fails both tests and is dropped, as "a\x01b" loses its control character and becomes "ab".
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            kept += text.mid(i, 2);
            ++i;
        } else if ((c >= 0x20 && !QChar::isSurrogate(c) && c != 0xfffe && c != 0xffff) || c == '\t'
                   || c == '\n' || c == '\r') {
            kept += QChar(c);
        }
    }
    return kept;
}

// Unlike escapedText(), this also escapes '>' and '"', because the value is written inside double
// quotes.
QString escapeAttribute(const QString &value)
{
    QString escaped = withXmlCharactersOnly(value);
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    escaped.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return escaped;
}

QString declaration(const QString &prefix, const QString &uri)
{
    return QStringLiteral(" xmlns:%1=\"%2\"").arg(prefix, escapeAttribute(uri));
}

// Built once, with a %1 left for callers to fill through arg(xsdType); each typed element declares
// the xsi prefix itself.
const QString &typeAttributes()
{
    static const QString attributes = QStringLiteral(" xsi:type=\"%1\"")
        + declaration(QStringLiteral("xsi"), instanceNamespace);
    return attributes;
}
} // namespace

SoapValue SoapValue::integer(const QString &name, int value)
{
    return { name, QStringLiteral("xsd:int"), QString::number(value) };
}

SoapValue SoapValue::string(const QString &name, const QString &value)
{
    return { name, QStringLiteral("xsd:string"), value };
}

// Text as the Qt 4 DOM wrote it: ">" is escaped only where it would close a
// CDATA section, and a carriage return survives as a character reference.
// Characters that XML does not allow are left out.
QString SoapMessage::escapedText(QStringView text)
{
    // Filtering comes first, so the "]]" test below looks at the characters that are actually
    // written.
    const QString allowed = withXmlCharactersOnly(text);
    QString escaped;
    escaped.reserve(allowed.size());
    for (qsizetype i = 0; i < allowed.size(); ++i) {
        const QChar c = allowed.at(i);
        if (c == QLatin1Char('&'))
            escaped += QLatin1String("&amp;");
        else if (c == QLatin1Char('<'))
            escaped += QLatin1String("&lt;");
        else if (c == QLatin1Char('>') && i >= 2 && allowed.at(i - 1) == QLatin1Char(']')
                 && allowed.at(i - 2) == QLatin1Char(']'))
            escaped += QLatin1String("&gt;");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("&#xd;");
        else
            escaped += c;
    }
    return escaped;
}

void SoapMessage::registerNamespace(const QString &prefix, const QString &uri)
{
    namespacePrefixes().insert(uri, prefix);
}

QString SoapMessage::prefixFor(const QString &uri)
{
    // An unregistered URI gives an empty string, which writeMethod() takes as a sign to use a
    // default namespace.
    return namespacePrefixes().value(uri);
}

void SoapMessage::setMethod(const QString &name, const QString &namespaceUri)
{
    method = name;
    methodNamespace = namespaceUri;
}

void SoapMessage::addArgument(const SoapValue &value)
{
    arguments.append({ value, false, {} });
}

void SoapMessage::addArgument(const QString &name, int value)
{
    addArgument(SoapValue::integer(name, value));
}

void SoapMessage::addArgument(const QString &name, const QString &value)
{
    addArgument(SoapValue::string(name, value));
}

void SoapMessage::addStructArray(const QString &name, const QList<SoapStruct> &items)
{
    // The array's own text stays empty; writeArray() writes only its items.
    arguments.append({ SoapValue { name, QStringLiteral("xsd:Array"), QString() }, true, items });
}

void SoapMessage::writeValue(QString &xml, const SoapValue &value)
{
    // For example, integer("id", 7) is written as <id xsi:type="xsd:int" xmlns:xsi="..."> with 7
    // as its text.
    xml += QLatin1Char('<') + value.name + typeAttributes().arg(value.xsdType) + QLatin1Char('>')
        + escapedText(value.text) + QLatin1String("</") + value.name + QLatin1String(">\n");
}

void SoapMessage::writeArray(QString &xml, const Argument &array)
{
    const QString &name = array.value.name;
    xml += QLatin1Char('<') + name + QLatin1String(" SOAP-ENC:arrayType=\"xsd:struct\"")
        + declaration(QStringLiteral("SOAP-ENC"), encodingNamespace)
        + typeAttributes().arg(array.value.xsdType);
    // An array with no items, like an item with no members below, is written as a self-closing
    // element.
    if (array.items.isEmpty()) {
        xml += QLatin1String("/>\n");
        return;
    }
    xml += QLatin1String(">\n");
    for (qsizetype i = 0; i < array.items.size(); ++i) {
        // Positions count from zero, so the third item is written with SOAP-ENV:position="[2]".
        xml += QStringLiteral("<item SOAP-ENV:position=\"[%1]\"").arg(i)
            + declaration(QStringLiteral("SOAP-ENV"), envelopeNamespace);
        if (array.items.at(i).isEmpty()) {
            xml += QLatin1String("/>\n");
            continue;
        }
        xml += QLatin1String(">\n");
        for (const SoapValue &member : array.items.at(i))
            writeValue(xml, member);
        xml += QLatin1String("</item>\n");
    }
    xml += QLatin1String("</") + name + QLatin1String(">\n");
}

void SoapMessage::writeMethod(QString &xml) const
{
    const QString prefix = prefixFor(methodNamespace);
    // The same qualified name opens and closes the element, so the end tag written below always
    // matches the start tag.
    const QString qualifiedName = prefix.isEmpty() ? method : prefix + QLatin1Char(':') + method;
    xml += QLatin1Char('<') + qualifiedName
        + (prefix.isEmpty() ? QStringLiteral(" xmlns=\"%1\"").arg(escapeAttribute(methodNamespace))
                            : declaration(prefix, methodNamespace));
    // A method with no arguments is written as a self-closing element.
    if (arguments.isEmpty()) {
        xml += QLatin1String("/>\n");
        return;
    }
    xml += QLatin1String(">\n");
    for (const Argument &argument : arguments) {
        if (argument.isArray)
            writeArray(xml, argument);
        else
            writeValue(xml, argument.value);
    }
    xml += QLatin1String("</") + qualifiedName + QLatin1String(">\n");
}

QByteArray SoapMessage::toXml() const
{
    // The envelope declares the SOAP-ENV and xsd prefixes; xsi and SOAP-ENC are declared on the
    // elements that use them.
    QString xml = QLatin1String("<SOAP-ENV:Envelope")
        + declaration(QStringLiteral("SOAP-ENV"), envelopeNamespace)
        + QStringLiteral(" SOAP-ENV:encodingStyle=\"%1\"").arg(encodingNamespace)
        + declaration(QStringLiteral("xsd"), schemaNamespace) + QLatin1String(">\n");
    xml += QLatin1String("<SOAP-ENV:Body")
        + declaration(QStringLiteral("SOAP-ENV"), envelopeNamespace) + QLatin1String(">\n");
    writeMethod(xml);
    xml += QLatin1String("</SOAP-ENV:Body>\n</SOAP-ENV:Envelope>\n");
    return xml.toUtf8();
}
