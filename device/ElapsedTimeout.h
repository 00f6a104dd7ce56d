#ifndef ELAPSEDTIMEOUT_H
#define ELAPSEDTIMEOUT_H

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A wait that ends only once its whole length has passed since it was last
// started: a timer alone may wake early (Qt's coarse timers by up to 5 %),
// so the time elapsed is checked before it is said to be over, and the
// timer set again for what is left. Each transfer's timeout and each span
// of the download's rate floor are judged through one.
class ElapsedTimeout : public QObject
{
    Q_OBJECT
public:
    explicit ElapsedTimeout(QObject *parent = nullptr);

    // Counts lengthMs from now.
    void start(int lengthMs);
    // Counts the same length again from now. Cheap: called at each block of
    // a transfer, it moves the clock, not the timer.
    void restart();
    void stop();
    // Started and not stopped, whether over or not.
    bool isStarted() const;
    bool isOver() const;
    qint64 elapsed() const;

Q_SIGNALS:
    // Once per start or restart, when its length is over.
    void over();

private:
    void wake();

    QTimer timer;
    QElapsedTimer clock;
    int length = 0;
};

#endif
