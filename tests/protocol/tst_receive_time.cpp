// SPDX-License-Identifier: MIT
// Checks the times received frames are logged with: host time alone, spacing by the gateway's
// stamps, the wrap of the stamps, and the cases where the two clocks disagree.
#include "protocol/receive_time.h"

#include <QTest>

using talvex::protocol::ReceiveTimeline;

class TestReceiveTime : public QObject {
    Q_OBJECT
private slots:
    void frameTimes_data();
    void frameTimes();
};

void TestReceiveTime::frameTimes_data()
{
    // Host receive times (us), the gateway's stamps (ms; -1: none), the times logged (us).
    QTest::addColumn<QList<qint64>>("host");
    QTest::addColumn<QList<int>>("stamps");
    QTest::addColumn<QList<qint64>>("expected");

    constexpr qint64 h = 1'700'000'000'000'000;
    QTest::newRow("no stamps: the host time")
        << QList<qint64>{h, h, h + 5000} << QList<int>{-1, -1, -1} << QList<qint64>{h, h, h + 5000};
    // The first block has nothing to measure against; the second frame shows the first block
    // was received a millisecond after its last frame crossed the bus, so later blocks spread out.
    QTest::newRow("blocks spread by their stamps")
        << QList<qint64>{h, h, h + 10'000, h + 10'000} << QList<int>{100, 101, 105, 110}
        << QList<qint64>{h, h, h + 4000, h + 9000};
    QTest::newRow("stamps wrap after 59999")
        << QList<qint64>{h, h + 20'000} << QList<int>{59'990, 10} << QList<qint64>{h, h + 20'000};
    QTest::newRow("whole minutes between frames come from the host clock")
        << QList<qint64>{h, h + 80'000'000} << QList<int>{1000, 21'000}
        << QList<qint64>{h, h + 80'000'000};
    QTest::newRow("late arrival within the limit keeps the stamps' spacing")
        << QList<qint64>{h, h + 500'000, h + 500'000} << QList<int>{0, 10, 20}
        << QList<qint64>{h, h + 10'000, h + 20'000};
    QTest::newRow("stamp ahead of the host clock: the host time")
        << QList<qint64>{h, h + 10'000, h + 12'000} << QList<int>{5000, 100, 102}
        << QList<qint64>{h, h + 10'000, h + 12'000};
    QTest::newRow("clocks parted beyond the limit: anchored afresh")
        << QList<qint64>{h, h + 2'000'000, h + 2'000'000} << QList<int>{0, 1, 3}
        << QList<qint64>{h, h + 2'000'000, h + 2'000'000};
    QTest::newRow("stamps switched off and on: a new anchor")
        << QList<qint64>{h, h + 1000, h + 50'000, h + 60'000} << QList<int>{0, -1, 7, 12}
        << QList<qint64>{h, h + 1000, h + 50'000, h + 55'000};
}

void TestReceiveTime::frameTimes()
{
    QFETCH(QList<qint64>, host);
    QFETCH(QList<int>, stamps);
    QFETCH(QList<qint64>, expected);
    QCOMPARE(host.size(), stamps.size());
    ReceiveTimeline timeline;
    QList<qint64> times;
    for (qsizetype i = 0; i < host.size(); ++i) {
        const int stamp = stamps[i];
        times << timeline.frameTime(host[i],
                                    stamp < 0 ? std::nullopt : std::optional<std::uint16_t>(stamp));
    }
    QCOMPARE(times, expected);
}

QTEST_APPLESS_MAIN(TestReceiveTime)
#include "tst_receive_time.moc"
