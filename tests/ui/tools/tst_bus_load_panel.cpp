// SPDX-License-Identifier: MIT
// The bus load below the CAN trace, against the simulator on loopback: frames each way, the load
// of frames whose bits are worked out by hand, the bit rate a user types for "User Defined", and
// a new connection that starts afresh.
#include "ui_fixture.h"

#include "link/gateway_link.h"
#include "sim_peer.h"
#include "ui/tools/bus_load_panel.h"
#include "ui/tools/can_log_controls.h"
#include "ui/tools/can_trace_window.h"
#include "ui/tools/ui_CanTrace.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QRegularExpression>
#include <QValueAxis>
#include <QtTest>
#include <algorithm>
#include <cmath>

using talvex::ui::BusLoadPanel;
using talvex::ui::CanLogControls;
using talvex::ui::CanTraceWindow;

namespace {

CanTraceWindow *openTraceWindow(talvex::test::UiFixture &f)
{
    f.form->findChild<QAction *>(QStringLiteral("CanTrace"))->trigger();
    return f.frame<CanLogControls>().traceWindow();
}

// The bus load of the trace window, opened from the Actions menu.
BusLoadPanel *openTrace(talvex::test::UiFixture &f)
{
    CanTraceWindow *trace = openTraceWindow(f);
    return trace ? &trace->busLoad() : nullptr;
}

// "Rx 1000 frames/s, Tx 0 frames/s, peak 1000 frames/s" as three numbers.
QList<double> rates(const BusLoadPanel &panel)
{
    const auto match =
        QRegularExpression(QStringLiteral(R"(^Rx (\d+) frames/s, Tx (\d+) frames/s, peak (\d+))"))
            .match(panel.ratesLabel().text());
    if (!match.hasMatch())
        return {};
    return {match.captured(1).toDouble(), match.captured(2).toDouble(),
            match.captured(3).toDouble()};
}

// The highest frames/s the chart holds.
double chartTop(const BusLoadPanel &panel)
{
    double top = 0;
    for (const QPointF &point : panel.frameSeries().points())
        top = std::max(top, point.y());
    return top;
}

} // namespace

class TestBusLoadPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The trace window brings its own bus load below the table, shown with it and gone with it.
    void partOfTheTraceWindow()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        QPointer<CanTraceWindow> trace = openTraceWindow(*f);
        QVERIFY(trace);
        QPointer<BusLoadPanel> panel = &trace->busLoad();
        QCOMPARE(panel->window(), trace.data());
        QVERIFY(panel->isVisible());
        QCOMPARE(trace->findChildren<BusLoadPanel *>().size(), 1);
        QVERIFY(panel->geometry().top() > trace->ui().Table->geometry().bottom());
        // The form's size, wider where eight bytes of data need it.
        QCOMPARE(trace->height(), 640);
        QVERIFY(trace->width() >= 560);
        // Asked for again, the same window and panel.
        QCOMPARE(openTraceWindow(*f), trace.data());
        QCOMPARE(&trace->busLoad(), panel.data());
        QCOMPARE(f->form->findChildren<BusLoadPanel *>().size(), 1);

        trace->close();
        QTRY_VERIFY(trace.isNull());
        QVERIFY(panel.isNull());
        CanTraceWindow *again = openTraceWindow(*f);
        QVERIFY(again);
        QVERIFY(again->busLoad().isVisible());
    }

    void loadOfKnownFrames()
    {
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        BusLoadPanel *panel = openTrace(*f);
        QVERIFY(panel);
        QCOMPARE(panel->bitRate(), 1000000); // the simulator's 1000K
        QVERIFY(!panel->bitRateField().isEnabled());
        // t1230 (ID 123, DLC 0) is 48 bits on the wire: 47 and one stuff bit.
        QByteArray burst;
        for (int i = 0; i < 200; ++i)
            burst += "t1230\r";
        f->sim.sendToDataClients(burst);
        // sample() closes an interval; intervals close until one holds frames (a slow machine,
        // or the sanitizers, may take more than a pause to deliver them). The panel's own
        // second may close the one with the burst while the test waits: it is read before the
        // test closes the next, empty one.
        QList<double> r;
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(100);
            r = rates(*panel);
            if (r.size() == 3 && r[0] > 0)
                break;
            panel->sample();
            r = rates(*panel);
            if (r.size() == 3 && r[0] > 0)
                break;
        }
        QCOMPARE(r.size(), 3);
        QVERIFY(r[0] > 0);
        QCOMPARE(r[1], 0.0);
        // load = frames/s x 48 bits / 1,000,000 bit/s, both as shown (rounded).
        const auto load = QRegularExpression(QStringLiteral(R"(^Bus load ([\d.]+)% at 1000K$)"))
                              .match(panel->loadLabel().text());
        QVERIFY2(load.hasMatch(), qPrintable(panel->loadLabel().text()));
        QVERIFY2(qAbs(load.captured(1).toDouble() - r[0] * 48 / 1e6 * 100) <= 0.05 + 0.5 * 48e-4,
                 qPrintable(panel->loadLabel().text() + " " + panel->ratesLabel().text()));
        // The chart's newest point is the frames/s shown.
        QCOMPARE(double(qRound(panel->frameSeries().points().constLast().y())), r[0]);

        // A load of a percent or so fills the chart's height instead of lying on the floor: the
        // load axis ends at a round value above it, with its ticks on the frames' grid lines.
        const double shown = load.captured(1).toDouble();
        const QValueAxis &loadAxis = panel->loadAxis();
        const QValueAxis &frameAxis = panel->frameAxis();
        QVERIFY2(loadAxis.max() >= shown && loadAxis.max() <= std::max(1.0, 4 * shown),
                 qPrintable(QString::number(loadAxis.max())));
        QCOMPARE(loadAxis.min(), 0.0);
        QCOMPARE(loadAxis.tickCount(), frameAxis.tickCount());
        QVERIFY(frameAxis.max() >= r[0]);
        // One grid: the frames' axis draws it.
        QVERIFY(frameAxis.isGridLineVisible());
        QVERIFY(!loadAxis.isGridLineVisible());
        for (const QValueAxis *axis : {&loadAxis, &frameAxis}) {
            const double step = axis->max() / (axis->tickCount() - 1);
            const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
            QVERIFY2(qFuzzyCompare(mantissa, 1.0) || qFuzzyCompare(mantissa, 2.0) ||
                         qFuzzyCompare(mantissa, 2.5) || qFuzzyCompare(mantissa, 5.0),
                     qPrintable(QString::number(step)));
        }
    }

    void userDefinedTakesATypedBitRate()
    {
        talvex::sim::Options options;
        options.state.canParameters = "1900000000FFFFFFFF00";
        // BTR0 00, BTR1 00: three time quanta a bit, not a valid timing, so no bit rate is known.
        options.state.bitTiming = "000000";
        auto f = talvex::test::connectedWindow(2000, options);
        QVERIFY(f);
        BusLoadPanel *panel = openTrace(*f);
        QVERIFY(panel);
        panel->sample();
        QVERIFY(panel->bitRateField().isEnabled());
        QVERIFY(!panel->bitRate());
        QCOMPARE(panel->loadLabel().text(), QStringLiteral("Bus load unknown (no bit rate)"));
        panel->bitRateField().setText(QStringLiteral("500000"));
        panel->sample();
        QCOMPARE(panel->bitRate(), 500000);
        QVERIFY2(panel->loadLabel().text().endsWith("% at 500K"),
                 qPrintable(panel->loadLabel().text()));
    }

    void reconnectStartsAfresh_data()
    {
        QTest::addColumn<bool>("sent");
        QTest::newRow("received") << false;
        QTest::newRow("sent") << true;
    }

    // The old connection ends in the middle of a line, after a burst that set a peak. The new
    // one shows no figure of the old one (peak, chart), and its first frame counts: the cut-off
    // line does not swallow it.
    void reconnectStartsAfresh()
    {
        QFETCH(bool, sent);
        QByteArray arrived;
        auto f = talvex::test::connectedWindow(2000);
        QVERIFY(f);
        BusLoadPanel *panel = openTrace(*f);
        QVERIFY(panel);
        QObject::connect(&f->form->link(), &talvex::link::GatewayLink::canDataArrived, panel,
                         [&arrived](const QByteArray &bytes) { arrived += bytes; });
        // Written by the window (Tx) or by the gateway (Rx); back once the panel has it.
        const auto write = [&](const QByteArray &bytes) {
            if (sent)
                return f->form->link().sendCanData(bytes);
            arrived.clear();
            f->sim.sendToDataClients(bytes);
            return QTest::qWaitFor([&] { return arrived.endsWith(bytes); }, 5000);
        };
        // The peak and the chart are kept across the intervals the panel's own timer closes.
        const auto sampleUntilPeak = [&] {
            QList<double> r;
            for (int i = 0; i < 50 && !(r.size() == 3 && r[2] > 0); ++i) {
                QTest::qWait(100);
                panel->sample();
                r = rates(*panel);
            }
            return r;
        };

        QByteArray burst;
        for (int i = 0; i < 200; ++i)
            burst += "t1230\r";
        QVERIFY(write(burst));
        QList<double> r = sampleUntilPeak();
        QCOMPARE(r.size(), 3);
        QVERIFY(r[2] > 0);
        QVERIFY(chartTop(*panel) > 0);
        QVERIFY(write("t7FF81122334455"));

        f->ui().Disconnect->click();
        QVERIFY(f->connectGateway(2000));
        QCOMPARE(rates(*panel), QList<double>({0, 0, 0}));
        QCOMPARE(chartTop(*panel), 0.0);

        QVERIFY(write("t1230\r"));
        r = sampleUntilPeak();
        QCOMPARE(r.size(), 3);
        QVERIFY2(r[2] > 0, qPrintable(panel->ratesLabel().text()));
        // Only the one direction carried anything since.
        QCOMPARE(r[sent ? 0 : 1], 0.0);
        QCOMPARE(double(qRound(chartTop(*panel))), r[2]);
    }
};

QTEST_MAIN(TestBusLoadPanel)
#include "tst_bus_load_panel.moc"
