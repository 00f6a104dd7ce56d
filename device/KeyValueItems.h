#ifndef KEYVALUEITEMS_H
#define KEYVALUEITEMS_H

#include <QByteArray>
#include <QList>

class QIODevice;

// One KEY=value item of a line of the device's identity or
// points-of-interest file.
struct KeyValueItem
{
    QByteArray key;
    QByteArray value;
};

// The device writes its lines as items separated by "," or ";". The items
// are the ";"-sections after every "," became ";", empty ones included; the
// key is the text before the first "=", the value the text between the first
// and the second "=".
QByteArray withSemicolonSeparators(const QByteArray &line);
QList<KeyValueItem> splitKeyValueItems(const QByteArray &line);

// A broken memory card can hold a file of one line of gigabytes: of each
// line only this many bytes are read, the rest of the line is ignored.
const qint64 maxLineBytes = 64 * 1024;

// Reads the start of the next line, at most maxLineBytes of it, without its
// line end (LF, or CR LF). When the line goes on beyond that, *longer is set
// and the device is left inside the line.
QByteArray readLineStart(QIODevice &device, bool *longer = nullptr);
// Reads one line as readLineStart does and skips the rest of a longer one,
// so that the next read starts at the next line.
QByteArray readLineWithoutEnd(QIODevice &device);

// Conversions of item values: text that is not a base-10 number in range
// (for doubles: not a finite decimal number) gives 0.
int itemToInt(const QByteArray &value);
qint64 itemToInt64(const QByteArray &value);
double itemToDouble(const QByteArray &value);

#endif
