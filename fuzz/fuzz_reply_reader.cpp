// The reply reader alone: an HTTP body read into a fault or a rebuilt
// message, and the message parsed as the dispatcher parses it. No request,
// no handler, no event loop, so that it runs thousands of inputs a second.
#include <QDomDocument>

#include <cstdlib>

#include "downloads/ReplyFields.h"
#include "webservice/SoapMessage.h"
#include "webservice/SoapReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The stand-in's replies carry the method element in the service
    // namespace, which is rebuilt with its registered prefix.
    static const bool registered
        = (SoapMessage::registerNamespace(QStringLiteral("fjs1"),
                                          QStringLiteral("http://ws.kestrane.example/webservices")),
           true);
    Q_UNUSED(registered);

    const SoapReply reply = SoapReply::fromBody(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (reply.isFault())
        return 0;
    // A message is handed on as text that the dispatcher must be able to
    // parse again, without namespace processing.
    QDomDocument document;
    if (!document.setContent(reply.messageText()))
        std::abort();
    ReplyFields::text(document, QStringLiteral("service"));
    ReplyFields::integer(document, QStringLiteral("device_id"));
    ReplyFields::flag(document, QStringLiteral("registered"));
    ReplyFields::valueOf(ReplyFields::firstElement(document, QStringLiteral("error")).firstChild());
    return 0;
}
