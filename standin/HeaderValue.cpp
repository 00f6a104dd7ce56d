/*
 * Returns the value of the first header whose name matches case-insensitively, or an empty array.
 */
#include "standin/HeaderValue.h"

QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    }
    return QByteArray();
}
