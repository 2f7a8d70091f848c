// SPDX-License-Identifier: MIT
// Benchmark: the link test through a simulated pair link (TCP) at 1,000 and 5,000 frames/s, its
// latency beside a bare socket on the destination reading the same frames, and a run at 110% of a
// timed 500K bus, whose loss must be the simulator's queue drops. The simulators run in their own
// thread, as they would in their own processes.
// Usage: bench_link_test [seconds per run]   (default 5)
#include "gateway/link_test.h"
#include "bench_result.h"
#include "protocol/can_bits.h"
#include "sim/fleet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

using namespace talvex;

namespace {

// Gateway 0's address and the address the simulator listens on; main reaches the pair's last
// gateway at the next IPv4 address after this one.
const QHostAddress kFirst(QStringLiteral("127.0.20.1"));

// Two gateways paired over TCP (pair = true), or one gateway on a timed 500K bus.
class SimulatorThread : public QThread {
public:
    explicit SimulatorThread(bool pair) : pair_(pair) {}
    // Set once from run(): 0 if the fleet fails to start, otherwise the data port once the fleet
    // is ready; main blocks on its future.
    std::promise<quint16> port;
    // Copied from gateway 0 only after exec() returns, so read these only after quit() and wait().
    sim::BusStats busStats;
    sim::PairStats pairStats;

protected:
    // Builds the fleet in this thread, so its sockets and timers belong to this thread's event
    // loop, which exec() runs until main calls quit().
    void run() override
    {
        sim::Options options;
        options.listen = kFirst;
        options.recordTraffic = false;
        if (!pair_) {
            options.state.canParameters = "1600000000FFFFFFFF00"; // 500K
            options.busTiming.enabled = true;
        }
        sim::Fleet fleet(pair_ ? 2 : 1, options);
        // Runs only for a pair: each gateway takes its index as its role and the other gateway's
        // address as its remote.
        for (int i = 0; pair_ && i < 2; ++i) {
            sim::GatewayState &s = fleet.gateway(i).state();
            s.pairEnabled = 1;
            s.pairRole = i;
            s.pairRemoteIp = fleet.address(1 - i).toString().toLatin1();
        }
        if (!fleet.start()) {
            port.set_value(0);
            return;
        }
        // Polls every 10 ms until both pair links report up; a lone gateway is ready on the first
        // tick. stop() comes before set_value because a second set_value on the promise would
        // throw std::future_error.
        QTimer up;
        QObject::connect(&up, &QTimer::timeout, &up, [&] {
            if (!pair_ || (fleet.gateway(0).pairStats().up && fleet.gateway(1).pairStats().up)) {
                up.stop();
                port.set_value(fleet.dataPort());
            }
        });
        up.start(10);
        exec();
        // The fleet is still alive here, so its statistics can be copied before it is destroyed
        // when run() returns.
        busStats = fleet.gateway(0).busStats();
        pairStats = fleet.gateway(0).pairStats();
    }

private:
    bool pair_;
};

// Takes the values by copy so nth_element may reorder them. For an even count it returns the upper
// middle value: {4, 1, 3, 2} gives index 2, which is 3. An empty set gives 0.
std::int64_t median(std::vector<std::int64_t> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2),
                     values.end());
    return values[values.size() / 2];
}

// One run's outcome: the link test's own report, and the median latency of the same frames read on
// the bare socket (µs).
struct Run {
    gateway::LinkTestReport report;
    std::int64_t bareP50Us = 0;
};

