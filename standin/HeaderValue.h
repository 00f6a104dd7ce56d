#ifndef HEADERVALUE_H
#define HEADERVALUE_H

#include <QByteArray>
#include <QList>
#include <QPair>

// An HTTP header's value by name, compared without regard to case; empty
// when absent. The stand-in and the tests' SOAP server read requests alike.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name);

#endif
