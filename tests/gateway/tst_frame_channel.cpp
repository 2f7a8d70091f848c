// SPDX-License-Identifier: MIT
// The data-channel client against the simulator on loopback: frames both ways, what else arrives,
// and every way the channel can end.
#include "gateway/frame_channel.h"
#include "sim_peer.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using talvex::gateway::FrameChannel;
using talvex::gateway::ReceivedFrame;
using talvex::protocol::CanFrame;
using talvex::sim::GatewaySimulator;
using talvex::sim::test::Peer;
using talvex::sim::test::waitUntil;

namespace {

// Longest wait for a connection or a signal, in milliseconds.
constexpr int kWaitMs = 5000;

// Every frame that arrived, as the gateway's text with the timestamp (if any) after a space.
struct Collector {
    // Keeps every frame's gateway text, or "?" when it has none, and every other line in arrival
    // order. The host time must be a wall-clock time in microseconds since the epoch, not zero or
    // a small counter.
    explicit Collector(FrameChannel &channel)
    {
        QObject::connect(&channel, &FrameChannel::framesArrived,
                         [this](const std::vector<ReceivedFrame> &frames) {
                             for (const ReceivedFrame &f : frames) {
                                 QByteArray text = QByteArray::fromStdString(
                                     talvex::protocol::gatewayFrameText(f.frame).value_or("?"));
                                 if (f.gatewayTimestampMs)
                                     text += ' ' + QByteArray::number(*f.gatewayTimestampMs);
                                 texts << text;
                                 QVERIFY(f.hostTimeUs > 1'600'000'000'000'000);
                             }
                         });
        QObject::connect(&channel, &FrameChannel::otherLineArrived,
                         [this](const QString &text) { others << text; });
    }
    QList<QByteArray> texts;
    QStringList others;
};

// Data bytes fill the frame's data from the start; any not given keep their default value.
CanFrame frame(std::uint32_t id, bool extended, bool remote, std::uint8_t dlc,
               std::initializer_list<std::uint8_t> data = {})
{
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.dlc = dlc;
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

} // namespace

// init gives each case a fresh simulator, and cleanup drops the channel before the simulator it
// connects to.
class TestFrameChannel : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<GatewaySimulator> sim;
    std::unique_ptr<FrameChannel> channel;

    // Returns only once the channel reports it is open and the simulator has counted one client.
    void openChannel()
    {
        channel = std::make_unique<FrameChannel>();
        QSignalSpy opened(channel.get(), &FrameChannel::opened);
        channel->open(QStringLiteral("127.0.0.1"), sim->dataPort(), kWaitMs);
        QVERIFY(opened.wait(kWaitMs));
        QVERIFY(channel->isOpen());
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 1));
    }

private Q_SLOTS:
    void init()
    {
        sim = std::make_unique<GatewaySimulator>();
        QVERIFY(sim->start());
    }
    void cleanup()
    {
        channel.reset();
        sim.reset();
    }

    void readsFramesAndTellsTheRestApart()
    {
        openChannel();
        Collector collector(*channel);
        QSignalSpy refused(channel.get(), &FrameChannel::refused);
        // One write that mixes frames of every kind, a timestamp, a BEL, an echoed command and
        // a control byte.
        sim->sendToDataClients("t12321122\re01ABCDEF0\rT7FF8EA5F\r\a99$P1141800000000FFFFFFFF00\r"
                               "E1FFFFFFF9\rx\x01y\n");
        // The two non-frame lines come last in the write, so waiting for both also waits for the
        // frames before them.
        QVERIFY(waitUntil([&] { return collector.others.size() == 2; }));
        // "T7FF8EA5F" is a standard remote frame with id 7FF and dlc 8, followed by the timestamp
        // 0xEA5F = 59999 ms. "e" is an extended data frame and "E" an extended remote one.
        QCOMPARE(collector.texts,
                 (QList<QByteArray>{"t12321122", "e01ABCDEF0", "T7FF8 59999", "E1FFFFFFF9"}));
        // The control byte comes out escaped as the text "\x01".
        QCOMPARE(collector.others,
                 (QStringList{"99$P1141800000000FFFFFFFF00", QStringLiteral("x\\x01y")}));
        // The single BEL is the single refusal: it counts as a refusal and is neither a frame nor
        // another line.
        QCOMPARE(refused.size(), 1);
        QCOMPARE(channel->framesReceived(), 4u);
        QCOMPARE(channel->refusals(), 1u);
        QCOMPARE(channel->otherLines(), 2u);
    }

    void sendsFramesOnTheBus()
    {
        openChannel();
        Peer node;
        QVERIFY(node.connectTo(sim->dataPort()));
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 2));
        QVERIFY(channel->send(frame(0x123, false, false, 2, {0x11, 0x22})));
        // Extended remote frame with dlc 9: a remote frame may give a dlc above 8.
        QVERIFY(channel->send(frame(0x1ABCDEF, true, true, 9)));
        // The gateway's text cannot say these: nothing is written.
        QVERIFY(!channel->send(frame(0x800, false, false, 0)));
        QVERIFY(!channel->send(frame(0x1, false, false, 9)));
        // Only the two accepted frames go out, each ending in '\r'.
        const QByteArray expected = "t12321122\rE01ABCDEF9\r";
        QVERIFY(node.waitForBytes(expected.size()));
        QCOMPARE(node.received, expected);
        QCOMPARE(sim->dataReceived(), expected);
        channel->close();
        // Once the channel is closed, sending fails.
        QVERIFY(!channel->send(frame(0x123, false, false, 0)));
    }

    // Covers both ways of losing the channel: a gateway that refuses the data connection, and one
    // that drops it after it opened.
    void reportsLossOncePerOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("nobody listens") << "refused";
        QTest::newRow("the gateway closes") << "dropped";
    }

    void reportsLossOncePerOpen()
    {
        QFETCH(QString, how);
        std::unique_ptr<QSignalSpy> lostSpy;
        if (how == QLatin1String("refused")) {
            talvex::sim::Options options;
            options.faults.refuseData = true;
            GatewaySimulator refusing(options);
            QVERIFY(refusing.start());
            channel = std::make_unique<FrameChannel>();
            lostSpy = std::make_unique<QSignalSpy>(channel.get(), &FrameChannel::lost);
            channel->open(QStringLiteral("127.0.0.1"), refusing.dataPort(), kWaitMs);
        } else {
            openChannel();
            lostSpy = std::make_unique<QSignalSpy>(channel.get(), &FrameChannel::lost);
            sim->dropAllClients();
        }
        QSignalSpy &lost = *lostSpy;
        // Lost must come with a non-empty reason and leave the channel closed.
        QVERIFY(lost.wait(kWaitMs));
        QVERIFY(!lost.constFirst().constFirst().toString().isEmpty());
        QVERIFY(!channel->isOpen());
        // Gives a second lost signal time to arrive, so that one emission per open is checked.
        QTest::qWait(50);
        QCOMPARE(lost.size(), 1);
    }

    // A close of our own flushes what is pending, disconnects and never signals lost.
    void ourOwnCloseIsNoLoss()
    {
        openChannel();
        QSignalSpy lost(channel.get(), &FrameChannel::lost);
        QVERIFY(channel->send(frame(0x7FF, false, false, 0)));
        channel->close();
        QVERIFY(!channel->isOpen());
        // What was pending went out before the close.
        QVERIFY(waitUntil([&] { return sim->dataReceived() == "t7FF0\r"; }));
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 0));
        QCOMPARE(lost.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFrameChannel)
#include "tst_frame_channel.moc"
