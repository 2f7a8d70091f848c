// SPDX-License-Identifier: MIT
// Benchmark: the receive path, in two cases.
// - Off screen: the simulator's generator at 80,000 frames/s for 10 s while "Test" is showing;
//   the main window's event-loop lateness (a probe timer), its thread's CPU, the frames the
//   simulator had to drop because the window did not read in time, and this process's resident
//   memory.
// - The same with a CAN database of every identifier loaded and the trace open, showing every
//   identifier's signals.
// - On a real display (an Xvfb of its own): the simulator program's generator at 5,000 frames/s,
//   a busy bus arriving a few frames at a time; the window (this program again, as a child on
//   that display) for 10 s with the receive box showing and 10 s with it disabled: the window
//   process's CPU, all its threads, and the X server's beside it. Skipped without Xvfb.
#include "bench_program.h"
#include "bench_result.h"
#include "can_tools_common/bench_support.h"
#include "tree_paths.h"

#include "ui/tools/can_database_controls.h"
#include "ui/tools/can_log_controls.h"
#include "ui/tools/can_trace_window.h"
#include "ui/tools/ui_CanTrace.h"

#include <QApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <unistd.h>

using namespace talvex;

namespace {

constexpr int kProbeMs = 5;
constexpr int kDisplayFramesPerSecond = 5'000;
constexpr int kDisplayMs = 10'000;
// The window settles (mapped, first paints done, status read) before the measuring starts.
constexpr int kDisplaySettleMs = 1'000;
const char kXvfb[] = "/usr/bin/Xvfb";
const char kDisplayCase[] = "--display-case";

qint64 processCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A database with a message of eight signals, Intel and Motorola mixed, for every standard
// identifier, as the generator's random frames use them all.
QByteArray everyIdentifierDbc()
{
    QByteArray text = "VERSION \"\"\nBU_: ECU\n";
    for (int id = 0; id <= 0x7FF; ++id) {
        text += "BO_ " + QByteArray::number(id) + " Message" + QByteArray::number(id) +
                ": 8 ECU\n"
                " SG_ A : 0|8@1+ (1,0) [0|255] \"\" ECU\n"
                " SG_ B : 15|8@0- (0.5,-10) [-74|53.5] \"V\" ECU\n"
                " SG_ C : 16|12@1+ (0.1,0) [0|409.5] \"km/h\" ECU\n"
                " SG_ D : 31|4@0+ (1,0) [0|15] \"\" ECU\n"
                " SG_ E : 32|10@1- (1,0) [-512|511] \"\" ECU\n"
                " SG_ F : 47|6@0+ (2,0) [0|126] \"%\" ECU\n"
                " SG_ G : 48|7@1+ (1,-40) [-40|87] \"degC\" ECU\n"
                " SG_ H : 63|1@0+ (1,0) [0|1] \"\" ECU\n";
        text += "VAL_ " + QByteArray::number(id) + " H 0 \"Off\" 1 \"On\" ;\n";
    }
    return text;
}

// withDatabase: a CAN database of every identifier loaded, and the trace open with every row
// selected, so that it shows every identifier's signals.
int floodOffscreen(bool withDatabase)
{
    bench::SimulatorThread simulator(bench::simulatorOptions(bench::kFloodFramesPerSecond));

    bench::WindowUnderTest window(simulator.ports());
    if (!window.connect())
        return 1;
    ui::MainForm &form = window.form;
    QTemporaryDir dbcDir;
    if (withDatabase) {
        QFile dbc(dbcDir.filePath(QStringLiteral("every.dbc")));
        const QByteArray text = everyIdentifierDbc();
        if (!dbc.open(QIODevice::WriteOnly) || dbc.write(text) != text.size())
            bench::die("cannot write the CAN database");
        dbc.close();
        if (!form.canDatabase().open(dbc.fileName()))
            bench::die("the CAN database did not load");
        auto *logs = form.findChild<ui::CanLogControls *>();
        logs->showTrace();
        // The trace's first refreshes make its rows; then all of them are chosen.
        bench::runFor(1'000);
        logs->traceWindow()->ui().Table->selectAll();
    }
    const std::string prefix = withDatabase ? "CAN database, trace showing signals: " : "";
    const auto *received = bench::control<QPlainTextEdit>(form, "ReceiveCANMsg");

    qint64 framesArrived = 0;
    qint64 arrivals = 0;
    const QMetaObject::Connection counting = QObject::connect(
        &form.link(), &link::GatewayLink::canDataArrived, &form, [&](const QByteArray &bytes) {
            ++arrivals;
            framesArrived += bytes.count('\r');
        });

    qint64 droppedBefore = 0;
    simulator.runThere([&] { droppedBefore = simulator.simulator().framesDropped(); });
    QElapsedTimer clock;
    clock.start();
    bench::LoopLateness lateness(kProbeMs);
    lateness.start();
    bench::runFor(bench::kFloodMs);
    lateness.stop();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    qint64 dropped = 0;
    simulator.runThere([&] { dropped = simulator.simulator().framesDropped() - droppedBefore; });
    QObject::disconnect(counting);

    std::printf("Receive flood: generator %d frames/s for %.1f s, \"Test\" showing%s\n",
                bench::kFloodFramesPerSecond, seconds,
                withDatabase ? ", a CAN database of every identifier, the trace showing every "
                               "identifier's signals"
                             : "");
    std::printf("window received %lld frames (%.0f frames/s) in %lld arrivals; receive box holds "
                "%d characters; the simulator dropped %lld frames the window did not read in "
                "time (goal 0)\n",
                framesArrived, double(framesArrived) / seconds, arrivals,
                int(received->document()->characterCount() - 1), dropped);
    bench::result(prefix + "window received, generator at 80,000/s",
                  double(framesArrived) / seconds, 0, "frames/s");
    bench::result(prefix + "frames lost (the window did not read in time)", double(dropped), 0,
                  "frames", "0");
    lateness.report(prefix, !withDatabase, withDatabase ? "<= 25" : "<= 20");
    form.link().closeChannels();
    return 0;
}

// The child on the display: the window connected to the simulator program at ports, "Test"
// showing; kDisplayMs with the receive box showing, then as long with it disabled.
int displayCaseWindow(const QStringList &arguments)
{
    if (arguments.size() != 3)
        bench::die("usage: --display-case DATA_PORT CONFIG_PORT XVFB_PID");
    const link::Ports ports{quint16(arguments.at(0).toUInt()), quint16(arguments.at(1).toUInt())};
    const qint64 xvfb = arguments.at(2).toLongLong();

    bench::WindowUnderTest window(ports);
    if (!window.connect())
        return 1;
    ui::MainForm &form = window.form;
    qint64 framesArrived = 0;
    QObject::connect(&form.link(), &link::GatewayLink::canDataArrived, &form,
                     [&](const QByteArray &bytes) { framesArrived += bytes.count('\r'); });
    bench::runFor(kDisplaySettleMs);

    struct Share {
        double window, server, framesPerSecond;
    };
    const auto measure = [&] {
        const qint64 cpu = processCpuNs(), serverCpu = bench::otherProcessCpuNs(xvfb);
        const qint64 frames = framesArrived;
        QElapsedTimer clock;
        clock.start();
        bench::runFor(kDisplayMs);
        const double ns = double(clock.nsecsElapsed());
        return Share{100.0 * double(processCpuNs() - cpu) / ns,
                     100.0 * double(bench::otherProcessCpuNs(xvfb) - serverCpu) / ns,
                     double(framesArrived - frames) * 1e9 / ns};
    };
    const Share showing = measure();
    bench::control<QPushButton>(form, "EnableReceive")->click();
    const Share disabled = measure();

    std::printf("On Xvfb: generator %d frames/s, \"Test\" showing, %d s each: window process "
                "%.1f %% of a core with the receive box showing (goal <= 5), %.1f %% with it "
                "disabled; X server %.1f %% and %.1f %%; window received %.0f and %.0f frames/s\n",
                kDisplayFramesPerSecond, kDisplayMs / 1000, showing.window, disabled.window,
                showing.server, disabled.server, showing.framesPerSecond, disabled.framesPerSecond);
    bench::result("Xvfb, 5,000/s: window received", showing.framesPerSecond, 0, "frames/s");
    bench::result("Xvfb, 5,000/s: window process CPU, receive box showing", showing.window, 1,
                  "% of a core", "<= 5");
    bench::result("Xvfb, 5,000/s: window process CPU, receive box disabled", disabled.window, 1,
                  "% of a core");
    bench::result("Xvfb, 5,000/s: X server CPU, receive box showing", showing.server, 1,
                  "% of a core");
    bench::result("Xvfb, 5,000/s: X server CPU, receive box disabled", disabled.server, 1,
                  "% of a core");
    form.link().closeChannels();
    return 0;
}

// Starts Xvfb and the simulator program, and this program as the window on that display.
int displayCase()
{
    if (!QFileInfo(QString::fromLatin1(kXvfb)).isExecutable()) {
        std::printf("On Xvfb: skipped, %s is not installed (scripts/bootstrap installs it)\n",
                    kXvfb);
        return 0;
    }
    // -displayfd: Xvfb takes the first free display and says which.
    bench::Program xvfb(QString::fromLatin1(kXvfb),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"),
                         QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
    const QString display = xvfb.waitFor(QStringLiteral("^(\\d+)\\n"));
    bench::Program sim(talvex::tree::program(TALVEX_SIM_PROGRAM),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1"),
                        QStringLiteral("--config-port"), QStringLiteral("0"),
                        QStringLiteral("--data-port"), QStringLiteral("0"),
                        QStringLiteral("--generate"), QString::number(kDisplayFramesPerSecond),
                        QStringLiteral("--quiet")});
    const QString configPort = sim.waitFor(QStringLiteral("configuration port (\\d+)"));
    const QString dataPort = sim.waitFor(QStringLiteral("data port (\\d+)"));

    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), u':' + display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(QCoreApplication::applicationFilePath(),
                 {QString::fromLatin1(kDisplayCase), dataPort, configPort,
                  QString::number(xvfb.process.processId())});
    const int limitMs = kDisplaySettleMs + 2 * kDisplayMs + 60'000;
    if (!window.waitForFinished(limitMs) || window.exitStatus() != QProcess::NormalExit ||
        window.exitCode() != 0)
        bench::die("the window on Xvfb failed");
    std::fputs(window.readAllStandardOutput().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::string(argv[1]) == kDisplayCase) {
        QApplication app(argc, argv);
        return displayCaseWindow(app.arguments().mid(2));
    }
    bench::drawOffscreenUnlessTold();
    QApplication app(argc, argv);
    if (const int exit = floodOffscreen(false); exit != 0)
        return exit;
    if (const int exit = floodOffscreen(true); exit != 0)
        return exit;
    return displayCase();
}
