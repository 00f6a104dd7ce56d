#ifndef SOAPREPLY_H
#define SOAPREPLY_H

#include <QByteArray>
#include <QString>

// One reply of the web services as the dispatcher sees it: either a fault
// (made up by the transport or sent by the server) or a message, rebuilt as
// XML text with fixed prefixes so that fields are found by their names.
class SoapReply
{
public:
    static const QString parseErrorText;
    static const QString structureErrorText;
    // Deeper replies are refused: no service answer comes near this.
    static const int maxDepth = 256;

    static SoapReply fault(const QString &faultString);
    static SoapReply message(const QString &messageText);
    // Reads an HTTP body.
    static SoapReply fromBody(const QByteArray &body);

    bool isFault() const { return faulty; }
    QString faultString() const { return faultText; }
    // The rebuilt message; empty for a fault.
    QString messageText() const { return text; }

private:
    bool faulty = true;
    QString faultText = structureErrorText;
    QString text;
};

#endif
