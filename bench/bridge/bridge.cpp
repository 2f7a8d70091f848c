// SPDX-License-Identifier: MIT
// Frames per second through talvex-ctl bridge, from the simulator's bus to a minimal native
// socketcand client and to python-can, and the latency the bridge adds per frame.
//
// The simulator and the bridge run as the programs a user starts. A source writes frames to the
// simulator's data port; a client of that same port (direct) and a socketcand client of the
// bridge (native) both read them, on threads of their own with blocking sockets:
// - throughput: N frames, the source keeping at most a window of them in flight, so that no one
//   is cut off for being slow; frames/s from each client's first frame to its last;
// - latency: frames at 1,000/s carrying their send time; the bridge's share of each frame's
//   trip is the native client's arrival minus the direct client's;
// - python-can: a burst of frames read by python-can's socketcand interface through the bridge,
//   beside the same burst from a server that does no work per frame (python-can's own ceiling);
//   python-can starts reading once the burst is waiting for it, so that on a busy machine the
//   two runs differ only in where the frames came from.
#include "bench_program.h"
#include "bench_result.h"
#include "protocol/frame_stream.h"
#include "protocol/socketcand.h"
#include "tree_paths.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace talvex;

namespace {

using bench::die;
using bench::Program;

constexpr std::uint64_t kWindow = 20000; // frames in flight at most during throughput
constexpr int kLatencyFrames = 2000;     // at 1,000 frames/s
constexpr int kPythonFrames = 20000;     // within what a client may leave unread

std::int64_t nowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

int connectTo(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        die("cannot connect to port " + std::to_string(port));
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

void sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0)
            die("send failed");
        bytes.remove_prefix(std::size_t(n));
    }
}

// Reads until the bytes read so far end with wanted (a handshake answer).
void expect(int fd, std::string_view wanted)
{
    std::string got;
    char c;
    while (got.size() < wanted.size() ||
           got.compare(got.size() - wanted.size(), wanted.size(), wanted) != 0) {
        if (recv(fd, &c, 1, 0) != 1)
            die("the bridge ended the handshake; wanted " + std::string(wanted));
        got += c;
    }
}

std::uint64_t dataValue(const protocol::CanFrame &frame)
{
    std::uint64_t value = 0;
    for (const std::uint8_t byte : frame.data)
        value = value << 8 | byte;
    return value;
}

// One reading client on a thread of its own: counts frames, notes when each arrived.
class Receiver {
public:
    enum class Kind { Gateway, Socketcand };

    Receiver(Kind kind, int fd) : kind_(kind), fd_(fd), thread_([this] { run(); }) {}
    ~Receiver()
    {
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }

