/*
 * Disables each given widget that is enabled, then re-enables on destruction only those it
 * disabled and that still exist.
 */
#include "app/WidgetsHold.h"

WidgetsHold::WidgetsHold(std::initializer_list<QWidget *> widgets)
{
    for (QWidget *widget : widgets) {
        if (widget && widget->isEnabled()) {
            widget->setEnabled(false);
            held.append(widget);
        }
    }
}

WidgetsHold::~WidgetsHold()
{
    for (const QPointer<QWidget> &widget : held) {
        if (widget)
            widget->setEnabled(true);
    }
}
