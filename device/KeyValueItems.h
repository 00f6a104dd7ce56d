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

// Reads one line and drops its line end (LF, or CR LF).
QByteArray readLineWithoutEnd(QIODevice &device);

// Conversions of item values: text that is not a base-10 number in range
// (for doubles: not a finite decimal number) gives 0.
int itemToInt(const QByteArray &value);
qint64 itemToInt64(const QByteArray &value);
double itemToDouble(const QByteArray &value);

#endif