    std::uint64_t received() const { return received_.load(); }
    void reset(bool record)
    {
        const std::lock_guard lock(mutex_);
        received_ = 0;
        firstNs_ = lastNs_ = 0;
        arrivals_.clear();
        record_ = record;
    }
    double rate() const
    {
        const std::lock_guard lock(mutex_);
        return lastNs_ > firstNs_ ? double(received_ - 1) * 1e9 / double(lastNs_ - firstNs_) : 0;
    }
    // Data value -> arrival time, of the frames received while recording.
    std::map<std::uint64_t, std::int64_t> arrivals() const
    {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void run()
    {
        std::vector<char> buffer(1 << 16);
        std::vector<protocol::StreamItem> items;
        std::vector<protocol::SocketcandReader::Element> elements;
        protocol::FrameStreamReader frameReader;
        protocol::SocketcandReader socketcandReader;
        while (true) {
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                return;
            const std::int64_t now = nowNs();
            const std::string_view bytes(buffer.data(), std::size_t(n));
            std::vector<std::uint64_t> values;
            if (kind_ == Kind::Gateway) {
                items.clear();
                frameReader.feed(bytes, items);
                for (const auto &item : items)
                    if (item.kind == protocol::StreamItemKind::Frame)
                        values.push_back(dataValue(item.frame));
            } else {
                elements.clear();
                socketcandReader.feed(bytes, elements);
                for (const auto &element : elements)
                    if (const auto frame = protocol::parseSocketcandFrame(element.text))
                        values.push_back(dataValue(frame->frame));
            }
            if (values.empty())
                continue;
            const std::lock_guard lock(mutex_);
            if (received_ == 0)
                firstNs_ = now;
            lastNs_ = now;
            received_ += values.size();
            if (record_)
                for (const std::uint64_t value : values)
                    arrivals_[value] = now;
        }
    }

    const Kind kind_;
    const int fd_;
    mutable std::mutex mutex_;
    std::atomic<std::uint64_t> received_{0};
    std::int64_t firstNs_ = 0;
    std::int64_t lastNs_ = 0;
    bool record_ = false;
    std::map<std::uint64_t, std::int64_t> arrivals_;
    std::thread thread_;
};

std::string frameText(std::uint64_t data)
{
    char text[32];
    std::snprintf(text, sizeof text, "t7FF8%016llX\r", static_cast<unsigned long long>(data));
    return text;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

bool pythonCanPresent()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import can")});
    return python.waitForFinished(bench::kProgramStartMs) &&
           python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// python-can reading frames from a socketcand server on port; frames/s, or 0 when it failed.
// send runs once python-can is ready, to make the frames come.
double pythonRate(quint16 port, int frames, const std::function<void()> &send)
{
    Program python(QStringLiteral("/usr/bin/python3"),
                   {talvex::tree::sourceFile(TALVEX_PYTHON_CLIENT), QStringLiteral("read"),
                    QStringLiteral("127.0.0.1"), QString::number(port), QString::number(frames)});
    python.waitFor(QStringLiteral("(READY)"));
    // The bridge gives a new socketcand client frames a moment after its rawmode.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    send();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    python.process.write("go\n");
    const QString line = python.waitFor(QStringLiteral("(RECEIVED \\d+ [0-9.]+)"));
    const QStringList words = line.split(u' ');
    const int received = words.at(1).toInt();
    const double seconds = words.at(2).toDouble();
    if (received != frames || seconds <= 0) {
        std::fprintf(stderr, "python-can received %d of %d frames\n", received, frames);
        return 0;
    }
    return double(received - 1) / seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const std::uint64_t frames = argc > 1 ? std::stoull(argv[1]) : 1000000;

    Program sim(talvex::tree::program(TALVEX_SIM_PROGRAM),
                {QStringLiteral("--config-port"), QStringLiteral("0"),
                 QStringLiteral("--data-port"), QStringLiteral("0"), QStringLiteral("--quiet")});
    const quint16 dataPort = quint16(sim.waitFor(QStringLiteral("data port (\\d+)")).toUInt());
    Program bridge(talvex::tree::program(TALVEX_CTL_PROGRAM),
                   {QStringLiteral("bridge"), QStringLiteral("127.0.0.1"),
                    QStringLiteral("--data-port"), QString::number(dataPort),
                    QStringLiteral("--socketcand"), QStringLiteral("0")});
    const quint16 bridgePort = quint16(
        bridge.waitFor(QStringLiteral("socketcand listening on 127\\.0\\.0\\.1:(\\d+)")).toUInt());

    const int nativeFd = connectTo(bridgePort);
    expect(nativeFd, protocol::kSocketcandHi);
    sendAll(nativeFd, "< open talvex0 >");
    expect(nativeFd, protocol::kSocketcandOk);
    sendAll(nativeFd, "< rawmode >");
    expect(nativeFd, protocol::kSocketcandOk);
    Receiver native(Receiver::Kind::Socketcand, nativeFd);
    Receiver direct(Receiver::Kind::Gateway, connectTo(dataPort));
    const int source = connectTo(dataPort);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Throughput.
    std::string batch;
    std::uint64_t sent = 0;
    while (sent < frames) {
        while (sent - std::min(native.received(), direct.received()) >= kWindow)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        batch.clear();
        for (int i = 0; i < 500 && sent < frames; ++i)
            batch += frameText(sent++);
        sendAll(source, batch);
    }
    const auto deadline = nowNs() + 60'000'000'000LL;
    while ((native.received() < frames || direct.received() < frames) && nowNs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (native.received() != frames || direct.received() != frames)
        die("frames lost: native client " + std::to_string(native.received()) + ", direct client " +
            std::to_string(direct.received()) + " of " + std::to_string(frames));
    const double nativeRate = native.rate();
    const double directRate = direct.rate();
    std::printf("%llu frames: native socketcand client %.0f frames/s, simulator's own data "
                "client %.0f frames/s\n",
                static_cast<unsigned long long>(frames), nativeRate, directRate);

    // Latency.
    native.reset(true);
    direct.reset(true);
    const std::int64_t start = nowNs();
    for (int i = 0; i < kLatencyFrames; ++i) {
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::nanoseconds(start + std::int64_t(i) * 1'000'000)));
        sendAll(source, frameText(std::uint64_t(nowNs())));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto viaBridge = native.arrivals();
    const auto straight = direct.arrivals();
    std::vector<double> total, added;
    for (const auto &[sentNs, arrivalNs] : viaBridge) {
        total.push_back(double(arrivalNs - std::int64_t(sentNs)) / 1000.0);
        if (const auto it = straight.find(sentNs); it != straight.end())
            added.push_back(double(arrivalNs - it->second) / 1000.0);
    }
    if (added.size() != std::size_t(kLatencyFrames))
        die("latency: " + std::to_string(added.size()) + " of " + std::to_string(kLatencyFrames) +
            " frames seen by both clients");
    std::printf("latency at 1,000 frames/s: source to native client p50 %.1f us, p99 %.1f us; "
                "added by the bridge p50 %.1f us, p99 %.1f us\n",
                percentile(total, 0.5), percentile(total, 0.99), percentile(added, 0.5),
                percentile(added, 0.99));

    bench::result("native socketcand client", nativeRate, 0, "frames/s", ">= 100000");
    bench::result("simulator's own data client, same run", directRate, 0, "frames/s");
    bench::result("latency source to native client, p50", percentile(total, 0.5), 1, "us");
    bench::result("latency source to native client, p99", percentile(total, 0.99), 1, "us");
    bench::result("latency added by the bridge, p50", percentile(added, 0.5), 1, "us");
    bench::result("latency added by the bridge, p99", percentile(added, 0.99), 1, "us");

    // python-can.
    if (!pythonCanPresent()) {
        std::printf("python-can: skipped, /usr/bin/python3 has no python-can (python3-can)\n");
        bench::resultText("python-can through the bridge", "skipped (no python3-can)", "");
        return 0;
    }
    // The best of three runs each: the machine's other work only ever slows a run down.
    double ownRate = 0;
    double bridgeRate = 0;
    std::string burst;
    for (int i = 0; i < kPythonFrames; ++i)
        burst += frameText(std::uint64_t(i));
    for (int run = 0; run < 3; ++run) {
        Program canned(QStringLiteral("/usr/bin/python3"),
                       {talvex::tree::sourceFile(TALVEX_PYTHON_CLIENT), QStringLiteral("serve"),
                        QString::number(kPythonFrames)});
        const quint16 cannedPort = quint16(canned.waitFor(QStringLiteral("^(\\d+)\\n")).toUInt());
        ownRate = std::max(ownRate, pythonRate(cannedPort, kPythonFrames, [] {}));
        bridgeRate = std::max(
            bridgeRate, pythonRate(bridgePort, kPythonFrames, [&] { sendAll(source, burst); }));
    }
    close(source);
    std::printf(
        "python-can, %d frames, best of 3: %.0f frames/s through the bridge, %.0f frames/s from a "
        "server that does no work per frame (ratio %.2f)\n",
        kPythonFrames, bridgeRate, ownRate, ownRate > 0 ? bridgeRate / ownRate : 0.0);
    bench::result("python-can through the bridge", bridgeRate, 0, "frames/s");
    bench::result("python-can from a server doing nothing", ownRate, 0, "frames/s");
    bench::result("python-can: through the bridge / own ceiling",
                  ownRate > 0 ? bridgeRate / ownRate : 0.0, 2, "x", ">= 0.90");
    return bridgeRate > 0 && ownRate > 0 ? 0 : 1;
}
