// SPDX-License-Identifier: MIT
// The pair link between two simulated gateways: every frame both ways and in order over TCP and
// UDP, seeded loss that repeats, drops that come back, settings that wait for a restart, a client
// that never leaves loopback, and two simulator processes paired with each other.
#include "sim/fleet.h"
#include "sim_peer.h"
#include "tree_paths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>
#include <memory>

using namespace talvex::sim;
using talvex::sim::test::Peer;
using talvex::sim::test::waitUntil;

namespace {

const QHostAddress kFirst(QStringLiteral("127.0.18.1"));
// Values written to pairProtocol.
constexpr int kTcp = 0;
constexpr int kUdp = 1;

// A standard data frame carrying its sequence number in two bytes, so order and loss show.
QByteArray numbered(int id, int sequence)
{
    // For example, numbered(0x1A0, 5) gives "t1A020005\r": a 't', the id in three upper-case hex
    // digits, the length digit 2, and the sequence in four hex digits. A sequence must stay below
    // 0x10000 to keep four digits; 2000 is well inside that.
    return "t" + QByteArray::number(id, 16).rightJustified(3, '0').toUpper() + "2" +
           QByteArray::number(sequence, 16).rightJustified(4, '0').toUpper() + "\r";
}

// Frames numbered 0 through count-1, so a burst can go out in one send.
QByteArray burst(int id, int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += numbered(id, i);
    return out;
}

// The sequence numbers of the numbered frames with this identifier in what a peer received.
QList<int> sequences(const QByteArray &received, int id)
{
    QList<int> out;
    // A prefix such as "t1A02" matches the id and the length digit. split drops the '\r', so a
    // whole frame is exactly 9 bytes; a partial trailing line and other ids are skipped, and
    // mid(5) holds the four hex digits.
    const QByteArray prefix = numbered(id, 0).left(5);
    for (const QByteArray &line : received.split('\r')) {
        if (line.startsWith(prefix) && line.size() == 9)
            out << line.mid(5).toInt(nullptr, 16);
    }
    return out;
}

// The list 0 through count-1, the order a lossless run must deliver.
QList<int> upTo(int count)
{
    QList<int> out;
    for (int i = 0; i < count; ++i)
        out << i;
    return out;
}

// Two gateways of a fleet: 0 the server, 1 the client of the given protocol, both on.
std::unique_ptr<Fleet> pairedFleet(int protocol, PairOptions pair = {})
{
    // The fleet is returned unstarted, with the pair settings written straight into each gateway's
    // state; callers call start() themselves.
    Options options;
    options.listen = kFirst;
    options.pair = pair;
    auto fleet = std::make_unique<Fleet>(2, options);
    for (int i = 0; i < 2; ++i) {
        GatewayState &s = fleet->gateway(i).state();
        s.pairEnabled = 1;
        s.pairProtocol = protocol;
        // Role 0 makes gateway 0 the server and role 1 makes gateway 1 the client, and each names
        // the other's address, 1 - i, as its partner.
        s.pairRole = i;
        s.pairRemoteIp = fleet->address(1 - i).toString().toLatin1();
    }
    return fleet;
}

bool bothUp(Fleet &fleet)
{
    // True once both ends report the link up, within waitUntil's default time.
    return waitUntil(
        [&] { return fleet.gateway(0).pairStats().up && fleet.gateway(1).pairStats().up; });
}

// A data client on each gateway of the fleet.
struct Ends {
    Peer a, b;
    // Succeeds only once each gateway counts exactly one data client, so frames sent after it have
    // a receiver on the far side.
    bool connect(Fleet &fleet)
    {
        return a.connectTo(fleet.address(0), fleet.dataPort()) &&
               b.connectTo(fleet.address(1), fleet.dataPort()) && waitUntil([&] {
                   return fleet.gateway(0).dataClientCount() == 1 &&
                          fleet.gateway(1).dataClientCount() == 1;
               });
    }
};

// What gateway 1's client receives of count frames sent from gateway 0's, once every frame has
// either arrived or been counted lost.
QList<int> lossyRun(quint64 seed, int count)
{
    PairOptions pair;
    pair.lossPercent = 30;
    pair.seed = seed;
    auto fleet = pairedFleet(kTcp, pair);
    // A list holding -1 marks a failed setup; real sequence numbers are never negative.
    if (!fleet->start() || !bothUp(*fleet))
        return {-1};
    Ends ends;
    if (!ends.connect(*fleet))
        return {-1};
    ends.a.send(burst(0x123, count));
    // Stops waiting once every frame has either arrived or been counted lost by gateway 0. The
    // result is ignored, so a timeout returns a short list and shows up in the caller's
    // comparisons.
    waitUntil([&] {
        return quint64(sequences(ends.b.received, 0x123).size()) +
                   fleet->gateway(0).pairStats().framesLost ==
               quint64(count);
    });
    return sequences(ends.b.received, 0x123);
}

} // namespace

