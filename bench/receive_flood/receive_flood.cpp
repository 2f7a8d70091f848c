// Benchmark: the simulator's generator at 80,000 frames/s for 10 s while "Test" is showing; the
// main window's event-loop lateness (a probe timer) and this process's resident memory.
#include "bench_result.h"
#include "can_tools_common/bench_support.h"
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTabWidget>

using namespace talvex;

namespace {

constexpr int kFramesPerSecond = 80'000;
constexpr int kRunMs = 10'000;
constexpr int kProbeMs = 5;

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    sim::Options options;
    options.generateRate = kFramesPerSecond;
    options.recordTraffic = false;
    bench::SimulatorThread simulator(std::move(options));

    link::SharedState state;
    state.ReplyTimeout = 3000;
    ui::RecordingNotifier notifier;
    ui::MainForm form(state, notifier, simulator.ports());
    form.show();
    if (!bench::connectWindow(form)) {
        std::fprintf(stderr, "could not connect to the simulator\n");
        return 1;
    }
    bench::control<QTabWidget>(form, "SSTab1")->setCurrentIndex(1);
    const QPlainTextEdit *received = bench::control<QPlainTextEdit>(form, "ReceiveCANMsg");

    qint64 framesArrived = 0;
    qint64 arrivals = 0;
    QObject::connect(&form.link(), &link::GatewayLink::canDataArrived, &form,
                     [&](const QByteArray &bytes) {
                         ++arrivals;
                         framesArrived += bytes.count('\r');
                     });

    const double rssStart = bench::residentMiB();
    double rssMax = rssStart;
    std::vector<double> lateness;
    QElapsedTimer clock;
    clock.start();
    qint64 previous = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        lateness.push_back(std::max(0.0, double(now - previous) / 1e6 - kProbeMs));
        previous = now;
        if (lateness.size() % (1000 / kProbeMs) == 0)
            rssMax = std::max(rssMax, bench::residentMiB());
    });
    probe.start(kProbeMs);
    bench::runFor(kRunMs);
    probe.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double rssEnd = bench::residentMiB();
    rssMax = std::max(rssMax, rssEnd);

    std::printf("Receive flood: generator %d frames/s for %.1f s, \"Test\" showing\n",
                kFramesPerSecond, seconds);
    std::printf("window received %lld frames (%.0f frames/s) in %lld arrivals; receive box holds "
                "%d characters\n",
                framesArrived, double(framesArrived) / seconds, arrivals,
                int(received->document()->characterCount() - 1));
    std::printf("event-loop lateness (probe %d ms, %zu ticks): p50 %.2f ms, p99 %.2f ms, max "
                "%.2f ms (goal p99 <= 30 ms)\n",
                kProbeMs, lateness.size(), bench::percentile(lateness, 50),
                bench::percentile(lateness, 99), bench::percentile(lateness, 100));
    std::printf("resident memory: %.1f MiB at start, %.1f MiB max, %.1f MiB at end\n", rssStart,
                rssMax, rssEnd);
    bench::result("window received, generator at 80,000/s", double(framesArrived) / seconds, 0,
                  "frames/s");
    bench::result("event-loop lateness p99", bench::percentile(lateness, 99), 2, "ms", "<= 30");
    bench::result("event-loop lateness max", bench::percentile(lateness, 100), 2, "ms");
    bench::result("resident memory, max", rssMax, 1, "MiB");
    bench::result("resident memory, end - start", rssEnd - rssStart, 1, "MiB");
    form.link().closeChannels();
    return 0;
}
