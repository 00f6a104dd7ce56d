/*
 * A precise single-shot timer and an elapsed clock decide together when a wait is over: the timer
 * only calls wake, which checks the clock against the length and sets the timer again for any time
 * left before emitting over.
 */
#include "device/ElapsedTimeout.h"

ElapsedTimeout::ElapsedTimeout(QObject *parent)
    : QObject(parent)
{
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &ElapsedTimeout::wake);
}

void ElapsedTimeout::start(int lengthMs)
{
    // A negative length becomes 0, so the timer fires at once and isOver holds straight away.
    length = qMax(0, lengthMs);
    clock.start();
    timer.start(length);
}

void ElapsedTimeout::restart()
{
    clock.start();
    // An earlier wake finds the time left and waits for it.
    if (!timer.isActive())
        timer.start(length);
}

void ElapsedTimeout::stop()
{
    timer.stop();
    clock.invalidate();
}

bool ElapsedTimeout::isStarted() const
{
    return clock.isValid();
}

bool ElapsedTimeout::isOver() const
{
    return clock.isValid() && clock.elapsed() >= length;
}

qint64 ElapsedTimeout::elapsed() const
{
    return clock.isValid() ? clock.elapsed() : 0;
}

void ElapsedTimeout::wake()
{
    if (!clock.isValid())
        return;
    const qint64 left = length - clock.elapsed();
    if (left > 0) {
        timer.start(int(left));
        return;
    }
    Q_EMIT over();
}
