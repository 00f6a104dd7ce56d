#ifndef REPLYFIELDS_H
#define REPLYFIELDS_H

#include <QDomDocument>
#include <QDomElement>
#include <QString>

// The one way fields are read from a reply document: the first element of
// that name anywhere (document order, name as written), the value of its
// first child node.
class ReplyFields
{
public:
    static QDomElement firstElement(const QDomDocument &document, const QString &name);
    // The value of node's first child node; null when there is none.
    static QString valueOf(const QDomNode &node);

    static QString text(const QDomDocument &document, const QString &name);
    // Base 10; 0 for empty text, text that is not a number, or a number
    // outside the signed 32-bit range.
    static int integer(const QDomDocument &document, const QString &name);
    // True only for the integer value 1.
    static bool flag(const QDomDocument &document, const QString &name);
};

#endif
