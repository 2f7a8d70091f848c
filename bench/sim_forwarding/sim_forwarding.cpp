// SPDX-License-Identifier: MIT
// Benchmark: frames per second the simulator forwards from one data client to another over
// loopback TCP, and the rate its traffic generator reaches when asked for 100,000 frames/s. The
// simulator runs in its own thread, as it would in its own process.
// Usage: bench_sim_forwarding [frames]   (default 1,000,000)
#include "bench_result.h"
#include "sim/gateway_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <future>

using talvex::sim::GatewaySimulator;
using talvex::sim::Options;

namespace {

constexpr qint64 kGoal = 100'000;
// Frames in flight at most: keeps the simulator's per-client backlog far below its drop limit.
constexpr qint64 kWindow = 20'000;
constexpr int kBatch = 500;

class SimulatorThread : public QThread {
public:
    explicit SimulatorThread(int generateRate = 0) : generateRate_(generateRate) {}
    std::promise<quint16> port;

protected:
    void run() override
    {
        Options options;
        options.recordTraffic = false;
        options.generateRate = generateRate_;
        GatewaySimulator sim(options);
        if (!sim.start()) {
            port.set_value(0);
            return;
        }
        port.set_value(sim.dataPort());
        exec();
    }

private:
    int generateRate_;
};

bool connectClient(QTcpSocket &socket, quint16 port)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket.waitForConnected(5000);
}

// Frames that one client receives from the generator over two seconds.
bool measureGenerator()
{
    SimulatorThread thread{int(kGoal)};
    auto portFuture = thread.port.get_future();
    thread.start();
    const quint16 port = portFuture.get();
    QTcpSocket rx;
    if (port == 0 || !connectClient(rx, port)) {
        std::fprintf(stderr, "cannot connect to the generating simulator\n");
        return false;
    }
    qint64 received = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    QObject::connect(&rx, &QTcpSocket::readyRead, &loop, [&] {
        if (!clock.isValid())
            clock.start();
        received += rx.readAll().count('\r');
    });
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    const double seconds = clock.isValid() ? double(clock.nsecsElapsed()) / 1e9 : 0;
    thread.quit();
    thread.wait();
    const double rate = seconds > 0 ? double(received) / seconds : 0;
    std::printf("generator asked for %lld frames/s: %.0f frames/s received over %.2f s\n",
                static_cast<long long>(kGoal), rate, seconds);
    talvex::bench::result("generator asked for 100,000/s", rate, 0, "frames/s");
    return received > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const qint64 total = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1'000'000;
    if (total <= 0) {
        std::fprintf(stderr, "usage: bench_sim_forwarding [frames]\n");
        return 2;
    }

    SimulatorThread thread;
    auto portFuture = thread.port.get_future();
    thread.start();
    const quint16 port = portFuture.get();
    if (port == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }

    QTcpSocket tx;
    QTcpSocket rx;
    if (!connectClient(tx, port) || !connectClient(rx, port)) {
        std::fprintf(stderr, "cannot connect to the simulator\n");
        return 1;
    }

    // A mix of the four kinds of frame, as the utility's periodic sender might write them.
    const QByteArray mix = "t12321122\rT7FF8\re01ABCDEF80011223344556677\rE1FFFFFFF0\r";
    constexpr int kMixFrames = 4;
    QByteArray batch;
    for (int i = 0; i < kBatch / kMixFrames; ++i)
        batch += mix;
    const qint64 framesPerBatch = kBatch / kMixFrames * kMixFrames;

    // Both clients are on the bus once a probe frame from one reaches the other.
    {
        QEventLoop loop;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, &tx, [&] { tx.write("t0000\r"); });
        QObject::connect(&rx, &QTcpSocket::readyRead, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        probe.start(20);
        tx.write("t0000\r");
        loop.exec();
        if (rx.bytesAvailable() == 0) {
            std::fprintf(stderr, "the probe frame did not arrive\n");
            return 1;
        }
        // Let stray probes arrive, then start counting from zero.
        probe.stop();
        QEventLoop settle;
        QTimer::singleShot(200, &settle, &QEventLoop::quit);
        settle.exec();
        rx.readAll();
    }

    qint64 sent = 0;
    qint64 received = 0;
    QEventLoop loop;
    const auto pump = [&] {
        while (sent < total && sent - received < kWindow && tx.bytesToWrite() < 256 * 1024) {
            tx.write(batch);
            sent += framesPerBatch;
        }
    };
    QObject::connect(&tx, &QTcpSocket::bytesWritten, &loop, pump);
    QObject::connect(&rx, &QTcpSocket::readyRead, &loop, [&] {
        received += rx.readAll().count('\r');
        if (received >= total)
            loop.quit();
        else
            pump();
    });
    QObject::connect(&rx, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    clock.start();
    pump();
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;

    thread.quit();
    thread.wait();

    const double rate = double(received) / seconds;
    std::printf("simulator forwarding, two data clients on loopback\n");
    std::printf("frames sent      %lld\n", static_cast<long long>(sent));
    std::printf("frames received  %lld\n", static_cast<long long>(received));
    std::printf("time             %.3f s\n", seconds);
    std::printf("rate             %.0f frames/s (goal %lld: %s)\n", rate,
                static_cast<long long>(kGoal), rate >= double(kGoal) ? "met" : "NOT met");
    talvex::bench::result("forwarding between two data clients", rate, 0, "frames/s",
                          ">= " + std::to_string(kGoal));
    if (received < total)
        return 1;
    return measureGenerator() ? 0 : 1;
}