class TestSimPair : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyFrameBothWaysInOrder_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("TCP") << kTcp;
        QTest::newRow("UDP") << kUdp;
    }

    // Runs once per protocol, with gateway 0 as server and gateway 1 as client.
    void everyFrameBothWaysInOrder()
    {
        QFETCH(int, protocol);
        auto fleet = pairedFleet(protocol);
        QVERIFY2(fleet->start(), qPrintable(fleet->errorString()));
        // Both gateways use the same pair port number on their two addresses.
        QCOMPARE(fleet->gateway(1).pairPort(), fleet->gateway(0).pairPort());
        QVERIFY(bothUp(*fleet));
        Ends ends;
        QVERIFY(ends.connect(*fleet));

        // Both directions at once, in bursts that cross each other.
        constexpr int kCount = 2000;
        // Four parts of 500 frames go out alternately from each end, so the streams cross; part 1,
        // for example, covers sequences 500 through 999.
        for (int part = 0; part < 4; ++part) {
            QByteArray fromA, fromB;
            for (int i = part * kCount / 4; i < (part + 1) * kCount / 4; ++i) {
                fromA += numbered(0x1A0, i);
                fromB += numbered(0x2B0, i);
            }
            ends.a.send(fromA);
            ends.b.send(fromB);
        }
        QVERIFY(waitUntil([&] {
            return sequences(ends.b.received, 0x1A0).size() == kCount &&
                   sequences(ends.a.received, 0x2B0).size() == kCount;
        }));
        QCOMPARE(sequences(ends.b.received, 0x1A0), upTo(kCount));
        QCOMPARE(sequences(ends.a.received, 0x2B0), upTo(kCount));
        // Nothing comes back to the side it came from.
        QVERIFY(sequences(ends.a.received, 0x1A0).isEmpty());
        QVERIFY(sequences(ends.b.received, 0x2B0).isEmpty());
        const PairStats server = fleet->gateway(0).pairStats();
        const PairStats client = fleet->gateway(1).pairStats();
        // The exact counts show that nothing was duplicated, lost or dropped, and that one
        // connection carried the whole run.
        QCOMPARE(server.framesSent, quint64(kCount));
        QCOMPARE(server.framesReceived, quint64(kCount));
        QCOMPARE(client.framesSent, quint64(kCount));
        QCOMPARE(server.framesLost + server.framesDroppedDown, quint64(0));
        QCOMPARE(server.connections, 1);
    }

    void delayHoldsFramesWithoutReordering()
    {
        PairOptions pair;
        pair.delayMs = 30;
        auto fleet = pairedFleet(kTcp, pair);
        QVERIFY(fleet->start());
        QVERIFY(bothUp(*fleet));
        Ends ends;
        QVERIFY(ends.connect(*fleet));
        // Timed from just before the send, so the first arrival measures the added delay.
        QElapsedTimer clock;
        clock.start();
        ends.a.send(burst(0x345, 50));
        QVERIFY(waitUntil([&] { return !ends.b.received.isEmpty(); }));
        // A lower bound only: the delay is at least what was asked.
        QVERIFY2(clock.elapsed() >= 29, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(waitUntil([&] { return sequences(ends.b.received, 0x345).size() == 50; }));
        QCOMPARE(sequences(ends.b.received, 0x345), upTo(50));
    }

    void lossIsSeededAndRepeats()
    {
        constexpr int kCount = 400;
        // The same seed twice must lose the same frames, and another seed must lose different
        // ones.
        const QList<int> first = lossyRun(7, kCount);
        const QList<int> again = lossyRun(7, kCount);
        const QList<int> other = lossyRun(8, kCount);
        // Only first and other are checked for a failed setup; again is compared to first
        // directly.
        QVERIFY(!first.contains(-1) && !other.contains(-1));
        QCOMPARE(again, first);
        QVERIFY(other != first);
        // 30% of 400 is 120 lost; the binomial's standard deviation is about 9.
        QVERIFY2(first.size() > kCount - 160 && first.size() < kCount - 80,
                 qPrintable(QString::number(first.size())));
        // What arrives is still in order.
        QVERIFY(std::is_sorted(first.begin(), first.end()));
    }

    void dropEveryComesBack_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::newRow("TCP") << kTcp;
        QTest::newRow("UDP") << kUdp;
    }

    void dropEveryComesBack()
    {
        QFETCH(int, protocol);
        PairOptions pair;
        pair.dropEverySeconds = 1;
        QStringList log; // outlives the fleet, which logs as it ends
        auto fleet = pairedFleet(protocol, pair);
        // Connected before start(), so the first "pair link up" line is caught.
        QObject::connect(&fleet->gateway(1), &GatewaySimulator::logLine,
                         [&](const QString &line) { log << line; });
        QVERIFY(fleet->start());
        QVERIFY(bothUp(*fleet));
        // Three connections means the first one plus two reconnects after drops; with one drop a
        // second, the 10 s limit leaves room.
        QVERIFY(waitUntil([&] { return fleet->gateway(1).pairStats().connections >= 3; }, 10'000));
        // At least two downs between the three ups.
        QVERIFY(log.filter(QStringLiteral("pair link down")).size() >= 2);
        QVERIFY(log.filter(QStringLiteral("pair link up")).size() >= 3);

        // Up again: frames pass once more.
        Ends ends;
        QVERIFY(ends.connect(*fleet));
        // Checked again because a drop may fall between the earlier checks and this send.
        QVERIFY(bothUp(*fleet));
        ends.a.send(numbered(0x456, 1));
        // Exactly one frame, sequence 1, arrives.
        QVERIFY(waitUntil([&] { return sequences(ends.b.received, 0x456) == QList<int>{1}; }));
    }

    // Here the pair settings arrive over the configuration connection instead of being written
    // into state before the start.
    void settingsTakeEffectAtRestart()
    {
        Options options;
        options.listen = kFirst;
        Fleet fleet(2, options);
        QVERIFY(fleet.start());
        Peer server, client;
        QVERIFY(server.connectTo(fleet.address(0), fleet.configPort()));
        QVERIFY(client.connectTo(fleet.address(1), fleet.configPort()));
        // Each setting is answered "OK" as soon as it is stored.
        QCOMPARE(server.request("99$PPC03100"), QByteArray("OK"));
        QCOMPARE(client.request("99$PPC03101"), QByteArray("OK"));
        QCOMPARE(client.request("99$PPIP127000018001"), QByteArray("OK"));
        // Set but not yet in force.
        QTest::qWait(300);
        // Neither end has a link yet.
        QVERIFY(!fleet.gateway(0).pairStats().up && !fleet.gateway(1).pairStats().up);

        // Sent without waiting for an answer; the reset brings each gateway up again with its
        // stored settings.
        server.send("33reset");
        client.send("33reset");
        QVERIFY(bothUp(fleet));
        Ends ends;
        QVERIFY(ends.connect(fleet));
        // This time the frame goes from gateway 1's client to gateway 0's.
        ends.b.send(numbered(0x567, 3));
        QVERIFY(waitUntil([&] { return sequences(ends.a.received, 0x567) == QList<int>{3}; }));
    }

    void clientStaysOnLoopback()
    {
        Options options;
        options.listen = kFirst;
        options.state.pairEnabled = 1;
        options.state.pairRole = 1; // client, to the default partner 192.168.255.2
        QStringList log;
        // A single gateway on its own, outside a fleet.
        GatewaySimulator gateway(options);
        QObject::connect(&gateway, &GatewaySimulator::logLine,
                         [&](const QString &line) { log << line; });
        QVERIFY(gateway.start());
        // The start logs once that the partner is refused.
        QCOMPARE(log.filter(QStringLiteral("reaches only loopback partners")).size(), 1);
        QTest::qWait(100);
        // And after 100 ms it still has not made a single connection.
        QCOMPARE(gateway.pairStats().connections, 0);
    }

    void twoProcesses()
    {
        // One free pair port on both addresses, for TCP.
        quint16 pairPort = 0;
        // Finds one port number free on both .11 and .12: the system picks a free port on .11, and
        // the same number is tried on .12, for up to 20 attempts. Both probes close at the end of
        // the iteration, so the programs can bind the port.
        for (int attempt = 0; attempt < 20 && pairPort == 0; ++attempt) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.18.11")), 0));
            QTcpServer other;
            if (other.listen(QHostAddress(QStringLiteral("127.0.18.12")), probe.serverPort()))
                pairPort = probe.serverPort();
        }
        QVERIFY(pairPort != 0);

        struct Program {
            QProcess process;
            quint16 config = 0, data = 0;
            QByteArray log;
        };
        Program programs[2];
        for (int i = 0; i < 2; ++i) {
            Program &p = programs[i];
            p.process.start(talvex::tree::program(TALVEX_SIM_PROGRAM),
                            {QStringLiteral("--listen"), QStringLiteral("127.0.18.1%1").arg(i + 1),
                             QStringLiteral("--config-port"), QStringLiteral("0"),
                             QStringLiteral("--data-port"), QStringLiteral("0"),
                             QStringLiteral("--pair-port"), QString::number(pairPort)});
            // The first output line announces the ports.
            QVERIFY(waitUntil([&] { return p.process.canReadLine(); }));
            static const QRegularExpression listening(
                QStringLiteral("configuration port (\\d+), data port (\\d+), pair port (\\d+)"));
            const auto match = listening.match(QString::fromLatin1(p.process.readLine()));
            QVERIFY(match.hasMatch());
            p.config = quint16(match.captured(1).toUInt());
            p.data = quint16(match.captured(2).toUInt());
            // The pair port must be the one asked for.
            QCOMPARE(match.captured(3).toUInt(), uint(pairPort));
        }
        const QHostAddress addressA(QStringLiteral("127.0.18.11"));
        const QHostAddress addressB(QStringLiteral("127.0.18.12"));
        {
            Peer a, b;
            QVERIFY(a.connectTo(addressA, programs[0].config));
            QVERIFY(b.connectTo(addressB, programs[1].config));
            QCOMPARE(a.request("99$PPC03100"), QByteArray("OK"));
            QCOMPARE(b.request("99$PPC03101"), QByteArray("OK"));
            QCOMPARE(b.request("99$PPIP127000018011"), QByteArray("OK"));
            a.send("33reset");
            b.send("33reset");
            // Each reset closes the configuration connection on the program's side.
            QVERIFY(a.waitForClose() && b.waitForClose());
        }
        for (Program &p : programs) {
            QVERIFY(waitUntil([&] {
                // Output is added up across polls, because each read takes what it returns out of
                // the process buffer.
                p.log += p.process.readAllStandardOutput();
                return p.log.contains("pair link up");
            }));
        }
        Peer a, b;
        QVERIFY(a.connectTo(addressA, programs[0].data));
        QVERIFY(b.connectTo(addressB, programs[1].data));
        // The data clients may join a moment after the connection: retry until one frame passes.
        QVERIFY(waitUntil([&] {
            a.send(numbered(0x001, 0));
            return !sequences(b.received, 0x001).isEmpty();
        }));
        // 300 frames each way.
        a.send(burst(0x0AA, 300));
        b.send(burst(0x0BB, 300));
        QVERIFY(waitUntil([&] {
            return sequences(b.received, 0x0AA).size() == 300 &&
                   sequences(a.received, 0x0BB).size() == 300;
        }));
        QCOMPARE(sequences(b.received, 0x0AA), upTo(300));
        QCOMPARE(sequences(a.received, 0x0BB), upTo(300));

        for (Program &p : programs) {
            // terminate() ends each program, which then writes its final counts before it exits.
            p.process.terminate();
            QVERIFY(p.process.waitForFinished(5000));
            p.log += p.process.readAllStandardOutput();
        }
        // The last counts reach the log as the link stops: the 300 from the partner exactly
        // (the probe frames went the other way).
        static const QRegularExpression counts(
            QStringLiteral("pair link down \\(stopped\\): carried (\\d+) frames to the partner and "
                           "(\\d+) from it; dropped 0"));
        const auto match = counts.match(QString::fromLatin1(programs[0].log));
        QVERIFY2(match.hasMatch(), programs[0].log.right(2000).constData());
        // To the partner: the 300 of the burst plus at least one probe frame, and more if the
        // probe was sent again.
        QVERIFY(match.captured(1).toInt() >= 301);
        QCOMPARE(match.captured(2).toInt(), 300);
    }
};

QTEST_MAIN(TestSimPair)
#include "tst_sim_pair.moc"
