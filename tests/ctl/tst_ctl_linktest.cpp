// SPDX-License-Identifier: MIT
// talvex-ctl linktest and busload as a user runs them, against the simulator on loopback: two data
// clients of one simulator share its bus, --echo returns frames to their sender, an address
// where nothing listens stands for a gateway that cannot be reached.
#include "ctl_process.h"
#include "sim/fleet.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

using talvex::ctl::test::CtlProcess;
using talvex::sim::GatewaySimulator;
using talvex::sim::test::waitUntil;

namespace {

// Parses a reply from talvex-ctl; on malformed input it logs the raw bytes and returns
// document.object(), which Qt yields empty for an invalid or non-object document, so later key
// checks fail instead of crashing.
QJsonObject jsonOf(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", bytes.constData());
    return document.object();
}

// Addresses of this suite's fleets, apart from other suites' that may run beside it.
const QHostAddress kFleet(QStringLiteral("127.0.19.1"));

// One data port and one config port serve the whole fleet; gateways are told apart by address, so
// these flags go with any SOURCE or DEST address of the fleet.
QStringList fleetPorts(talvex::sim::Fleet &fleet)
{
    return {QStringLiteral("--data-port"), QString::number(fleet.dataPort()),
            QStringLiteral("--config-port"), QString::number(fleet.configPort())};
}

// Two gateways: 0 the pair link's server, 1 its client, over protocol (0 TCP, 1 UDP).
std::unique_ptr<talvex::sim::Fleet> pairedFleet(int protocol, talvex::sim::PairOptions pair = {})
{
    // The fleet listens on kFleet and its neighbours; traffic recording is off since no pair test
    // reads the recorded bytes.
    talvex::sim::Options options;
    options.listen = kFleet;
    options.pair = pair;
    options.recordTraffic = false;
    auto fleet = std::make_unique<talvex::sim::Fleet>(2, options);
    // Each gateway points its pair link at the other's address (1 - i), and role i makes gateway 0
    // the server and gateway 1 the client. The link is only configured here; callers must start
    // the fleet and wait for pairStats().up on both.
    for (int i = 0; i < 2; ++i) {
        talvex::sim::GatewayState &s = fleet->gateway(i).state();
        s.pairEnabled = 1;
        s.pairProtocol = protocol;
        s.pairRole = i;
        s.pairRemoteIp = fleet->address(1 - i).toString().toLatin1();
    }
    return fleet;
}

} // namespace

class TestCtlLinkTest : public QObject {
    Q_OBJECT
private:
    // Reset by cleanup() after every test function, so each startSim() gets a fresh simulator and
    // its own ports.
    std::unique_ptr<GatewaySimulator> sim;

    // echo makes the simulator return each frame to its sender; generateRate and frame add
    // unrelated traffic to the bus; recording is on so usageErrorsSendNothing can assert that
    // nothing reached the data port.
    void startSim(bool echo, int generateRate = 0, const QByteArray &frame = {})
    {
        talvex::sim::Options options;
        options.echo = echo;
        options.generateRate = generateRate;
        options.generateFrame = frame;
        options.recordTraffic = true;
        sim = std::make_unique<GatewaySimulator>(options);
        QVERIFY(sim->start());
    }
    // Same flags as fleetPorts, but for the single simulator, appended after the linktest options.
    QStringList ports() const
    {
        return {QStringLiteral("--data-port"), QString::number(sim->dataPort()),
                QStringLiteral("--config-port"), QString::number(sim->configPort())};
    }

private Q_SLOTS:
    void cleanup() { sim.reset(); }

