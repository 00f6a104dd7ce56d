#ifndef STANDINREPLY_H
#define STANDINREPLY_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One unqualified data element of a reply: text, or child elements.
struct StandinField
{
    QString name;
    QString text;
    QList<StandinField> children;
    // False writes nothing for it (a field a scenario leaves out).
    bool present = true;
};

// An application error: its four items go out in this order, read by position.
struct StandinError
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
class StandinReply
{
public:
    StandinReply(const QString &method, const QString &service, const QString &namespaceUri);

    void addField(const QString &name, const QString &text);
    void addField(const QString &name, qint64 number);
    void addField(const StandinField &field);
    void setError(const StandinError &error);
    bool hasError() const { return error.has_value(); }

    QByteArray toXml() const;

    // A SOAP 1.1 fault envelope.
    static QByteArray fault(const QString &faultCode, const QString &faultString);

private:
    QString method;
    QString service;
    QString namespaceUri;
    QList<StandinField> fields;
    std::optional<StandinError> error;
};

#endif
