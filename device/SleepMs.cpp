#include "device/SleepMs.h"

#include <QMutex>
#include <QWaitCondition>

void sleepMs(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Nothing ever wakes this condition: the wait lasts the full time.
    QMutex mutex;
    QWaitCondition condition;
    mutex.lock();
    condition.wait(&mutex, static_cast<unsigned long>(milliseconds));
    mutex.unlock();
}
