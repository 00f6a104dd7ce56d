/*
 * Builds a document to download and resets it for each new address, with empty texts and nothing
 * received.
 */
#include "downloads/Document.h"

#include "device/WorkflowSteps.h"

Document::Document(QObject *parent)
    : QObject(parent)
    , title(QStringLiteral(""))
    , fileName(QStringLiteral(""))
    , url(QStringLiteral(""))
{
}

void Document::init(const QString &url, int type, int size)
{
    this->size = size;
    received = 0;
    this->url = url;
    fileName = QStringLiteral("");
    title = QStringLiteral("");
    this->type = type;
    // Only a certificate sets the return phase; another type keeps the earlier one.
    if (type == DocumentCertificate)
        returnPhase = PhaseCertificate;
}
