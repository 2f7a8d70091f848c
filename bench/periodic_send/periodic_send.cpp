// SPDX-License-Identifier: MIT
// Benchmark: periodic sending at 10 ms and 1 ms for 5 s, rate and jitter seen at the simulator,
// beside python-can's send_periodic into the same simulator through its slcan port.
#include "bench_program.h"
#include "bench_result.h"
#include "can_tools_common/bench_support.h"
#include "ui/can/periodic_sender.h"
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>

using namespace talvex;

namespace {

// The length of each run, both the utility's and python-can's, which receives it in seconds.
constexpr int kRunMs = 5000;

// Takes the slcan port, the period in seconds and the duration, then sends one standard frame
// periodically; the 0.2 s sleep after stop() comes before the bus is shut down.
const char *const kPythonCanSender = R"(
import sys, time, can
port, period, duration = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
bus = can.Bus(interface="slcan", channel=f"socket://127.0.0.1:{port}", sleep_after_open=0)
msg = can.Message(arbitration_id=0x123, data=[0x11, 0x22], is_extended_id=False)
task = bus.send_periodic(msg, period)
time.sleep(duration)
task.stop()
time.sleep(0.2)
bus.shutdown()
)";

struct Figures {
    std::size_t frames = 0;
    // Dividing by the span between first and last arrival, not by the run time, so the start-up
    // delay does not lower the rate.
    double rate = 0;           // frames per second between the first and the last arrival
    double meanMs = 0;         // mean interval
    double stddevMs = 0;       // standard deviation of the intervals
    double p99DeviationMs = 0; // 99th percentile of |interval - period|
    double maxIntervalMs = 0;
};

// Arrivals are in nanoseconds. With fewer than two arrivals, only the frame count is filled.
// Intervals are in ms. The rate counts intervals over the span: 501 arrivals spread over 5.0 s
// give 100 frames/s. The standard deviation divides by n, not n − 1.
Figures figures(const std::vector<qint64> &arrivals, int periodMs)
{
    Figures f;
    f.frames = arrivals.size();
    if (arrivals.size() < 2)
        return f;
    std::vector<double> intervals, deviations;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        const double ms = double(arrivals[i] - arrivals[i - 1]) / 1e6;
        intervals.push_back(ms);
        deviations.push_back(std::abs(ms - periodMs));
        f.maxIntervalMs = std::max(f.maxIntervalMs, ms);
    }
    const double span = double(arrivals.back() - arrivals.front()) / 1e9;
    f.rate = double(intervals.size()) / span;
    double sum = 0, squares = 0;
    for (const double ms : intervals)
        sum += ms;
    f.meanMs = sum / double(intervals.size());
    for (const double ms : intervals)
        squares += (ms - f.meanMs) * (ms - f.meanMs);
    f.stddevMs = std::sqrt(squares / double(intervals.size()));
    f.p99DeviationMs = bench::percentile(deviations, 99);
    return f;
}

void print(const char *who, int periodMs, const Figures &f)
{
    // The frames per second the period promises, for example 100 at 10 ms.
    const double nominal = 1000.0 / periodMs;
    std::printf("%-22s %4d ms  %7zu frames  %9.1f frames/s (%5.1f %% of %.0f)  interval mean "
                "%.3f ms, sd %.3f ms, p99 |dev| %.3f ms, max %.3f ms\n",
                who, periodMs, f.frames, f.rate, 100.0 * f.rate / nominal, nominal, f.meanMs,
                f.stddevMs, f.p99DeviationMs, f.maxIntervalMs);
    std::fflush(stdout);
}

// Sets the interval, clears the probe, counts Timer1's ticks while sending for kRunMs, then waits
// 300 ms so that late frames reach the probe before its arrivals are read.
Figures measureUtility(ui::MainForm &form, bench::FrameProbe &probe, int periodMs)
{
    ui::PeriodicSender &sender = *form.findChild<ui::PeriodicSender *>();
    bench::control<QLineEdit>(form, "IntervalVal")->setText(QString::number(periodMs));
    probe.clear();
    int ticks = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&sender.Timer1(), &QTimer::timeout, [&ticks] { ++ticks; });
    bench::control<QPushButton>(form, "AutoCmd")->click();
    bench::runFor(kRunMs);
    bench::control<QPushButton>(form, "StopCmd")->click();
    // Disconnected before the drain, so the tick count covers only the sending time.
    QObject::disconnect(counting);
    bench::runFor(300);
    std::printf("Timer1 ticked %d times in %d s (%.1f per second)\n", ticks, kRunMs / 1000,
                ticks * 1000.0 / kRunMs);
    return figures(probe.arrivals(), periodMs);
}

