// SPDX-License-Identifier: MIT
// The stream reader on what the simulator really sends over loopback: its generator's frames at a
// high rate, with and without the gateway's timestamps, and every kind echoed between refusals.
#include "protocol/frame_stream.h"
#include "sim_peer.h"

#include <QTest>
#include <memory>

using namespace talvex;
using protocol::FrameStreamReader;
using protocol::StreamItem;
using protocol::StreamItemKind;
using sim::test::waitUntil;

namespace {

// The two parameter strings differ only in their last two characters. generatorFrames expects
// every item to carry a timestamp under kTimestampsOn and none under kTimestampsOff.
const QByteArray kTimestampsOff = "1800000000FFFFFFFF00";
const QByteArray kTimestampsOn = "1800000000FFFFFFFF01";

// A data channel client that reads what arrives through the stream reader, chunk by chunk.
class StreamClient {
public:
    // The handler counts '\r' bytes before feeding the chunk. So lineEnds is how many lines the
    // simulator ended, whatever the reader does with partial lines. arrivals counts readyRead
    // chunks, and feed appends any finished items to items.
    StreamClient()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            const QByteArray bytes = socket.readAll();
            lineEnds += bytes.count('\r');
            ++arrivals;
            reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())), items);
        });
    }

    // Returns false if the socket never reaches ConnectedState within waitUntil's default wait.
    // Callers wrap the result in QVERIFY.
    bool connectTo(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }

    // Only Frame items are counted. items can also hold other kinds, such as Bell, so this can be
    // less than items.size().
    qsizetype frames() const
    {
        return std::count_if(items.begin(), items.end(),
                             [](const StreamItem &i) { return i.kind == StreamItemKind::Frame; });
    }

    QTcpSocket socket;
    FrameStreamReader reader;
    std::vector<StreamItem> items;
    qsizetype lineEnds = 0;
    int arrivals = 0;
};

std::unique_ptr<sim::GatewaySimulator> startSimulator(const sim::Options &options)
{
    auto gateway = std::make_unique<sim::GatewaySimulator>(options);
    // A failed start only warns and still returns the simulator, leaving the caller's connection
    // check to fail the test.
    if (!gateway->start())
        qWarning("simulator did not start: %s", qPrintable(gateway->errorString()));
    return gateway;
}

} // namespace

class TestFrameStreamSim : public QObject {
    Q_OBJECT

private slots:
    void generatorFrames_data()
    {
        QTest::addColumn<bool>("stamped");
        QTest::newRow("timestamps off") << false;
        QTest::newRow("timestamps on") << true;
    }

    void generatorFrames()
    {
        QFETCH(bool, stamped);
        sim::Options options;
        // A high generation rate makes the simulator deliver frames in many chunks. Traffic
        // recording is switched off for the run.
        options.generateRate = 20000;
        options.recordTraffic = false;
        options.state.canParameters = stamped ? kTimestampsOn : kTimestampsOff;
        const auto gateway = startSimulator(options);
        StreamClient client;
        QVERIFY(client.connectTo(gateway->dataPort()));
        // The second argument gives waitUntil a longer limit while 5000 frames arrive. The checks
        // below don't spin the event loop, so the counts stay fixed while they run.
        QVERIFY(waitUntil([&] { return client.frames() >= 5000; }, 20000));
        client.socket.disconnectFromHost();

        // Every line the simulator ended was read as a frame: none lost, none taken for noise.
        QCOMPARE(client.frames(), client.lineEnds);
        // The item count must also equal the line ends, which rules out any Bell or other
        // non-frame item from the generator.
        QCOMPARE(qsizetype(client.items.size()), client.lineEnds);
        // More than one arrival shows the stream came in several chunks, so the reader's state was
        // carried across feed calls.
        QVERIFY(client.arrivals > 1);
        for (const StreamItem &item : client.items) {
            // Every generated frame is expected to be a standard data frame, with its id within
            // kMaxStandardId and a DLC of at most 8.
            QVERIFY(!item.frame.extended && !item.frame.remote);
            QVERIFY(item.frame.id <= protocol::kMaxStandardId);
            QVERIFY(item.frame.dlc <= 8);
            // A timestamp must be present exactly on the stamped row, and must lie below
            // kTimestampWrapMs.
            QCOMPARE(item.timestampMs.has_value(), stamped);
            if (stamped)
                QVERIFY(*item.timestampMs < protocol::kTimestampWrapMs);
        }
    }

    void echoedKindsBetweenRefusals()
    {
        sim::Options options;
        options.echo = true;
        options.state.canParameters = kTimestampsOn;
        const auto gateway = startSimulator(options);
        StreamClient client;
        QVERIFY(client.connectTo(gateway->dataPort()));

        // The list holds one line of each frame kind, plus "t8000" and "t1239". The test expects
        // those two to come back as Bell items, not frames.
        const QByteArrayList sent = {"t12321122",  "T7FF8", "t8000", "e01ABCDEF3010203",
                                     "E1FFFFFFF9", "t1239", "t0000"};
        // A trailing '\r' ends the last line too. The 7-byte pieces cut lines mid-way: the first
        // piece is "t123211".
        const QByteArray stream = sent.join('\r') + '\r';
        // Written in pieces that cut lines, as a slow sender would.
        for (qsizetype at = 0; at < stream.size(); at += 7) {
            client.socket.write(stream.mid(at, 7));
            client.socket.flush();
        }
        // Waits until there is one item per line sent, refusals included.
        QVERIFY(waitUntil([&] { return client.items.size() >= std::size_t(sent.size()); }));

        // Exactly one item per line, in the order sent, so a refusal neither drops nor merges
        // lines.
        QCOMPARE(client.items.size(), std::size_t(sent.size()));
        for (qsizetype i = 0; i < sent.size(); ++i) {
            const StreamItem &item = client.items[std::size_t(i)];
            const bool refused = sent[i] == "t8000" || sent[i] == "t1239";
            if (refused) {
                QCOMPARE(item.kind, StreamItemKind::Bell);
                continue;
            }
            QCOMPARE(item.kind, StreamItemKind::Frame);
            QVERIFY(item.timestampMs.has_value());
            // Formatting the read frame back to gateway text must reproduce the sent line exactly.
            // value() throws if gatewayFrameText yields nothing.
            QCOMPARE(QByteArray::fromStdString(protocol::gatewayFrameText(item.frame).value()),
                     sent[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestFrameStreamSim)
#include "tst_frame_stream_sim.moc"
