#ifndef WIDGETSHOLD_H
#define WIDGETSHOLD_H

#include <QList>
#include <QPointer>
#include <QWidget>

#include <initializer_list>

// Widgets taken from the owner while long work lets the window's events run
// (a large file hashed), so that no click starts anything meanwhile; each
// is given back as it was. A widget held keeps every change made to its
// children meanwhile.
class WidgetsHold
{
public:
    explicit WidgetsHold(std::initializer_list<QWidget *> widgets);
    ~WidgetsHold();
    WidgetsHold(const WidgetsHold &) = delete;
    WidgetsHold &operator=(const WidgetsHold &) = delete;

private:
    QList<QPointer<QWidget>> held;
};

#endif
