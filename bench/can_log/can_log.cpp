// SPDX-License-Identifier: MIT
// Benchmark: a CAN log at the receive-flood rate. The simulator's generator sends 80,000 frames/s
// with the gateway's time stamps on while the window logs for 10 s, once as a candump log and
// once as ASC; every frame the simulator sent over that time must be in the file, in order (a
// second client of the simulator witnesses what was sent). Also how late the window's event loop
// ran meanwhile and what the log cost its thread.
#include "bench_result.h"
#include "can_tools_common/bench_support.h"
#include "can_tools_common/frame_lists.h"
#include "can_tools_common/traffic_cost.h"
#include "gateway/can_log_recorder.h"
#include "ui/tools/can_log_controls.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace talvex;

namespace {

// The frames of the cost measurement: ten seconds of the flood.
constexpr int kCostFrames = bench::kFloodFramesPerSecond * bench::kFloodMs / 1000;

} // namespace

int main(int argc, char **argv)
{
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);

    sim::Options options = bench::simulatorOptions(bench::kFloodFramesPerSecond);
    options.state.canParameters[19] = '1'; // time stamps on
    bench::SimulatorThread simulator(std::move(options));
    bench::FrameProbe witness(simulator, simulator.ports().canData, true);
    bench::WindowUnderTest window(simulator.ports());
    if (!window.connect())
        return 1;
    ui::CanLogControls &logs = *window.form.findChild<ui::CanLogControls *>();
    const QTemporaryDir dir;

    std::printf("CAN log: generator %d frames/s with time stamps, %d s per log, \"Test\" showing\n",
                bench::kFloodFramesPerSecond, bench::kFloodMs / 1000);
    bool complete = true;
    for (const char *name : {"flood.log", "flood.asc"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const std::string format = QFileInfo(path).suffix() == u"log" ? "candump" : "ASC";
        // The window catches up with what piled up while the last log was read back, and the
        // witness starts a little before the log so that it holds the log's first frames.
        bench::runFor(1000);
        witness.clear();
        bench::runFor(200);
        bench::LoopLateness lateness;
        QElapsedTimer clock;
        lateness.start();
        clock.start();
        if (!logs.startLog(path)) {
            std::fprintf(stderr, "cannot log: %s\n",
                         qPrintable(window.notifier.messages.join(u' ')));
            return 1;
        }
        bench::runFor(bench::kFloodMs);
        logs.stopLog();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        lateness.stop();
        // What was on its way to the window when the log stopped reaches the witness too.
        bench::runFor(200);

        const std::vector<protocol::CanFrame> logged =
            bench::framesOfLog(path, protocol::Direction::Rx);
        const std::vector<protocol::CanFrame> sent = bench::framesOfText(witness.text());
        const bench::LogComparison comparison = bench::compareWithWitness(logged, sent);
        const double mib = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
        std::printf("%s: %zu frames in %.1f MiB (%.0f frames/s); the witness received %zu; the log "
                    "lacks %zu of those sent while it ran and holds %zu never sent%s\n",
                    format.c_str(), logged.size(), mib, double(logged.size()) / seconds,
                    sent.size(), comparison.missing, comparison.foreign,
                    comparison.aligned ? "" : " (NOT ALIGNED: the log's start is not among them)");
        complete =
            complete && comparison.aligned && comparison.missing == 0 && comparison.foreign == 0;
        bench::result(format + " log: frames logged", double(logged.size()) / seconds, 0,
                      "frames/s");
        bench::resultText(format + " log: frames sent but not in the file",
                          comparison.aligned
                              ? std::to_string(comparison.missing + comparison.foreign)
                              : "not aligned",
                          "frames", "0");
        bench::result(format + " log: file size", mib, 1, "MiB");
        // The witness's copy of the traffic lives in this process: memory says nothing here.
        lateness.report(format + " log: ", false);

        // The same traffic logged again, away from the flood: the log's own cost.
        gateway::CanLogRecorder recorder;
        recorder.start(dir.filePath(QStringLiteral("cost.") + QFileInfo(path).suffix()),
                       gateway::CanTraffic::nowUs());
        const double cost = bench::microsecondsPerFrame(
            window.form.link(), bench::floodText(kCostFrames, true), [&](gateway::CanTraffic &t) {
                QObject::connect(&t, &gateway::CanTraffic::frames, &recorder,
                                 &gateway::CanLogRecorder::append);
            });
        recorder.stop();
        bench::reportCost(format + " log", cost, bench::kFloodFramesPerSecond);
    }
    window.form.link().closeChannels();
    return complete ? 0 : 1;
}