    void runs_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("summary"); // the last line, up to the latency figure
        QTest::newRow("to another client of the bus")
            << false << QStringList{"--to", "127.0.0.1", "--count", "500", "--rate", "2000"} << 0
            << "PASS  500 sent, 500 received, 0 lost, latency p99 ";
        QTest::newRow("back to SOURCE through an echo, DLC 6, extended")
            << true << QStringList{"--count", "300",        "--rate", "3000",    "--dlc",
                                   "6",       "--extended", "--id",   "1abcdef0"}
            << 0 << "PASS  300 sent, 300 received, 0 lost, latency p99 ";
        // Without echo nothing comes back, so all 100 are lost and the default loss limit fails
        // the run with exit code 1.
        QTest::newRow("back to SOURCE with nobody echoing")
            << false << QStringList{"--count", "100", "--rate", "1000"} << 1
            << "FAIL  100 sent, 0 received, 100 lost, latency p99 none";
        // Same zero-received run as the row above, but --max-loss 100 tolerates full loss, so the
        // verdict flips to PASS and the exit code to 0.
        QTest::newRow("nothing received is within a 100% loss limit")
            << false << QStringList{"--count", "100", "--rate", "1000", "--max-loss", "100"} << 0
            << "PASS  100 sent, 0 received, 100 lost, latency p99 none";
        // With --duration instead of --count the count is duration × rate: 0.5 s × 400/s = 200
        // frames.
        QTest::newRow("duration and rate give the count")
            << false << QStringList{"--to", "127.0.0.1", "--duration", "0.5", "--rate", "400"} << 0
            << "PASS  200 sent, 200 received, 0 lost, latency p99 ";
        // Every frame arrives, but a 0.001 ms limit fails on latency alone, which is the only row
        // the "a frame took" check below applies to.
        QTest::newRow("a latency no frame can keep")
            << false << QStringList{"--to", "127.0.0.1", "--count", "50", "--max-latency", "0.001"}
            << 1 << "FAIL  50 sent, 50 received, 0 lost, latency p99 ";
    }
    void runs()
    {
        QFETCH(bool, echo);
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, summary);
        startSim(echo);
        // Command line is the subcommand, SOURCE, the row's options, then the simulator's ports.
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1"} + arguments + ports());
        QVERIFY(ctl.finish());
        const QByteArray out = ctl.standardOutput();
        QVERIFY2(ctl.process.exitCode() == exitCode, out + ctl.standardError());
        // Only a prefix of the last line is compared because the latency figure that follows
        // varies from run to run.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QVERIFY2(lines.constLast().startsWith(summary.toLatin1()), out.constData());
        QVERIFY(out.startsWith("link test 127.0.0.1 -> 127.0.0.1, ID "));
        // The simulator's bit rate (1000K) from the status read.
        QVERIFY2(out.contains("% at 1000K (destination)"), out.constData());
        // Exit code 1 with a latency figure only happens in the --max-latency row; the rows ending
        // in "none" fail on loss, not latency, and print no such line.
        if (exitCode == 1 && !summary.contains("none"))
            QVERIFY(out.contains("failed:        a frame took "));
    }

    void jsonHoldsEveryFigure()
    {
        // 200 generated t7FF0 frames per the generator's rate run alongside, so other_frames must
        // come out above zero.
        startSim(false, 200, "t7FF0"); // other traffic on the bus during the run
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1", "--to", "127.0.0.1", "--count", "400",
                                   "--rate", "2000", "--json", "--bitrate", "500000"} +
                       ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        const QJsonObject o = jsonOf(ctl.standardOutput());
        // Every field of the JSON report must be present, even those with null values such as
        // max_latency_ms.
        for (const char *key : {"source",
                                "destination",
                                "id",
                                "extended",
                                "dlc",
                                "rate",
                                "count",
                                "max_loss_percent",
                                "max_latency_ms",
                                "sent",
                                "received",
                                "lost",
                                "loss_percent",
                                "duplicated",
                                "out_of_order",
                                "other_frames",
                                "latency_ms",
                                "send_rate",
                                "receive_rate",
                                "bit_rate",
                                "bus_load_percent",
                                "elapsed_s",
                                "verdict",
                                "failures"})
            QVERIFY2(o.contains(QLatin1String(key)), key);
        QCOMPARE(o.value("verdict").toString(), QStringLiteral("PASS"));
        QCOMPARE(o.value("sent").toInt(), 400);
        QCOMPARE(o.value("received").toInt(), 400);
        QCOMPARE(o.value("lost").toInt(), 0);
        // --bitrate 500000 overrides the 1000K the simulator reports, so the load is counted at
        // the given rate.
        QCOMPARE(o.value("bit_rate").toInt(), 500000);
        QVERIFY(o.value("other_frames").toInt() > 0);
        // No --max-latency was given, so the limit is reported as null rather than a number.
        QVERIFY(o.value("max_latency_ms").isNull());
        const QJsonObject latency = o.value("latency_ms").toObject();
        // The percentiles must be ordered: min ≤ p50 and p99 ≤ max.
        QVERIFY(latency.value("min").toDouble() <= latency.value("p50").toDouble());
        QVERIFY(latency.value("p99").toDouble() <= latency.value("max").toDouble());
        QVERIFY(o.value("bus_load_percent").toDouble() > 0);
        QCOMPARE(o.value("failures").toArray().size(), 0);
        // stdout holds the object alone.
        QVERIFY(ctl.standardOutput().trimmed().endsWith('}'));
    }

    void unreachableDestinationLosesEverything()
    {
        startSim(false);
        // The simulator listens on 127.0.0.1 only: its ports on 127.0.0.2 refuse.
        QElapsedTimer clock;
        clock.start();
        // 1 s at 200/s makes 200 frames, all of which must count as lost because the destination's
        // data channel never opens.
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1", "--to", "127.0.0.2", "--duration", "1",
                                   "--rate", "200", "--timeout", "2000", "--json"} +
                       ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 1);
        // Bound of 6000 ms: the 1 s duration, the 2000 ms timeout and 3000 ms of slack, so an
        // unreachable DEST must not stall the run.
        QVERIFY2(clock.elapsed() < 1000 + 2000 + 3000,
                 qPrintable(QString::number(clock.elapsed())));
        const QJsonObject o = jsonOf(ctl.standardOutput());
        QCOMPARE(o.value("verdict").toString(), QStringLiteral("FAIL"));
        QCOMPARE(o.value("sent").toInt(), 200);
        QCOMPARE(o.value("lost").toInt(), 200);
        QCOMPARE(o.value("loss_percent").toDouble(), 100.0);
        // With no frame received there is no latency object, only null.
        QVERIFY(o.value("latency_ms").isNull());
        QVERIFY2(ctl.standardError().contains("cannot open the data channel of 127.0.0.2:"),
                 ctl.standardError().constData());
    }

    // Every direction over both pair protocols; bit_rate is checked against DEST's bus, which
    // differs between the two gateways.
    void acrossAPairLink_data()
    {
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("fromClient"); // SOURCE is the pair's client, DEST its server
        QTest::newRow("TCP, server to client") << 0 << false;
        QTest::newRow("TCP, client to server") << 0 << true;
        QTest::newRow("UDP, server to client") << 1 << false;
        QTest::newRow("UDP, client to server") << 1 << true;
    }
    void acrossAPairLink()
    {
        QFETCH(int, protocol);
        QFETCH(bool, fromClient);
        // Pair links only carry frames once both ends report up, hence the wait before the
        // linktest starts.
        auto fleet = pairedFleet(protocol);
        // Buses of two bit rates: the load is counted at DEST's.
        fleet->gateway(1).state().canParameters = "1600000000FFFFFFFF00"; // 500K
        QVERIFY(fleet->start());
        QVERIFY(waitUntil(
            [&] { return fleet->gateway(0).pairStats().up && fleet->gateway(1).pairStats().up; }));
        // fromClient picks gateway 1 (the pair client) as SOURCE; DEST is always the other
        // gateway.
        const int source = fromClient ? 1 : 0;
        CtlProcess ctl(QStringList{"linktest", fleet->address(source).toString(), "--to",
                                   fleet->address(1 - source).toString(), "--count", "1000",
                                   "--rate", "2000", "--json"} +
                       fleetPorts(*fleet));
        QVERIFY(ctl.finish());
        const QJsonObject o = jsonOf(ctl.standardOutput());
        QVERIFY2(ctl.process.exitCode() == 0, ctl.standardOutput() + ctl.standardError());
        QCOMPARE(o.value("received").toInt(), 1000);
        QCOMPARE(o.value("lost").toInt(), 0);
        QCOMPARE(o.value("out_of_order").toInt(), 0);
        QCOMPARE(o.value("duplicated").toInt(), 0);
        // When SOURCE is the client, DEST is gateway 0 on the default 1000K; otherwise DEST is
        // gateway 1, set to 500K above.
        QCOMPARE(o.value("bit_rate").toInt(), fromClient ? 1000000 : 500000);
    }

    void lossyPairLinkFails()
    {
        // The pair link drops about 5% of frames; the seed fixes which ones, so runs repeat.
        talvex::sim::PairOptions pair;
        pair.lossPercent = 5;
        pair.seed = 18;
        auto fleet = pairedFleet(0, pair);
        QVERIFY(fleet->start());
        QVERIFY(waitUntil(
            [&] { return fleet->gateway(0).pairStats().up && fleet->gateway(1).pairStats().up; }));
        // Sends from gateway 0 (pair server) to gateway 1, so every drop is counted in gateway 0's
        // pairStats.
        CtlProcess ctl(QStringList{"linktest", fleet->address(0).toString(), "--to",
                                   fleet->address(1).toString(), "--count", "2000", "--rate",
                                   "4000", "--json"} +
                       fleetPorts(*fleet));
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 1);
        const QJsonObject o = jsonOf(ctl.standardOutput());
        QCOMPARE(o.value("verdict").toString(), QStringLiteral("FAIL"));
        const double loss = o.value("loss_percent").toDouble();
        // Accepted window is 3% to 7% around the configured 5%: of 2000 frames, 60 to 140 lost.
        QVERIFY2(loss >= 3 && loss <= 7, qPrintable(QString::number(loss)));
        // Exactly what the pair link dropped.
        QCOMPARE(quint64(o.value("lost").toInt()), fleet->gateway(0).pairStats().framesLost);
    }

    void pairRemoteThatCannotBeReached()
    {
        // Gateway 0's pair link is a client of an address where nothing listens; gateway 1, on
        // no pair, waits for frames that cannot come.
        talvex::sim::Options options;
        // Only gateway 0 gets a pair link; gateway 1 stays unpaired, so frames sent to gateway 0
        // have no path to gateway 1.
        options.listen = kFleet;
        options.recordTraffic = false;
        talvex::sim::Fleet fleet(2, options);
        talvex::sim::GatewayState &s = fleet.gateway(0).state();
        s.pairEnabled = 1;
        // Role 1 is the client role, as in pairedFleet, so gateway 0 keeps trying to connect to
        // the remote address.
        s.pairRole = 1;
        s.pairRemoteIp = "127.0.19.9";
        QVERIFY(fleet.start());
        QElapsedTimer clock;
        clock.start();
        // No --rate is given; the 1000 sent over 1 s below matches a rate of 1000 frames/s when
        // none is given.
        CtlProcess ctl(QStringList{"linktest", fleet.address(0).toString(), "--to",
                                   fleet.address(1).toString(), "--duration", "1", "--timeout",
                                   "2000", "--json"} +
                       fleetPorts(fleet));
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 1);
        // Within the duration and the timeout, with room for a loaded machine.
        QVERIFY2(clock.elapsed() < 1000 + 2000 + 3000,
                 qPrintable(QString::number(clock.elapsed())));
        const QJsonObject o = jsonOf(ctl.standardOutput());
        QCOMPARE(o.value("verdict").toString(), QStringLiteral("FAIL"));
        QCOMPARE(o.value("loss_percent").toDouble(), 100.0);
        // Sending still runs its full duration even though nothing can arrive, so the count is
        // duration × rate.
        QCOMPARE(o.value("sent").toInt(), 1000);
    }

    void overloadedTimedBusLosesWhatItsQueueDropped()
    {
        // A 500K bus that takes time; 5000 frames/s of 8 bytes (at least 111 bits each) is above
        // the 4504 it can carry, so the sender's queue of 256 overflows.
        talvex::sim::Options options;
        // Unlike startSim, this simulator has a timed bus with a bounded queue, so the bus itself
        // drops frames when overloaded.
        options.state.canParameters = "1600000000FFFFFFFF00"; // 500K
        options.busTiming.enabled = true;
        options.busTiming.queueLimit = 256;
        options.recordTraffic = false;
        sim = std::make_unique<GatewaySimulator>(options);
        QVERIFY(sim->start());
        // 10000 frames at 5000/s take about 2 s, long enough for the 256-frame queue to fill at
        // 500K.
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1", "--to", "127.0.0.1", "--count", "10000",
                                   "--rate", "5000", "--json"} +
                       ports());
        QVERIFY(ctl.finish());
        const QJsonObject o = jsonOf(ctl.standardOutput());
        // The tool warns before sending: 500000 bits/s ÷ 111 bits = 4504 frames/s, below the
        // requested 5000.
        QVERIFY2(ctl.standardError().contains(
                     "warning: a 500K bus carries at most 4504 frames/s of this size"),
                 ctl.standardError().constData());
        const quint64 dropped = sim->busStats().framesDropped;
        QVERIFY(dropped > 0);
        // Every frame lost is one the simulator's bus queue dropped; the link test counts no other
        // losses here.
        QCOMPARE(quint64(o.value("lost").toInt()), dropped);
        QCOMPARE(ctl.process.exitCode(), 1);
        QCOMPARE(o.value("bit_rate").toInt(), 500000);
    }

    void unreachableSourceIsAFailure()
    {
        startSim(false);
        // SOURCE itself is unreachable, so the run fails before sending and prints nothing on
        // stdout, not even a report.
        CtlProcess ctl(QStringList{"linktest", "127.0.0.2", "--to", "127.0.0.1", "--count", "10",
                                   "--timeout", "2000"} +
                       ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 1);
        QCOMPARE(ctl.standardOutput(), QByteArray());
        QVERIFY(ctl.standardError().contains("cannot open the data channel of 127.0.0.2:"));
    }

    // A gateway lost mid-run: the run fails and names the lost channel, whatever arrived before.
    void channelLostMidRunFails_data()
    {
        // lose selects which gateway drops its clients: -1 runs a single echoing simulator, 0 or 1
        // a TCP pair fleet with SOURCE gateway 0 and DEST gateway 1.
        QTest::addColumn<int>("lose"); // -1: the one echoing gateway; 0 SOURCE, 1 DEST of a pair
        QTest::addColumn<QStringList>("length");
        QTest::addColumn<bool>("json");
        QTest::addColumn<QString>("reason");
        const QString source = QStringLiteral("lost the source's data channel: ");
        const QString destination = QStringLiteral("lost the destination's data channel: ");
        // 4000 frames or 4 s at 1000/s both run about 4 s, leaving time to drop the connection
        // mid-run.
        const QStringList count{"--count", "4000"};
        const QStringList duration{"--duration", "4"};
        QTest::newRow("source lost, --count") << 0 << count << false << source;
        QTest::newRow("source lost, --duration") << 0 << duration << true << source;
        QTest::newRow("destination lost, --count") << 1 << count << true << destination;
        QTest::newRow("destination lost, --duration") << 1 << duration << false << destination;
        // With an echo, SOURCE and DEST are the same gateway; the expected reason names the
        // destination's channel.
        QTest::newRow("echoing gateway lost, --count") << -1 << count << true << destination;
        QTest::newRow("echoing gateway lost, --duration") << -1 << duration << false << destination;
    }
    void channelLostMidRunFails()
    {
        QFETCH(int, lose);
        QFETCH(QStringList, length);
        QFETCH(bool, json);
        QFETCH(QString, reason);
        std::unique_ptr<talvex::sim::Fleet> fleet;
        // Points either at the single simulator or at one gateway of the fleet; both are
        // GatewaySimulator objects with dropAllClients().
        GatewaySimulator *victim = nullptr;
        QStringList arguments{"linktest"};
        if (lose < 0) {
            startSim(true);
            victim = sim.get();
            arguments << "127.0.0.1" << ports();
        } else {
            fleet = pairedFleet(0);
            QVERIFY(fleet->start());
            QVERIFY(waitUntil([&] {
                return fleet->gateway(0).pairStats().up && fleet->gateway(1).pairStats().up;
            }));
            victim = &fleet->gateway(lose);
            arguments << fleet->address(0).toString() << "--to" << fleet->address(1).toString()
                      << fleetPorts(*fleet);
        }
        qint64 bytes = 0;
        // Counts bytes reaching SOURCE's data port, gateway 0 or the simulator, to know the run is
        // under way.
        connect(fleet ? &fleet->gateway(0) : sim.get(), &GatewaySimulator::dataBytesReceived, this,
                [&bytes](const QByteArray &received) { bytes += received.size(); });
        // json alternates between rows so both the JSON and the text report show the lost channel.
        CtlProcess ctl(arguments << "--rate"
                                 << "1000" << length
                                 << (json ? QStringList{"--json"} : QStringList{}));
        // Some hundred frames in, the gateway closes every connection.
        QVERIFY(waitUntil([&] { return bytes > 300 * 21; }));
        victim->dropAllClients();
        QVERIFY(ctl.finish());
        const QByteArray out = ctl.standardOutput();
        QVERIFY2(ctl.process.exitCode() == 1, out + ctl.standardError());
        if (json) {
            const QJsonObject o = jsonOf(out);
            // toBool(true) makes a missing "completed" key read as true, so the comparison fails
            // unless the report states false.
            QCOMPARE(o.value("completed").toBool(true), false);
            QVERIFY2(o.value("reason").toString().startsWith(reason), out.constData());
            QCOMPARE(o.value("verdict").toString(), QStringLiteral("FAIL"));
            // The run stopped early, so fewer than the 4000 frames of the --count rows went out.
            QVERIFY(o.value("sent").toInt() < 4000);
        } else {
            QVERIFY2(out.contains("failed:        " + reason.toLatin1()), out.constData());
            QVERIFY2(out.trimmed().split('\n').constLast().startsWith("FAIL  "), out.constData());
        }
    }

    // A duration is kept when the gateway takes nothing: the sending ends on time, and the run
    // fails for the frames it could not send. (Before, it waited for every frame forever.)
    void durationIsKeptWhenTheGatewayTakesNothing()
    {
        // Data reading is switched off after start, so the simulator takes no frames off the
        // socket and the sender's writes back up.
        startSim(true);
        sim->setDataReading(false);
        // 1 s at 1,000,000 frames/s asks for 1,000,000 frames; the sending must stop at the 1 s
        // mark with fewer sent.
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1", "--duration", "1", "--rate", "1000000",
                                   "--bitrate", "1000000", "--json"} +
                       ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 1);
        const QJsonObject o = jsonOf(ctl.standardOutput());
        // A missing "completed" key would read as true and fail the comparison.
        QCOMPARE(o.value("completed").toBool(true), false);
        QVERIFY2(o.value("reason").toString().contains("frames could be sent in 1 s"),
                 ctl.standardOutput().constData());
        QVERIFY(o.value("sent").toDouble() < 1'000'000);
    }

    void rateAboveTheBusWarns()
    {
        // Warning only: a rate above the bus capacity still runs and passes (exit code 0) against
        // the echo.
        startSim(true);
        // 111 bits a frame without stuff bits: a 10K bus carries at most 90 frames/s.
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1", "--count", "30", "--rate", "300",
                                   "--bitrate", "10000"} +
                       ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        QVERIFY2(ctl.standardError().contains(
                     "warning: a 10K bus carries at most 90 frames/s of this size"),
                 ctl.standardError().constData());
    }

    // Each row is a bad command line; the tool must exit 2 and the simulator must receive no data.
    void usageErrorsSendNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("DLC below 6")
            << QStringList{"--dlc", "5"} << "the frame size must be 6 to 8";
        QTest::newRow("count and duration")
            << QStringList{"--count", "5", "--duration", "1"} << "not both";
        QTest::newRow("not hex") << QStringList{"--id", "12G"} << "not a hexadecimal identifier";
        QTest::newRow("standard ID too big")
            << QStringList{"--id", "800"} << "a standard identifier goes up to 7FF";
        QTest::newRow("rate 0") << QStringList{"--rate", "0"} << "--rate";
        QTest::newRow("loss above 100") << QStringList{"--max-loss", "101"} << "--max-loss";
        // An empty message marks the row without SOURCE: no address is added, and contains("") is
        // always true, so only the exit code and the silence are checked.
        QTest::newRow("no SOURCE") << QStringList{} << "";
    }
    void usageErrorsSendNothing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        startSim(true);
        QStringList all{"linktest"};
        // Every row but the no-SOURCE one gets a valid SOURCE, so the error comes from the row's
        // option alone.
        if (!message.isEmpty())
            all << "127.0.0.1";
        CtlProcess ctl(all + arguments + ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 2);
        QVERIFY2(ctl.standardError().contains(message.toLatin1()), ctl.standardError().constData());
        // Recording is on in startSim, so an empty record shows no frame reached the data port.
        QCOMPARE(sim->dataReceived(), QByteArray());
    }

    // busload against frames whose bits are worked out by hand: t1230 is standard ID 123, DLC 0.
    // SOF 0, ID 00100100011, RTR IDE r0 000, DLC 0000, CRC 110100001011000: the seven dominant
    // bits from r0 to the end of the DLC take one stuff bit, so 47 + 1 = 48 bits a frame.
    void busLoadOfKnownFrames_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Expected bit_rate per report line; the first row relies on the 1000K the simulator
        // reports.
        QTest::addColumn<int>("bitRate"); // 0: unknown
        QTest::newRow("bit rate from the status read (1000K)") << QStringList{} << 1000000;
        QTest::newRow("bit rate given") << QStringList{"--bitrate", "125000"} << 125000;
    }
    void busLoadOfKnownFrames()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, bitRate);
        // Bus traffic comes only from the generator, so every frame is a t1230 of 48 bits.
        startSim(false, 500, "t1230");
        // 3 intervals of 0.4 s give one JSON object per line, 3 lines in all.
        CtlProcess ctl(
            QStringList{"busload", "127.0.0.1", "--json", "--count", "3", "--interval", "0.4"} +
            arguments + ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        const QList<QByteArray> lines = ctl.standardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        double frames = 0;
        for (const QByteArray &line : lines) {
            const QJsonObject o = jsonOf(line);
            frames += o.value("frames").toDouble();
            // bits is frames × 48 exactly, the hand-counted size above.
            QCOMPARE(o.value("bits").toDouble(), 48 * o.value("frames").toDouble());
            QCOMPARE(o.value("bit_rate").toInt(), bitRate);
            const double seconds = o.value("interval_s").toDouble();
            // Each interval is checked against 0.3 s rather than the requested 0.4 s.
            QVERIFY(seconds > 0.3);
            QVERIFY(qAbs(o.value("frames_per_second").toDouble() -
                         o.value("frames").toDouble() / seconds) < 1e-6);
            // load = 48 bits × frames / seconds / bit rate
            QVERIFY(qAbs(o.value("load_percent").toDouble() -
                         48 * o.value("frames").toDouble() / seconds / bitRate * 100) < 1e-9);
        }
        // At least one frame must be seen across the three intervals, or the per-line checks would
        // pass on zeros.
        QVERIFY(frames > 0);
    }

    // A User Defined baud rate: the BTR0/BTR1 pair read with it tells the bit rate, for a 16 MHz
    // CAN clock or --can-clock; a pair that is not a valid timing leaves it to --bitrate.
    void userDefinedBitTiming_data()
    {
        // Three bytes in hex; the last two are the BTR0/BTR1 pair the comments below decode.
        QTest::addColumn<QByteArray>("bitTiming"); // as the simulator reads it back
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("bitRate"); // the line's name part
        QTest::addColumn<QString>("message"); // on stderr; empty: none
        // 03 1C: prescaler 4, 16 quanta: 16 MHz / (2 * 4 * 16) = 125,000.
        QTest::newRow("03 1C at 16 MHz") << QByteArray("00031C") << QStringList{} << "@125000"
                                         << "";
        // 8 MHz / 128 = 62,500.
        QTest::newRow("03 1C at 8 MHz")
            << QByteArray("00031C") << QStringList{"--can-clock", "8000000"} << "@62500"
            << "";
        // 00 00 gives no bit rate at 16 MHz, so the line shows @unknown and stderr names the pair;
        // busload still exits 0.
        QTest::newRow("00 00, not a timing")
            << QByteArray("000000") << QStringList{} << "@unknown"
            << "BTR0/BTR1 00 00 are not a valid timing for a 16 MHz CAN clock";
        // --bitrate supplies the rate that the invalid pair cannot, and no warning is expected.
        QTest::newRow("00 00 with --bitrate")
            << QByteArray("000000") << QStringList{"--bitrate", "500000"} << "@500000"
            << "";
    }
    void userDefinedBitTiming()
    {
        QFETCH(QByteArray, bitTiming);
        QFETCH(QStringList, arguments);
        QFETCH(QString, bitRate);
        QFETCH(QString, message);
        startSim(false, 500, "t1230");
        // User Defined makes busload read bitTiming to find the bit rate instead of using a fixed
        // rate.
        sim->state().canParameters = "1900000000FFFFFFFF00"; // User Defined
        sim->state().bitTiming = bitTiming;
        CtlProcess ctl(QStringList{"busload", "127.0.0.1", "--count", "1", "--interval", "0.3"} +
                       arguments + ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        QVERIFY2(ctl.standardOutput().startsWith("127.0.0.1" + bitRate.toLatin1() + " "),
                 ctl.standardOutput().constData());
        // Rows with an empty message skip the stderr check.
        if (!message.isEmpty())
            QVERIFY2(ctl.standardError().contains(message.toLatin1()),
                     ctl.standardError().constData());
    }

    void linkTestDecodesUserDefinedTiming()
    {
        // The echo lets the 20 frames return so the summary line and its load figure print.
        startSim(true);
        sim->state().canParameters = "1900000000FFFFFFFF00"; // User Defined
        sim->state().bitTiming = "00001C";                   // 16 MHz / (2 * 1 * 16) = 500,000
        CtlProcess ctl(QStringList{"linktest", "127.0.0.1", "--count", "20", "--rate", "500"} +
                       ports());
        QVERIFY(ctl.finish());
        // The load is reported at 500K, decoded from BTR0 00 and BTR1 1C.
        QVERIFY2(ctl.standardOutput().contains("% at 500K (destination)"),
                 ctl.standardOutput().constData());
    }

    void busLoadText()
    {
        // Same timing as the invalid row of userDefinedBitTiming, but the text report is checked
        // in full.
        startSim(false, 500, "t1230");
        sim->state().canParameters = "1900000000FFFFFFFF00"; // User Defined
        sim->state().bitTiming = "000000";                   // BTR0 00, BTR1 00: 3 quanta a bit
        CtlProcess ctl(QStringList{"busload", "127.0.0.1", "--count", "1", "--interval", "0.3"} +
                       ports());
        QVERIFY(ctl.finish());
        QCOMPARE(ctl.process.exitCode(), 0);
        const QString out = QString::fromLatin1(ctl.standardOutput());
        // With no bit rate the line ends in "load unknown" instead of a percentage, and nothing
        // follows it.
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(R"(^127\.0\.0\.1@unknown +\d+ frames/s +\d+ bit/s load unknown\n$)"))
                .match(out)
                .hasMatch(),
            qPrintable(out));
        QVERIFY2(ctl.standardError().contains("the load is unknown: its baud rate is User Defined"),
                 ctl.standardError().constData());

        // A second run against the same simulator: --bitrate 500000 turns the same traffic into a
        // percentage with one decimal.
        CtlProcess known(QStringList{"busload", "127.0.0.1", "--count", "1", "--interval", "0.3",
                                     "--bitrate", "500000"} +
                         ports());
        QVERIFY(known.finish());
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(R"(^127\.0\.0\.1@500000 +\d+ frames/s +\d+ bit/s +\d+\.\d%\n$)"))
                .match(QString::fromLatin1(known.standardOutput()))
                .hasMatch(),
            known.standardOutput().constData());
    }
};

// Runs without a GUI application object, since the suite only drives processes and sockets.
QTEST_GUILESS_MAIN(TestCtlLinkTest)
#include "tst_ctl_linktest.moc"
