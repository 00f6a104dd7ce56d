#include "standin/StandinRequest.h"

QByteArray StandinRequest::header(const QByteArray &name) const
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}

const StandinArgument *StandinRequest::findArgument(const QString &name) const
{
    for (const StandinArgument &argument : arguments) {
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
    const StandinArgument *found = findArgument(name);
    return found ? found->text : QString();
}
