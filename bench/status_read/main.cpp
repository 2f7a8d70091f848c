// SPDX-License-Identifier: MIT
// Times the start-up status read against fifteen bare request/reply round trips on loopback.
#include "bench_result.h"
#include "gateway/operations.h"
#include "operation_wait.h"
#include "sim/gateway_simulator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>

using namespace talvex;

namespace {

// Each timed measurement is averaged over this many runs: status reads in the link test, and whole
// passes over the status queries in the bare test.
constexpr int kRounds = 200;
// Untimed runs made first in both tests, so that connection set-up and first-use costs stay out of
// the averages.
constexpr int kWarmUp = 10;

// The least a client can do: send the next query as soon as a reply arrives.
qint64 rawRoundTripsNs(QTcpSocket &socket, int rounds)
{
    QEventLoop loop;
    int next = 0;
    int left = rounds;
    // Sends the query at `next`, flushes it at once and moves `next` on, wrapping to 0 after the
    // last entry of kStatusQueries.
    const auto sendNext = [&] {
        const std::string_view query = protocol::kStatusQueries[std::size_t(next)].text;
        socket.write(query.data(), qint64(query.size()));
        socket.flush();
        next = (next + 1) % int(protocol::kStatusQueries.size());
    };
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        socket.readAll();
        // `left` counts down only when `next` has wrapped to 0, that is, when the reply to the
        // last query of a pass has come. So `rounds` counts whole passes: with fifteen queries and
        // 200 rounds, 3000 replies are read.
        if (next == 0 && --left == 0)
            loop.quit();
        else
            sendNext();
    });
    QElapsedTimer clock;
    clock.start();
    // The first query starts the chain; each readyRead then sends the next, and loop.exec()
    // returns once `left` reaches zero.
    sendNext();
    loop.exec();
    return clock.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);

    sim::Options options;
    options.state.firmware = "v1.1.1[bench]";
    options.state.canParameters = "1900000000FFFFFFFF00"; // "User Defined": all fifteen queries
    sim::GatewaySimulator sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }

    link::SharedState state;
    // A generous reply timeout: a timed read fails only if a reply is that late.
    state.ReplyTimeout = 5000;
    link::GatewayLink link(state, link::Ports{sim.dataPort(), sim.configPort()});
    // It follows the baud rate as the window does, so the bit-timing query is sent too.
    gateway::Operations operations(link);
    // awaitOperation runs an event loop until the operation calls `done`, so each call of this
    // lambda is one complete, sequential status read.
    const auto readStatus = [&operations] {
        return bench::awaitOperation([&](gateway::Done done) { operations.readStatus(done); })
            .accepted();
    };
    link.openCanDataChannel(QStringLiteral("127.0.0.1"));
    link.openConfigChannel(QStringLiteral("127.0.0.1"));
    // Both channels must be up before the warm-up, or the first reads would time the connection as
    // well.
    if (!link.waitForConnection(5000)) {
        std::fprintf(stderr, "link: no connection\n");
        return 1;
    }

    for (int i = 0; i < kWarmUp; ++i)
        readStatus();
    // Clearing the logs here leaves only the timed reads' commands in configCommands(), so `sent /
    // kRounds` below is the number of queries per read.
    sim.clearLogs();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRounds; ++i) {
        if (!readStatus()) {
            std::fprintf(stderr, "status read %d failed\n", i);
            return 1;
        }
    }
    // Nanoseconds for all rounds divided by kRounds, then by 1000, gives microseconds per read.
    const double readUs = double(clock.nsecsElapsed()) / kRounds / 1000.0;
    const qsizetype sent = sim.configCommands().size();
    // The link's channels are closed before the bare client connects to the same configuration
    // port.
    link.closeChannels();

    QTcpSocket raw;
    // The wait is driven by an event loop that ends on `connected` or after 5 s. The state check
    // below then tells which of the two happened.
    raw.connectToHost(QHostAddress::LocalHost, sim.configPort());
    {
        QEventLoop loop;
        QObject::connect(&raw, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (raw.state() != QAbstractSocket::ConnectedState) {
        std::fprintf(stderr, "raw client: no connection\n");
        return 1;
    }
    // LowDelayOption turns off Nagle's algorithm, so each short query goes out at once instead of
    // waiting to be coalesced.
    raw.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    rawRoundTripsNs(raw, kWarmUp);
    // Microseconds per pass, and a pass is one bare round trip for each status query, the same
    // queries a status read sends.
    const double rawUs = double(rawRoundTripsNs(raw, kRounds)) / kRounds / 1000.0;

    std::printf("status read: %.1f us per read (%lld queries per read)\n", readUs,
                static_cast<long long>(sent / kRounds));
    std::printf("15 bare round trips: %.1f us\n", rawUs);
    // Above 1 means the status read costs more than the bare round trips for the same queries.
    std::printf("ratio: %.2f (goal <= 1.50)\n", readUs / rawUs);
    bench::result("status read, 15 queries", readUs, 1, "us");
    bench::result("15 bare round trips", rawUs, 1, "us");
    bench::result("status read / bare round trips", readUs / rawUs, 2, "x", "<= 1.50");
    return 0;
}
