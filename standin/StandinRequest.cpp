#include "standin/StandinRequest.h"

QByteArray StandinRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

const SoapArgument *StandinRequest::findArgument(const QString &name) const
{
    for (const SoapArgument &argument : arguments) {
        if (argument.name == name)
            return &argument;
    }
    return nullptr;
}

bool StandinRequest::hasArgument(const QString &name) const
{
    return findArgument(name) != nullptr;
}

QString StandinRequest::argument(const QString &name) const
{
    const SoapArgument *found = findArgument(name);
    return found ? found->text : QString();
}
