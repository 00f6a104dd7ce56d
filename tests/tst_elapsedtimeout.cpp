// The wait under every transfer's timeout and every span of the rate
// floor: over only once its whole length has passed since it was last
// started, whatever the timer beneath it does (a coarse one wakes up to 5 %
// early).
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include "device/ElapsedTimeout.h"
#include "tests/support/TestMain.h"

#include <array>

class TestElapsedTimeout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void neverOverBeforeItsTime_data();
    void neverOverBeforeItsTime();
};

void TestElapsedTimeout::neverOverBeforeItsTime_data()
{
    QTest::addColumn<int>("lengthMs");
    // When above 0, started again that long after its start.
    QTest::addColumn<int>("restartAfterMs");

    QTest::newRow("200 ms") << 200 << 0;
    QTest::newRow("2 s") << 2000 << 0;
    QTest::newRow("200 ms, started again after 120 ms") << 200 << 120;
}

// Waits started 7 ms apart, so that they fall at every place between the
// boundaries a coarse timer rounds to: each is over once, and none before
// its length since its last start.
void TestElapsedTimeout::neverOverBeforeItsTime()
{
    QFETCH(int, lengthMs);
    QFETCH(int, restartAfterMs);

    constexpr int count = 20;
    // Ends the timers below with the test, should it fail first.
    QObject scope;
    std::array<ElapsedTimeout, count> waits;
    std::array<QElapsedTimer, count> sinceStart;
    std::array<qint64, count> overAfter;
    overAfter.fill(-1);
    int overs = 0;
    for (int i = 0; i < count; ++i) {
        connect(&waits[i], &ElapsedTimeout::over, &scope, [&, i] {
            overAfter[i] = sinceStart[i].elapsed();
            ++overs;
        });
        QTimer::singleShot(i * 7, Qt::PreciseTimer, &scope, [&, i] {
            sinceStart[i].start();
            waits[i].start(lengthMs);
            if (restartAfterMs <= 0)
                return;
            QTimer::singleShot(restartAfterMs, Qt::PreciseTimer, &scope, [&, i] {
                sinceStart[i].start();
                waits[i].restart();
            });
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(overs, count, 3 * (lengthMs + restartAfterMs) + 5000);

    for (int i = 0; i < count; ++i)
        QVERIFY2(overAfter[i] >= lengthMs,
                 qPrintable(QStringLiteral("wait %1 over after %2 ms").arg(i).arg(overAfter[i])));
}

KESTRANE_TEST_MAIN(QCoreApplication, TestElapsedTimeout)

#include "tst_elapsedtimeout.moc"
