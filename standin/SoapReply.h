#ifndef SOAPREPLY_H
#define SOAPREPLY_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One unqualified data element of a reply: text, or child elements.
struct SoapField
{
    QString name;
    QString text;
    QList<SoapField> children;
    // False writes nothing for it (a field a scenario leaves out).
    bool present = true;
};

// An application error: its four items go out in this order, read by position.
struct SoapError
{
    QString code;
    QString text;
    QString comments;
    QString detail;
};

// The answer to one call: a method response element holding `service`, the
// data fields and, for a refusal, an `error` element. Written without any
// whitespace between elements: the client takes the error's children by
// position and a field's value from its first child node.
class SoapReply
{
public:
    SoapReply(const QString &method, const QString &service, const QString &namespaceUri);

    void addField(const QString &name, const QString &text);
    void addField(const QString &name, qint64 number);
    void addField(const SoapField &field);
    void setError(const SoapError &error);
    bool hasError() const { return error.has_value(); }

    QByteArray toXml() const;

    // A SOAP 1.1 fault envelope.
    static QByteArray fault(const QString &faultCode, const QString &faultString);

private:
    QString method;
    QString service;
    QString namespaceUri;
    QList<SoapField> fields;
    std::optional<SoapError> error;
};

#endif
