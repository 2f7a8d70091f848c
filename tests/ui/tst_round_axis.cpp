// SPDX-License-Identifier: MIT
// Round chart axes: the step chosen for a top value, and the range and labels an axis gets.
#include "ui/widgets/round_axis.h"

#include <QValueAxis>
#include <QtTest>

using talvex::ui::roundStep;
using talvex::ui::setRoundRange;

// Data-driven tests: each _data slot adds one row per case, and QtTest runs the matching slot once
// per row, fetching the columns by name.
class TestRoundAxis : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected steps for four divisions are at least top/4 and the minimum, and each is 1, 2,
    // 2.5 or 5 times a power of ten. For example, 1330/4 = 332.5 lands on 500, and 4.01/4 = 1.0025
    // just misses 1 and lands on 2.
    void step_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("minimumStep");
        QTest::addColumn<double>("step");
        // Zero and NaN give no scale, so the minimum step alone is expected.
        QTest::newRow("no data: the minimum") << 0.0 << 0.25 << 0.25;
        QTest::newRow("not a number: the minimum") << qQNaN() << 2.5 << 2.5;
        QTest::newRow("a small load") << 1.3 << 0.25 << 0.5;
        QTest::newRow("exactly four steps") << 4.0 << 0.25 << 1.0;
        QTest::newRow("just above") << 4.01 << 0.25 << 2.0;
        QTest::newRow("two and a half") << 9.0 << 1.0 << 2.5;
        QTest::newRow("1002 frames/s") << 1002.0 << 2.5 << 500.0;
        QTest::newRow("1330 frames/s") << 1330.0 << 2.5 << 500.0;
        QTest::newRow("a full bus") << 100.0 << 0.25 << 25.0;
        QTest::newRow("the largest mantissa rolls over") << 41.0 << 1.0 << 20.0;
        QTest::newRow("past five rolls to the next power") << 21000.0 << 1.0 << 10000.0;
    }
    void step()
    {
        QFETCH(double, top);
        QFETCH(double, minimumStep);
        QFETCH(double, step);
        QCOMPARE(roundStep(top, 4, minimumStep), step);
    }

    // Max is four steps, and the label format takes as many decimals as the step needs. For
    // example, 0.013/4 = 0.00325 gives a step of 0.005, so max is 0.02 and the format is "%.3f". A
    // literal percent suffix becomes "%%" in the format.
    void axis_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("minimumStep");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("format");
        QTest::newRow("whole numbers") << 1330.0 << 2.5 << "" << 2000.0 << "%.0f";
        QTest::newRow("quarter steps") << 0.0 << 0.25 << "%" << 1.0 << "%.2f%%";
        QTest::newRow("half steps") << 1.3 << 0.25 << "%" << 2.0 << "%.1f%%";
        QTest::newRow("milliseconds") << 0.013 << 0.001 << " ms" << 0.02 << "%.3f ms";
    }
    void axis()
    {
        QFETCH(double, top);
        QFETCH(double, minimumStep);
        QFETCH(QString, suffix);
        QFETCH(double, max);
        QFETCH(QString, format);
        QValueAxis axis;
        setRoundRange(axis, top, 4, minimumStep, suffix);
        QCOMPARE(axis.min(), 0.0);
        QCOMPARE(axis.max(), max);
        QCOMPARE(axis.tickCount(), 5);
        QCOMPARE(axis.labelFormat(), format);
    }

    // When a whole step divides the top, max is the top itself: 60 s gets three 20 s steps, hence
    // four ticks. 13 s is rounded up to 14 to fit seven 2 s steps, and an empty span still shows 0
    // to 1.
    void span_data()
    {
        QTest::addColumn<double>("top");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("ticks");
        QTest::newRow("5 s: a step a second") << 5.0 << 5.0 << 6;
        QTest::newRow("3 s") << 3.0 << 3.0 << 4;
        QTest::newRow("7 s") << 7.0 << 7.0 << 8;
        QTest::newRow("0.4 s") << 0.4 << 0.4 << 5;
        QTest::newRow("a minute") << 60.0 << 60.0 << 4;
        QTest::newRow("an odd length rounds up") << 13.0 << 14.0 << 8;
        QTest::newRow("nothing yet") << 0.0 << 1.0 << 5;
    }
    void span()
    {
        QFETCH(double, top);
        QFETCH(double, max);
        QFETCH(int, ticks);
        QValueAxis axis;
        talvex::ui::setSpanRange(axis, top);
        QCOMPARE(axis.min(), 0.0);
        QCOMPARE(axis.max(), max);
        QCOMPARE(axis.tickCount(), ticks);
    }
};

// QTEST_MAIN supplies main(), which creates the application object and runs every private slot.
// The moc include compiles the Q_OBJECT meta code for this class declared in the .cpp.
QTEST_MAIN(TestRoundAxis)
#include "tst_round_axis.moc"
