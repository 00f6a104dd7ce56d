#ifndef SOAPMESSAGE_H
#define SOAPMESSAGE_H

#include <QByteArray>
#include <QList>
#include <QString>

// One typed simple value of a request: an int or a string.
struct SoapValue
{
    QString name;
    QString xsdType;
    QString text;

    static SoapValue integer(const QString &name, int value);
    static SoapValue string(const QString &name, const QString &value);
};

// The members of one structure of an array, in order.
using SoapStruct = QList<SoapValue>;

// A SOAP 1.1 request: one method element in a registered namespace holding
// unqualified typed arguments. Written by hand because the services expect
// fixed bytes (attribute order, line feeds) that Qt's DOM does not keep.
class SoapMessage
{
public:
    // The process-wide prefix under which a namespace is written.
    static void registerNamespace(const QString &prefix, const QString &uri);
    // The prefix registered for uri, or an empty string.
    static QString prefixFor(const QString &uri);
    // Text content as the Qt 4 DOM escaped it.
    static QString escapedText(QStringView text);

    void setMethod(const QString &name, const QString &namespaceUri);
    QString methodName() const { return method; }

    void addArgument(const SoapValue &value);
    void addArgument(const QString &name, int value);
    void addArgument(const QString &name, const QString &value);
    // An array of structures, written as xsd:Array of xsd:struct items.
    void addStructArray(const QString &name, const QList<SoapStruct> &items);

    QByteArray toXml() const;

private:
    struct Argument
    {
        SoapValue value;
        bool isArray = false;
        QList<SoapStruct> items;
    };

    static void writeValue(QString &xml, const SoapValue &value);
    static void writeArray(QString &xml, const Argument &array);
    void writeMethod(QString &xml) const;

    QString method;
    QString methodNamespace;
    QList<Argument> arguments;
};

#endif
