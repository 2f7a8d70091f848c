// SPDX-License-Identifier: MIT
// A Qt program reading through the talvex CAN bus plugin while the simulator's generator runs
// at 80,000 frames/s: what it received, what the simulator dropped because it did not read in
// time, and the CPU its thread spent per frame; then talvex-ctl bridge forwarding the same flood
// to a socketcand client, and the CPU the bridge program spent per frame.
//
// The simulator runs on a thread of its own in this process; the plugin is loaded by QCanBus
// from the build's plugin folder, as QT_PLUGIN_PATH would find it.
#include "bench_program.h"
#include "bench_result.h"
#include "can_tools_common/simulator_thread.h"
#include "protocol/socketcand.h"
#include "tree_paths.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace talvex;

namespace {

using bench::die;

// The generator settles, and the client with it, before the measuring starts.
constexpr int kSettleMs = 1'000;

// Reads the CPU time spent by the calling thread only, joining seconds and nanoseconds. Here that
// is the main thread, where the device's signals are delivered and counted.
qint64 threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Runs this thread's events for ms milliseconds. The plugin's signals and the counting happen
// inside this loop.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks the simulator on its own thread for its running total of dropped frames, blocking until the
// answer is in. Callers subtract a value taken earlier, so only the drops within the measured
// window are counted.
qint64 framesDropped(bench::SimulatorThread &simulator)
{
    qint64 dropped = 0;
    simulator.runThere([&] { dropped = simulator.simulator().framesDropped(); });
    return dropped;
}

struct Figures {
    double framesPerSecond = 0;
    qint64 lost = 0;
    double cpuNsPerFrame = 0;
    double coreShare = 0; // of one core
};

// Opens a device through the plugin key "talvex", aimed at the simulator's data port. It counts
// frames on each framesReceived, lets the flood settle, then measures kFloodMs of reading.
Figures readThroughPlugin(bench::SimulatorThread &simulator)
{
    QString error;
    std::unique_ptr<QCanBusDevice> device(QCanBus::instance()->createDevice(
        QStringLiteral("talvex"), QStringLiteral("127.0.0.1:%1").arg(simulator.ports().canData),
        &error));
    if (!device)
        die("no talvex CAN bus device: " + error.toStdString());
    qint64 received = 0;
    QObject::connect(device.get(), &QCanBusDevice::framesReceived, device.get(),
                     [&] { received += device->readAllFrames().size(); });
    if (!device->connectDevice())
        die("cannot connect: " + device->errorString().toStdString());
    runFor(kSettleMs);

    const qint64 droppedBefore = framesDropped(simulator);
    // The count restarts after the settle pause, so frames read while settling do not inflate the
    // rate.
    received = 0;
    const qint64 cpuBefore = threadCpuNs();
    QElapsedTimer clock;
    clock.start();
    runFor(bench::kFloodMs);
    const double ns = double(clock.nsecsElapsed());
    const qint64 frames = received;
    const qint64 cpu = threadCpuNs() - cpuBefore;
    const qint64 dropped = framesDropped(simulator) - droppedBefore;
    device->disconnectDevice();
    if (frames == 0)
        die("nothing received through the plugin");
    // For example, 800,000 frames in 1e10 ns gives 80,000 frames/s. With 2e9 ns of CPU, that is
    // 2,500 ns per frame and a share of 0.2.
    return {double(frames) * 1e9 / ns, dropped, double(cpu) / double(frames), double(cpu) / ns};
}

// A socketcand client of the bridge on a thread of its own, counting the frames it reads.
class SocketcandClient {
public:
    // Runs the handshake in order: wait for the greeting, open talvex0, then switch to raw mode,
    // each step acknowledged. Any failure ends the program. The reading thread starts only
    // afterwards, so it never sees handshake bytes.
    explicit SocketcandClient(quint16 port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 ||
            connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            die("cannot connect to the bridge");
        expect(protocol::kSocketcandHi);
        say("< open talvex0 >");
        expect(protocol::kSocketcandOk);
        say("< rawmode >");
        expect(protocol::kSocketcandOk);
        thread_ = std::thread([this] { run(); });
    }
    // shutdown makes the thread's blocked recv return, so run() ends and join completes. The
    // descriptor is closed only after join, so the thread never reads from a closed socket.
    ~SocketcandClient()
    {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    qint64 received() const { return received_.load(); }

private:
    void say(std::string_view text)
    {
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != ssize_t(text.size()))
            die("cannot write to the bridge");
    }
    // Reads one byte at a time until the received text ends with wanted, skipping anything before
    // it. Reading byte by byte takes nothing beyond the reply that the reading thread will later
    // need.
    void expect(std::string_view wanted)
    {
        std::string got;
        char c;
        while (got.size() < wanted.size() ||
               got.compare(got.size() - wanted.size(), wanted.size(), wanted) != 0) {
            if (recv(fd_, &c, 1, 0) != 1)
                die("the bridge ended the handshake; wanted " + std::string(wanted));
            got += c;
        }
    }
    // Feeds each received chunk to one reader, which is kept across chunks, and adds the number of
    // elements it yields. The loop ends when recv returns 0 (the socket was shut down or closed)
    // or an error. received_ is atomic because the main thread reads it while this runs.
    void run()
    {
        std::vector<char> buffer(1 << 16);
        std::vector<protocol::SocketcandReader::Element> elements;
        protocol::SocketcandReader reader;
        while (true) {
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            elements.clear();
            reader.feed(std::string_view(buffer.data(), std::size_t(n)), elements);
            received_ += qint64(elements.size());
        }
    }

