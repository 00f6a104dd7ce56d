/*
 * Reads fields from a reply document: firstElement finds the first element with the exact name,
 * and text, integer and flag each build on the call before.
 */
#include "downloads/ReplyFields.h"

namespace {
// The node after node in document order, without recursion: replies may
// nest deeply.
QDomNode nextInDocumentOrder(QDomNode node)
{
    if (node.hasChildNodes())
        return node.firstChild();
    while (!node.isNull()) {
        if (!node.nextSibling().isNull())
            return node.nextSibling();
        // With no child and no sibling it climbs. For <a><b/></a><c/>, b has neither, so the climb
        // reaches a, whose sibling c comes next.
        node = node.parentNode();
    }
    // Past the last node the climb reaches the document node, which has no sibling or parent, so
    // the walk ends on a null node.
    return node;
}
} // namespace

QDomElement ReplyFields::firstElement(const QDomDocument &document, const QString &name)
{
    for (QDomNode node = document.firstChild(); !node.isNull(); node = nextInDocumentOrder(node)) {
        if (node.isElement() && node.nodeName() == name)
            return node.toElement();
    }
    return QDomElement();
}

QString ReplyFields::valueOf(const QDomNode &node)
{
    return node.firstChild().nodeValue();
}

QString ReplyFields::text(const QDomDocument &document, const QString &name)
{
    return valueOf(firstElement(document, name));
}

int ReplyFields::integer(const QDomDocument &document, const QString &name)
{
    return text(document, name).toInt(nullptr, 10);
}

bool ReplyFields::flag(const QDomDocument &document, const QString &name)
{
    return integer(document, name) == 1;
}
