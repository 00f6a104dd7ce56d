/*
 * Lookups over a recorded request.
 */
#include "standin/StandinRequest.h"

#include "standin/HeaderValue.h"

QByteArray StandinRequest::header(const QByteArray &name) const
{
    return headerValue(headers, name);
}

const StandinArgument *StandinRequest::findArgument(const QString &name) const
{
    // Returns the first argument with that name, as a pointer into `arguments`. The pointer is
    // valid only while the list is unchanged.
    for (const StandinArgument &argument : arguments) {
        if (argument.name == name)
            return &argument;
    }
    return nullptr;
}

QString StandinRequest::argument(const QString &name) const
{
    const StandinArgument *found = findArgument(name);
    // An absent argument reads as an empty string, the same as one sent empty.
    return found ? found->text : QString();
}
