// SPDX-License-Identifier: MIT
// Benchmark: the CAN trace window open while the simulator's generator sends 80,000 frames/s for
// 10 s: how late the window's event loop ran (goal p99 <= 30 ms), what the trace cost its thread,
// the memory (bounded whatever the rate) and whether the trace counted every frame received.
#include "bench_result.h"
#include "can_tools_common/bench_support.h"
#include "can_tools_common/traffic_cost.h"
#include "gateway/can_trace_model.h"
#include "ui/tools/can_log_controls.h"
#include "ui/tools/can_trace_window.h"

#include <QApplication>

using namespace talvex;

int main(int argc, char **argv)
{
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);

    bench::SimulatorThread simulator(bench::simulatorOptions(bench::kFloodFramesPerSecond));
    bench::WindowUnderTest window(simulator.ports());
    if (!window.connect())
        return 1;
    ui::CanLogControls &logs = *window.form.findChild<ui::CanLogControls *>();

    qint64 framesArrived = 0;
    QObject::connect(&window.form.link(), &link::GatewayLink::canDataArrived, &window.form,
                     [&](const QByteArray &bytes) { framesArrived += bytes.count('\r'); });
    bench::LoopLateness lateness;
    QElapsedTimer clock;
    lateness.start();
    clock.start();
    window.form.ui().CanTrace->trigger();
    ui::CanTraceWindow *trace = logs.traceWindow();
    bench::runFor(bench::kFloodMs);
    lateness.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const gateway::CanTraceModel &model = trace->model();

    std::printf("CAN trace: generator %d frames/s for %.1f s, trace window open, \"Test\" "
                "showing\n",
                bench::kFloodFramesPerSecond, seconds);
    std::printf("window received %lld frames (%.0f frames/s); the trace counted %lld frames of "
                "%d identifiers in %d rows\n",
                framesArrived, double(framesArrived) / seconds, model.frameCount(),
                model.identifierCount(), model.rowCount());
    bench::result("window received, generator at 80,000/s", double(framesArrived) / seconds, 0,
                  "frames/s");
    bench::result("frames received but not traced", double(framesArrived - model.frameCount()), 0,
                  "frames", "0");
    bench::result("trace rows (standard identifiers)", model.rowCount(), 0, "rows", "<= 2048");
    lateness.report();
    window.form.link().closeChannels();

    // The same traffic traced again, away from the flood: the trace's own cost.
    gateway::CanTraceModel costModel;
    const double cost =
        bench::microsecondsPerFrame(window.form.link(), bench::floodText(int(framesArrived), false),
                                    [&](gateway::CanTraffic &t) {
                                        QObject::connect(&t, &gateway::CanTraffic::frames,
                                                         &costModel, &gateway::CanTraceModel::take);
                                    });
    bench::reportCost("trace", cost, bench::kFloodFramesPerSecond);
    return 0;
}
