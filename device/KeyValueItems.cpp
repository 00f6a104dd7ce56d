#include "device/KeyValueItems.h"

#include <QIODevice>
#include <QtNumeric>

QByteArray withSemicolonSeparators(const QByteArray &line)
{
    QByteArray result = line;
    result.replace(',', ';');
    return result;
}

QList<KeyValueItem> splitKeyValueItems(const QByteArray &line)
{
    QList<KeyValueItem> items;
    const QList<QByteArray> sections = withSemicolonSeparators(line).split(';');
    items.reserve(sections.size());
    for (const QByteArray &section : sections) {
        const QList<QByteArray> parts = section.split('=');
        items.append({ parts.at(0), parts.size() > 1 ? parts.at(1) : QByteArray() });
    }
    return items;
}

QByteArray readLineWithoutEnd(QIODevice &device)
{
    QByteArray line = device.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

int itemToInt(const QByteArray &value)
{
    return value.toInt(nullptr, 10);
}

qint64 itemToInt64(const QByteArray &value)
{
    return value.toLongLong(nullptr, 10);
}

double itemToDouble(const QByteArray &value)
{
    // The number parser takes "nan" and "inf", which are no positions or
    // speeds and would reach the server as such.
    const double number = value.toDouble();
    return qIsFinite(number) ? number : 0;
}