Figures measurePythonCan(quint16 slcanPort, bench::FrameProbe &probe, int periodMs)
{
    // Cleared first, so the utility's frames do not mix into python-can's figures.
    probe.clear();
    QProcess python;
    // python's stderr goes to this process's stderr, so a failing script shows its error.
    python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&python, &QProcess::finished, &loop, &QEventLoop::quit);
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(kPythonCanSender),
                  QString::number(slcanPort), QString::number(periodMs / 1000.0),
                  QString::number(kRunMs / 1000.0)});
    // Blocks until the python process has exited.
    loop.exec();
    bench::runFor(300);
    return figures(probe.arrivals(), periodMs);
}

} // namespace

int main(int argc, char **argv)
{
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);

    sim::Options options = bench::simulatorOptions();
    options.slcanEnabled = true;
    bench::SimulatorThread simulator(std::move(options));
    bench::FrameProbe probe(simulator, simulator.ports().canData);

    link::SharedState state;
    state.ReplyTimeout = 3000;
    ui::RecordingNotifier notifier;
    ui::MainForm form(state, notifier, simulator.ports());
    form.show();
    if (!bench::connectWindow(form)) {
        std::fprintf(stderr, "could not connect to the simulator\n");
        return 1;
    }
    // Together these fields give the frame that the header prints as t12321122.
    bench::control<QTabWidget>(form, "SSTab1")->setCurrentIndex(1);
    bench::control<QLineEdit>(form, "CANPara_0")->setText(QStringLiteral("123"));
    bench::control<QLineEdit>(form, "CANPara_3")->setText(QStringLiteral("2"));
    bench::control<QLineEdit>(form, "CANPara_4")->setText(QStringLiteral("11"));
    bench::control<QLineEdit>(form, "CANPara_5")->setText(QStringLiteral("22"));

    const bool python = bench::pythonCanPresent();
    std::printf("Periodic sending, %d s per run, frame t12321122, measured at the simulator\n",
                kRunMs / 1000);
    // For each period the utility runs first and python-can second, both measured by the same
    // probe.
    for (const int period : {10, 1}) {
        const auto figure = [period](const char *what) {
            return std::to_string(period) + " ms period: " + what;
        };
        const Figures ours = measureUtility(form, probe, period);
        print("Talvex Utility", period, ours);
        // 97 % of nominal: at 1 ms, ">= 970".
        const std::string rateGoal =
            ">= " + QByteArray::number(0.97 * 1000.0 / period).toStdString();
        bench::result(figure("utility rate"), ours.rate, 1, "frames/s", rateGoal);
        bench::result(figure("utility interval sd"), ours.stddevMs, 3, "ms");
        // Without python-can, only the utility's figures are reported for this period.
        if (!python) {
            std::printf("%-22s %4d ms  skipped: /usr/bin/python3 has no python-can (python3-can)\n",
                        "python-can", period);
            bench::resultText(figure("python-can rate"), "skipped (no python3-can)", "");
            continue;
        }
        const Figures theirs = measurePythonCan(simulator.slcanPort(), probe, period);
        print("python-can slcan", period, theirs);
        std::printf(
            "%-22s %4d ms  ours/python-can %.3f, ours/nominal %.3f (goals: >= 1, >= 0.97)\n", "",
            period, theirs.rate > 0 ? ours.rate / theirs.rate : 0.0, ours.rate * period / 1000.0);
        bench::result(figure("python-can rate"), theirs.rate, 1, "frames/s");
        bench::result(figure("python-can interval sd"), theirs.stddevMs, 3, "ms");
        bench::result(figure("utility / python-can rate"),
                      theirs.rate > 0 ? ours.rate / theirs.rate : 0.0, 3, "x", ">= 1");
    }
    form.link().closeChannels();
    return 0;
}