    int fd_ = -1;
    std::atomic<qint64> received_{0};
    std::thread thread_;
};

// Starts the bridge program against the same simulator and connects a socketcand client. After
// settling, it measures the frames forwarded and the bridge process's own CPU time, read by its
// pid.
Figures forwardThroughBridge(bench::SimulatorThread &simulator)
{
    bench::Program bridge(talvex::tree::program(TALVEX_CTL_PROGRAM),
                          {QStringLiteral("bridge"), QStringLiteral("127.0.0.1"),
                           QStringLiteral("--data-port"),
                           QString::number(simulator.ports().canData),
                           QStringLiteral("--socketcand"), QStringLiteral("0")});
    // "--socketcand 0" lets the bridge pick a port, and the pattern captures the port it
    // announces.
    const quint16 port = quint16(
        bridge.waitFor(QStringLiteral("socketcand listening on 127\\.0\\.0\\.1:(\\d+)")).toUInt());
    SocketcandClient client(port);
    runFor(kSettleMs);
    const qint64 pid = bridge.process.processId();
    const qint64 droppedBefore = framesDropped(simulator);
    // The client has been counting since the handshake, so the figure is the difference across the
    // window.
    const qint64 before = client.received();
    const qint64 cpuBefore = bench::otherProcessCpuNs(pid);
    QElapsedTimer clock;
    clock.start();
    runFor(bench::kFloodMs);
    const double ns = double(clock.nsecsElapsed());
    const qint64 frames = client.received() - before;
    const qint64 cpu = bench::otherProcessCpuNs(pid) - cpuBefore;
    const qint64 dropped = framesDropped(simulator) - droppedBefore;
    if (frames == 0)
        die("nothing came through the bridge");
    return {double(frames) * 1e9 / ns, dropped, double(cpu) / double(frames), double(cpu) / ns};
}

} // namespace

// The plugin folder is added before any device is created, so QCanBus loads the plugin from the
// build. One simulator, flooding throughout, serves both measurements.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::addLibraryPath(talvex::tree::buildFolder() + QStringLiteral("/plugins"));
    bench::SimulatorThread simulator(bench::simulatorOptions(bench::kFloodFramesPerSecond));

    const Figures plugin = readThroughPlugin(simulator);
    std::printf("Through the plugin, generator at %d frames/s for %d s: %.0f frames/s received, "
                "%lld dropped by the simulator, %.2f us of the reading thread per frame (%.1f%% "
                "of a core)\n",
                bench::kFloodFramesPerSecond, bench::kFloodMs / 1000, plugin.framesPerSecond,
                static_cast<long long>(plugin.lost), plugin.cpuNsPerFrame / 1000,
                100 * plugin.coreShare);
    const Figures bridge = forwardThroughBridge(simulator);
    std::printf("talvex-ctl bridge, same flood, to a socketcand client: %.0f frames/s, %lld "
                "dropped, %.2f us of the bridge program per frame (%.1f%% of a core)\n",
                bridge.framesPerSecond, static_cast<long long>(bridge.lost),
                bridge.cpuNsPerFrame / 1000, 100 * bridge.coreShare);

    bench::result("plugin: received, generator at 80,000/s", plugin.framesPerSecond, 0, "frames/s",
                  ">= 79000");
    bench::result("plugin: frames lost (not read in time)", double(plugin.lost), 0, "frames", "0");
    bench::result("plugin: reading thread per frame", plugin.cpuNsPerFrame / 1000, 2, "us");
    bench::result("plugin: reading thread CPU", 100 * plugin.coreShare, 1, "% of a core");
    bench::result("bridge: forwarded, same flood", bridge.framesPerSecond, 0, "frames/s");
    bench::result("bridge: program per frame", bridge.cpuNsPerFrame / 1000, 2, "us");
    bench::result("bridge: program CPU", 100 * bridge.coreShare, 1, "% of a core");
    // The exit status depends only on the plugin's losses. The bridge's drops are printed but do
    // not fail the run.
    return plugin.lost == 0 ? 0 : 1;
}
