// SPDX-License-Identifier: MIT
// Benchmark: logs written by python-can (candump and ASC) replayed through the window's replay
// window, each frame's arrival at a client of the simulator against its logged time.
// Usage: bench_can_replay [runs per log]   (default 5)
#include "bench_program.h"
#include "bench_result.h"
#include "tree_paths.h"
#include "can_tools_common/bench_support.h"
#include "gateway/can_log_replayer.h"
#include "ui/tools/can_log_controls.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/ui_CanReplay.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace talvex;

namespace {

// What python-can reads back from the log it wrote: each frame's text and its time after the
// first.
struct Logged {
    QList<QByteArray> frames;
    QList<double> ms;
};

Logged writeLog(const QString &path)
{
    const bench::Run run = bench::runToEnd(QStringLiteral("/usr/bin/python3"),
                                           {talvex::tree::sourceFile(TALVEX_PYTHON_CAN_LOG), path}, 60'000);
    Logged logged;
    for (const QByteArray &line : run.out.split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 3) {
            logged.ms << words[0].toDouble() * 1000.0;
            logged.frames << words[2];
        }
    }
    return logged;
}

// One replay as a user starts it; the largest deviation of a frame's arrival (after the
// first's) from its logged time, in ms, or a negative value when the frames differ.
double replayOnce(ui::CanLogControls &logs, const QString &path, const Logged &logged,
                  bench::FrameProbe &probe)
{
    if (!logs.replayLog(path))
        return -1;
    ui::CanReplayWindow *window = logs.replayWindow();
    window->ui().Which->setCurrentIndex(0); // Tx and Rx
    if (!QTest::qWaitForWindowExposed(window))
        return -1;
    bench::runFor(100);
    probe.clear();
    QSignalSpy finished(&window->replayer(), &gateway::CanLogReplayer::finished);
    window->ui().Start->click();
    const bool complete = finished.wait(10'000) && finished.at(0).at(0).toBool();
    bench::runFor(50);
    window->close();
    QList<QByteArray> frames = probe.text().split('\r');
    frames.removeAll(QByteArray());
    const std::vector<qint64> arrivals = probe.arrivals();
    if (!complete || frames != logged.frames || arrivals.size() != std::size_t(frames.size()))
        return -1;
    double worst = 0;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const double ms = double(arrivals[i] - arrivals[0]) / 1e6;
        worst = std::max(worst, std::abs(ms - logged.ms[qsizetype(i)]));
    }
    return worst;
}

} // namespace

int main(int argc, char **argv)
{
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!bench::pythonCanPresent()) {
        std::printf("CAN replay: skipped, /usr/bin/python3 has no python-can (python3-can)\n");
        bench::resultText("python-can logs replayed", "skipped (no python3-can)", "");
        return 0;
    }

    bench::SimulatorThread simulator(bench::simulatorOptions());
    bench::FrameProbe probe(simulator, simulator.ports().canData, true);
    bench::WindowUnderTest window(simulator.ports());
    if (!window.connect())
        return 1;
    ui::CanLogControls &logs = *window.form.findChild<ui::CanLogControls *>();
    const QTemporaryDir dir;
    int status = 0;
    for (const char *name : {"python-can.log", "python-can.asc"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        const Logged logged = writeLog(path);
        std::vector<double> worst;
        for (int i = 0; i < runs; ++i) {
            const double ms = replayOnce(logs, path, logged, probe);
            if (ms < 0) {
                std::fprintf(stderr, "%s: the replay did not deliver every frame in order\n", name);
                return 1;
            }
            worst.push_back(ms);
        }
        const std::string what = std::string("python-can ") +
                                 (QString::fromLatin1(name).endsWith(u"log") ? "candump" : "ASC") +
                                 " log, " + std::to_string(logged.frames.size()) + " frames";
        const double median = bench::percentile(worst, 50);
        std::printf("%s: largest deviation per run, median %.3f ms, worst %.3f ms (%d runs)\n",
                    what.c_str(), median, *std::max_element(worst.begin(), worst.end()), runs);
        bench::result(what + ": largest deviation from the logged time, median run", median, 3,
                      "ms", "<= 2");
        bench::result(what + ": largest deviation from the logged time, worst run",
                      *std::max_element(worst.begin(), worst.end()), 3, "ms");
        if (median > 2.0)
            status = 1;
    }
    return status;
}
