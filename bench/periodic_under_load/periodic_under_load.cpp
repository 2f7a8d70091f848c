// SPDX-License-Identifier: MIT
// Benchmark: the 1 ms periodic sender for 10 s while the simulator's generator floods the window
// with 80,000 frames/s, the CAN trace open and a CAN log running. Goals: at least 99 % of the
// nominal frames reach the simulator, every frame sent is in the log; reported: how late the
// frames left and arrived (against the nominal 1 ms grid) and the event loop's lateness.
#include "bench_result.h"
#include "can_tools_common/bench_support.h"
#include "can_tools_common/frame_lists.h"
#include "ui/tools/can_log_controls.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace talvex;

namespace {

// The sender's interval in ms, and the spacing of the grid that lateness is measured against.
constexpr int kPeriodMs = 1;

// How late each of a run of frames came against the grid its first frame starts (ms).
std::vector<double> gridLateness(const std::vector<qint64> &timesNs)
{
    std::vector<double> late;
    late.reserve(timesNs.size());
    for (std::size_t k = 0; k < timesNs.size(); ++k)
        late.push_back(
            std::max(0.0, double(timesNs[k] - timesNs[0]) / 1e6 - double(k) * kPeriodMs));
    return late;
}

} // namespace

int main(int argc, char **argv)
{
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);

    bench::SimulatorThread simulator(bench::simulatorOptions(bench::kFloodFramesPerSecond));

    // Each frame from the window, timed where the simulator receives it.
    QElapsedTimer clock;
    // One clock read from both threads, so sent and arrival times share a time base.
    clock.start();
    // Guards arrivalsNs, which the simulator's thread appends to while the main thread later
    // copies it.
    QMutex mutex;
    std::vector<qint64> arrivalsNs;
    // Connected inside runThere, with the simulator as context, so the lambda runs in the
    // simulator's thread.
    simulator.runThere([&] {
        QObject::connect(&simulator.simulator(), &sim::GatewaySimulator::dataBytesReceived,
                         &simulator.simulator(), [&](const QByteArray &bytes) {
                             const qint64 now = clock.nsecsElapsed();
                             const QMutexLocker lock(&mutex);
                             // One arrival per carriage return in the chunk, all stamped with the
                             // chunk's time.
                             for (qsizetype i = bytes.count('\r'); i > 0; --i)
                                 arrivalsNs.push_back(now);
                         });
    });

    bench::WindowUnderTest window(simulator.ports());
    if (!window.connect())
        return 1;
    ui::MainForm &form = window.form;
    ui::CanLogControls &logs = *form.findChild<ui::CanLogControls *>();
    const QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("load.log"));
    // The trace is opened and the log started before sending, so both cover the whole run.
    form.ui().CanTrace->trigger();
    if (!logs.startLog(path))
        return 1;
    bench::control<QLineEdit>(form, "CANPara_0")->setText(QStringLiteral("123"));
    bench::control<QLineEdit>(form, "CANPara_3")->setText(QStringLiteral("2"));
    bench::control<QLineEdit>(form, "CANPara_4")->setText(QStringLiteral("11"));
    bench::control<QLineEdit>(form, "CANPara_5")->setText(QStringLiteral("22"));
    bench::control<QLineEdit>(form, "IntervalVal")->setText(QString::number(kPeriodMs));
    std::vector<qint64> sentNs;
    QObject::connect(&form.link(), &link::GatewayLink::canDataSent, &form,
                     [&](const QByteArray &) { sentNs.push_back(clock.nsecsElapsed()); });

    bench::LoopLateness lateness;
    lateness.start();
    // runMs spans from the start click to the stop click, the time the nominal count is based on.
    const qint64 startNs = clock.nsecsElapsed();
    bench::control<QPushButton>(form, "AutoCmd")->click();
    bench::runFor(bench::kFloodMs);
    bench::control<QPushButton>(form, "StopCmd")->click();
    const double runMs = double(clock.nsecsElapsed() - startNs) / 1e6;
    lateness.stop();
    // Lets frames still in flight arrive and be logged before the log stops.
    bench::runFor(300);
    logs.stopLog();

    std::vector<qint64> arrived;
    {
        const QMutexLocker lock(&mutex);
        // Copied under the lock because the simulator thread may still be appending.
        arrived = arrivalsNs;
    }
    // With a 1 ms period, 10,000 ms gives 10,000 nominal frames; 9,950 arrivals is a share of 99.5
    // %.
    const double nominal = runMs / kPeriodMs;
    const double share = 100.0 * double(arrived.size()) / nominal;
    const std::vector<double> sendLate = gridLateness(sentNs);
    const std::vector<double> arrivalLate = gridLateness(arrived);
    // Counts only frames the log marks as sent, to compare with the frames canDataSent reported.
    const std::size_t logged = bench::framesOfLog(path, protocol::Direction::Tx).size();
    std::printf("Periodic sending every %d ms for %.1f s under a flood of %d frames/s, trace open, "
                "log running\n",
                kPeriodMs, runMs / 1000, bench::kFloodFramesPerSecond);
    std::printf("sent %zu frames, %zu reached the simulator: %.2f %% of the nominal %.0f (goal "
                ">= 99 %%); the log holds %zu sent frames\n",
                sentNs.size(), arrived.size(), share, nominal, logged);
    std::printf("lateness against the 1 ms grid: sent p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
                "arrived p99 %.2f ms, max %.2f ms\n",
                bench::percentile(sendLate, 50), bench::percentile(sendLate, 99),
                bench::percentile(sendLate, 100), bench::percentile(arrivalLate, 99),
                bench::percentile(arrivalLate, 100));
    bench::result("frames at the simulator, of nominal", share, 2, "%", ">= 99");
    bench::result("frames sent but not in the log", double(sentNs.size()) - double(logged), 0,
                  "frames", "0");
    bench::result("send lateness p99", bench::percentile(sendLate, 99), 2, "ms");
    bench::result("send lateness max", bench::percentile(sendLate, 100), 2, "ms");
    bench::result("arrival lateness p99", bench::percentile(arrivalLate, 99), 2, "ms");
    lateness.report();
    form.link().closeChannels();
    // Fails unless at least 99 % of nominal frames arrived and every sent frame is in the log.
    return share >= 99.0 && logged == sentNs.size() ? 0 : 1;
}
