// Benchmark: the simulator's generator at 80,000 frames/s for 10 s while "Test" is showing; the
// main window's event-loop lateness (a probe timer) and this process's resident memory.
#include "bench_result.h"
#include "can_tools_common/bench_support.h"

#include <QApplication>
#include <QPlainTextEdit>

using namespace talvex;

namespace {

constexpr int kProbeMs = 5;

} // namespace

int main(int argc, char **argv)
{
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);

    bench::SimulatorThread simulator(bench::simulatorOptions(bench::kFloodFramesPerSecond));

    bench::WindowUnderTest window(simulator.ports());
    if (!window.connect())
        return 1;
    ui::MainForm &form = window.form;
    const auto *received = bench::control<QPlainTextEdit>(form, "ReceiveCANMsg");

    qint64 framesArrived = 0;
    qint64 arrivals = 0;
    QObject::connect(&form.link(), &link::GatewayLink::canDataArrived, &form,
                     [&](const QByteArray &bytes) {
                         ++arrivals;
                         framesArrived += bytes.count('\r');
                     });

    QElapsedTimer clock;
    clock.start();
    bench::LoopLateness lateness(kProbeMs);
    lateness.start();
    bench::runFor(bench::kFloodMs);
    lateness.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    std::printf("Receive flood: generator %d frames/s for %.1f s, \"Test\" showing\n",
                bench::kFloodFramesPerSecond, seconds);
    std::printf("window received %lld frames (%.0f frames/s) in %lld arrivals; receive box holds "
                "%d characters\n",
                framesArrived, double(framesArrived) / seconds, arrivals,
                int(received->document()->characterCount() - 1));
    bench::result("window received, generator at 80,000/s", double(framesArrived) / seconds, 0,
                  "frames/s");
    lateness.report();
    form.link().closeChannels();
    return 0;
}