// One link test from gateway 0 to the last one, with a bare socket on the destination beside it.
std::optional<Run> linkTest(quint16 port, const QHostAddress &destination, double rate,
                            double seconds)
{
    gateway::FrameChannel source, receiver;
    QTcpSocket bare;
    // Counts the opened and connected signals; all three connections must report within 5 s, or
    // the run returns nothing.
    int open = 0;
    for (gateway::FrameChannel *channel : {&source, &receiver})
        QObject::connect(channel, &gateway::FrameChannel::opened, channel, [&] { ++open; });
    QObject::connect(&bare, &QTcpSocket::connected, &bare, [&] { ++open; });
    source.open(kFirst.toString(), port, 5000);
    receiver.open(destination.toString(), port, 5000);
    bare.connectToHost(destination, port);
    QElapsedTimer wait;
    wait.start();
    while (open < 3 && wait.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (open < 3)
        return std::nullopt;
    QThread::msleep(200); // the simulator has registered every client

    gateway::LinkTestSettings settings;
    settings.rate = rate;
    // The frame count follows from the rate and the duration: 1,000 frames/s for 5 s gives 5,000
    // frames.
    settings.count = std::uint64_t(rate * seconds);
    settings.bitRate = 500000;
    gateway::LinkTestRun run(
        settings, [&](const protocol::CanFrame &frame) { return source.send(frame); },
        [&] { return source.pendingOutput(); });
    // Frames arriving on the receiver go to the run, which times them for the report's latency.
    QObject::connect(&receiver, &gateway::FrameChannel::framesArrived, &run,
                     &gateway::LinkTestRun::takeFrames);
    // The bare socket: the same frames, their sequence number read from the line's last 8 digits.
    std::vector<std::int64_t> bareLatencies;
    QByteArray pending;
    QObject::connect(&bare, &QTcpSocket::readyRead, &bare, [&] {
        // Takes the time before reading, so every line in this chunk shares the same arrival time.
        const std::int64_t now = gateway::hostTimeUs();
        pending += bare.readAll();
        qsizetype end;
        // Splits at each carriage return; a partial line stays in pending until the next read
        // completes it.
        while ((end = pending.indexOf('\r')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            bool ok = false;
            const std::uint32_t seq = line.right(8).toUInt(&ok, 16);
            const auto &sent = run.statistics();
            // Only well-formed lines of exactly 21 characters, whose sequence number the run has a
            // send time for, yield a latency.
            if (const auto sentAt = ok && line.size() == 21 ? sent.sendTimeUs(seq) : std::nullopt)
                bareLatencies.push_back(now - *sentAt);
        }
    });
    QEventLoop loop;
    // Blocks here until the run signals that it has finished.
    QObject::connect(&run, &gateway::LinkTestRun::finishedRun, &loop, &QEventLoop::quit);
    run.start();
    loop.exec();
    return Run{run.report(), median(bareLatencies)};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Values below 1 are raised to 1; atof gives 0 for a non-numeric argument, so "abc" also runs
    // for 1 s.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
    int status = 0;

    {
        SimulatorThread pair(true);
        auto port = pair.port.get_future();
        pair.start();
        // Blocks until the simulator thread sets the promise.
        const quint16 dataPort = port.get();
        if (dataPort == 0) {
            std::fprintf(stderr, "the simulated pair did not start\n");
            return 1;
        }
        for (const double rate : {1000.0, 5000.0}) {
            const auto run =
                linkTest(dataPort, QHostAddress(kFirst.toIPv4Address() + 1), rate, seconds);
            if (!run) {
                std::fprintf(stderr, "cannot open the data channels\n");
                status = 1;
                continue;
            }
            const gateway::LinkTestReport &r = run->report;
            const std::string at = " (pair, " + std::to_string(int(rate)) + " frames/s)";
            std::printf("%s", qPrintable(gateway::linkTestSummaryLine(r) + QLatin1Char('\n')));
            // A report without latency figures counts as 0 ms.
            const double p50 = r.latency ? double(r.latency->p50Us) / 1000 : 0;
            const double bare = double(run->bareP50Us) / 1000;
            bench::result("link test lost" + at, double(r.lost), 0, "frames", "0");
            bench::result("link test latency p50" + at, p50, 3, "ms");
            bench::result("bare socket latency p50" + at, bare, 3, "ms");
            bench::result("link test adds at p50" + at, p50 - bare, 3, "ms", "<= 0.2");
            // The run fails if any frame was lost or the link test adds more than 0.2 ms over the
            // bare socket at p50.
            if (r.lost != 0 || p50 - bare > 0.2)
                status = 1;
        }
        // quit() ends the thread's exec(); wait() lets run() copy its statistics before they are
        // read or the thread object is destroyed.
        pair.quit();
        pair.wait();
    }

    {
        SimulatorThread timed(false);
        auto port = timed.port.get_future();
        timed.start();
        const quint16 dataPort = port.get();
        gateway::LinkTestSettings settings;
        // 110% of the most frames the bus could carry were none of them stuffed.
        const unsigned bits = protocol::frameBits(gateway::linkTestFrame(settings, 0, 0)).unstuffed;
        // At 500,000 bit/s, a frame of 111 unstuffed bits gives 1.1 × 500000 / 111 ≈ 4,955
        // frames/s, more than the bus can carry.
        const double rate = 1.1 * 500000.0 / bits;
        const auto run = linkTest(dataPort, kFirst, rate, seconds);
        // The thread is stopped before busStats is read, since it is filled only after exec()
        // returns.
        timed.quit();
        timed.wait();
        if (!run) {
            std::fprintf(stderr, "cannot open the data channels\n");
            return 1;
        }
        const gateway::LinkTestReport &r = run->report;
        std::printf("%s", qPrintable(gateway::linkTestSummaryLine(r) + QLatin1Char('\n')));
        // Average bits per carried frame; zero frames gives 0 and so avoids dividing by zero.
        const double carriedBits =
            timed.busStats.framesCarried == 0
                ? 0
                : double(timed.busStats.bitsCarried) / double(timed.busStats.framesCarried);
        // Load = receive rate × bits per frame / bit rate × 100; for example 4,500 frames/s × 111
        // bits / 500,000 = 99.9 %.
        const double computed = r.receiveRate.value_or(0) * carriedBits / 500000 * 100;
        const double shown = r.busLoadPercent.value_or(0);
        bench::result("timed 500K bus at 110%: link test lost", double(r.lost), 0, "frames");
        bench::result("timed 500K bus at 110%: queue drops", double(timed.busStats.framesDropped),
                      0, "frames", "= lost");
        bench::result("timed 500K bus at 110%: load shown", shown, 1, "%");
        bench::result("timed 500K bus at 110%: load from the frames carried", computed, 1, "%");
        bench::result("timed 500K bus at 110%: load difference", std::abs(shown - computed), 2,
                      "points", "<= 1");
        // Passes only if every lost frame is a bus queue drop and the shown load is within one
        // point of the computed load.
        if (r.lost != timed.busStats.framesDropped || std::abs(shown - computed) > 1)
            status = 1;
    }
    return status;
}
