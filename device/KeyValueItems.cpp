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

namespace {
// Reads what is left of a line in pieces, so that no more than one piece is
// held at a time.
void skipRestOfLine(QIODevice &device)
{
    while (!device.atEnd()) {
        const QByteArray piece = device.readLine(maxLineBytes);
        if (piece.isEmpty() || piece.endsWith('\n'))
            return;
    }
}
} // namespace

QByteArray readLineStart(QIODevice &device, bool *longer)
{
    // Room for the kept bytes and a CR LF, so that a line of exactly
    // maxLineBytes is read with its end. Read in pieces: asked for the whole
    // room at once, the device would set it aside for every short line.
    const qint64 room = maxLineBytes + 2;
    const qint64 pieceSize = 1024;
    QByteArray line;
    while (line.size() < room && !line.endsWith('\n')) {
        // readLine keeps a byte of its size for a terminating zero.
        const QByteArray piece = device.readLine(qMin(pieceSize, room - line.size()) + 1);
        if (piece.isEmpty())
            break;
        line += piece;
    }
    const bool ended = line.endsWith('\n') || device.atEnd();
    if (line.endsWith('\n'))
        line.chop(1);
    if (ended && line.endsWith('\r'))
        line.chop(1);
    line.truncate(maxLineBytes);
    if (longer)
        *longer = !ended;
    return line;
}

QByteArray readLineWithoutEnd(QIODevice &device)
{
    bool longer = false;
    const QByteArray line = readLineStart(device, &longer);
    if (longer)
        skipRestOfLine(device);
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
