// SPDX-License-Identifier: MIT
// The bridge's server against the simulator on loopback, with plain sockets as its clients: the
// socketcand and slcan sessions to the letter, frames of every kind both ways, clients seeing
// each other, a stalled client cut off while the others go on, and the closing words.
#include "ctl/bridge_server.h"
#include "sim_peer.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <sys/socket.h>

using talvex::ctl::BridgeProtocol;
using talvex::ctl::BridgeServer;
using talvex::gateway::FrameChannel;
using talvex::sim::GatewaySimulator;
using talvex::sim::test::Peer;
using talvex::sim::test::waitUntil;

namespace {

// Bound in milliseconds on opening the gateway channel, on waiting for a close and on the server's
// closed signal; the bridge, simulator and clients all run in this process, on its event loop.
constexpr int kWaitMs = 5000;

// socketcand's frame elements with the time taken out: "< frame 123 T 1122 >".
QByteArray withoutTimes(QByteArray text)
{
    // Group 1 keeps "< frame " or "< rtr " and the id; the time, digits with a point and six
    // decimals, is replaced by "T". For example, "< frame 123 1700.123456 1122 >" becomes "< frame
    // 123 T 1122 >". Static, so it is compiled once for every call.
    static const QRegularExpression time(QStringLiteral(R"((< (?:frame|rtr) \w+ )\d+\.\d{6} )"));
    return QString::fromLatin1(text).replace(time, QStringLiteral("\\1T ")).toLatin1();
}

} // namespace

// Each test builds its own simulator, channel and server through startBridge, and cleanup tears
// them down, so no connection or listener outlives a test.
class TestBridgeServer : public QObject {
    Q_OBJECT
private:
    // The simulated gateway; the channel, the node and every test client talk to it or through it.
    std::unique_ptr<GatewaySimulator> sim;
    // The bridge's one connection to the gateway's data port; the server is given it by reference,
    // so it must outlive the server.
    std::unique_ptr<FrameChannel> gateway;
    std::unique_ptr<BridgeServer> server;
    std::unique_ptr<Peer> node; // another node on the gateway's bus
    // The text of every BridgeServer::message since init, shown when a check fails and searched
    // for the cut-off line.
    QStringList messages;

    // The order matters: the channel must have opened before the server is built on it, and both
    // listeners use port 0 so the system picks free ports, read back later through server->port().
    // The last wait holds until the simulator sees its data connections, so that no frame from the
    // node is sent before the bridge is there to take it.
    void startBridge(BridgeServer::Settings settings = {})
    {
        sim = std::make_unique<GatewaySimulator>();
        QVERIFY(sim->start());
        gateway = std::make_unique<FrameChannel>();
        QSignalSpy opened(gateway.get(), &FrameChannel::opened);
        gateway->open(QStringLiteral("127.0.0.1"), sim->dataPort(), kWaitMs);
        QVERIFY(opened.wait(kWaitMs));
        server = std::make_unique<BridgeServer>(*gateway, settings);
        QObject::connect(server.get(), &BridgeServer::message,
                         [this](const QString &text) { messages << text; });
        const QHostAddress loopback(QHostAddress::LocalHost);
        QVERIFY(server->listen(BridgeProtocol::Socketcand, loopback, 0));
        QVERIFY(server->listen(BridgeProtocol::Slcan, loopback, 0));
        node = std::make_unique<Peer>();
        QVERIFY(node->connectTo(sim->dataPort()));
        QVERIFY(talvex::sim::test::waitForClients(*sim, 0, 2));
    }

    // A socketcand client in raw mode, its greeting and answers checked to the letter.
    // receiveBuffer: the size of its socket's receive buffer in the kernel, 0 for the default.
    std::unique_ptr<Peer> socketcandClient(int receiveBuffer = 0)
    {
        // Returns nullptr on any mismatch, so a caller's QVERIFY(client) catches a wrong greeting
        // or answer as well as a failed connection.
        auto peer = std::make_unique<Peer>();
        // Set before connecting, so that the kernel buffer is in place from the start of the
        // connection.
        if (receiveBuffer > 0)
            peer->socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                         receiveBuffer);
        // "< hi >" is exactly six bytes, so waiting for six and comparing checks the whole
        // greeting and nothing after it.
        if (!peer->connectTo(server->port(BridgeProtocol::Socketcand)) || !peer->waitForBytes(6) ||
            peer->received != "< hi >")
            return nullptr;
        if (peer->request("< open talvex0 >") != "< ok >" ||
            peer->request("< rawmode >") != "< ok >")
            return nullptr;
        // Frames reach it once it has settled in raw mode.
        QTest::qWait(150);
        return peer;
    }

    std::unique_ptr<Peer> slcanClient()
    {
        auto peer = std::make_unique<Peer>();
        // The slcan open command "O" is answered with a bare carriage return; any other answer
        // gives nullptr.
        if (!peer->connectTo(server->port(BridgeProtocol::Slcan)) || peer->request("O\r") != "\r")
            return nullptr;
        return peer;
    }

    // Every kind of frame from the other node, then a sentinel that shows all has arrived.
    void sendEveryKindFromTheBus() { node->send("t12321122\rT7FF8\re01ABCDEF0\rE1FFFFFFF9\r"); }

private Q_SLOTS:
    // The server and its message connection are rebuilt in each test, so the messages of one test
    // never show in another.
    void init() { messages.clear(); }
    // Reverse order of building: the server goes before the gateway channel it holds by reference,
    // and the simulator goes last.
    void cleanup()
    {
        node.reset();
        server.reset();
        gateway.reset();
        sim.reset();
    }

    void socketcandBothWays()
    {
        startBridge();
        auto client = socketcandClient();
        QVERIFY(client);
        sendEveryKindFromTheBus();
        // The extended frame with DLC 0 shows an empty data field, hence two spaces before ">".
        const QByteArray expected = " < frame 123 T 1122 > < rtr 7FF T 8 >"
                                    " < frame 01ABCDEF T  > < rtr 1FFFFFFF T 9 >";
        QVERIFY(waitUntil([&] { return withoutTimes(client->received) == expected; }));
        // Every socketcand send form must reach the bus as the gateway's text, checked against
        // onTheBus below.
        client->send("< send 123 2 11 22 >< sendrtr 1ABCDEF0 3 >< send 800 0 >"
                     "< send 00000001 1 ff >< sendrtr 7FF 0 >");
        // Traced: "< send 800 0 >" has an id above 7FF, so it goes out extended as e000008000; "<
        // send 00000001 1 ff >" is written with eight digits and goes out extended too, its data
        // in upper case as e000000011FF; "< sendrtr 7FF 0 >" becomes T7FF0.
        const QByteArray onTheBus = "t12321122\rE1ABCDEF03\re000008000\re000000011FF\rT7FF0\r";
        QVERIFY(node->waitForBytes(onTheBus.size()));
        QCOMPARE(node->received, onTheBus);
    }

    // Each row is sent right after the greeting; answer is all the client must get back, and
    // closes says whether the server then ends the connection.
    void socketcandSession_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("another bus")
            << QByteArray("< open can0 >")
            << QByteArray("< error could not open bus can0: this bridge serves talvex0 >") << true;
        QTest::newRow("send before open")
            << QByteArray("< send 123 0 >")
            << QByteArray("< error open a bus first:   open talvex0   >") << false;
        QTest::newRow("echo") << QByteArray("< echo >") << QByteArray("< echo >") << false;
        QTest::newRow("open twice") << QByteArray("< open talvex0 >< open talvex0 >")
                                    << QByteArray("< ok >< error a bus is open already >") << false;
        QTest::newRow("a command not offered")
            << QByteArray("< open talvex0 >< subscribe 0 0 123 >")
            << QByteArray("< ok >< error unknown command subscribe >") << false;
        // The form python-can uses for a remote frame, a DLC with no data bytes after it, is
        // answered with an error rather than sent.
        QTest::newRow("python-can's remote frame")
            << QByteArray("< open talvex0 >< send 123 2  >")
            << QByteArray("< ok >< error send: DLC 2 with 0 data bytes >") << false;
    }

    void socketcandSession()
    {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        QFETCH(bool, closes);
        startBridge();
        Peer client;
        QVERIFY(client.connectTo(server->port(BridgeProtocol::Socketcand)));
        QVERIFY(client.waitForBytes(6));
        // Drops the greeting, so that the comparison covers only the answer to sent.
        client.received.clear();
        client.send(sent);
        QVERIFY(client.waitForBytes(answer.size()));
        QCOMPARE(client.received, answer);
        // Where no close is expected, only 100 ms are waited, and the connection must still be
        // open after them.
        QCOMPARE(client.waitForClose(closes ? kWaitMs : 100), closes);
        // No row, not even a refused one, may put anything on the gateway's data channel.
        QCOMPARE(sim->dataReceived(), QByteArray());
    }

    void socketcandBcmModeStopsFrames()
    {
        startBridge();
        auto client = socketcandClient();
        QVERIFY(client);
        // In bcmmode this client is not sent raw frames any more.
        QCOMPARE(client->request("< bcmmode >"), QByteArray("< ok >"));
        node->send("t1230\r");
        // Sent after the frame, answered after it: nothing came in between.
        QCOMPARE(client->request("< echo >"), QByteArray("< echo >"));
    }

    void slcanBothWays()
    {
        startBridge();
        auto client = slcanClient();
        QVERIFY(client);
        sendEveryKindFromTheBus();
        const QByteArray expected = "t12321122\rr7FF8\rT01ABCDEF0\rR1FFFFFFF9\r";
        QVERIFY(client->waitForBytes(expected.size()));
        QCOMPARE(client->received, expected);
        client->received.clear();
        // With timestamps on, the gateway's own stamp is passed on.
        QCOMPARE(client->request("Z1\r"), QByteArray("\r"));
        sim->sendToDataClients("t1230ABCD\r");
        QVERIFY(client->waitForBytes(9));
        QCOMPARE(client->received, QByteArray("t1230ABCD\r"));
        node->received.clear();
        // Traced from slcan to the gateway's text: r7FF8 becomes T7FF8, T1ABCDEF00 becomes
        // e1ABCDEF00 and R000000019 becomes E000000019, while t stays t.
        client->send("t12321122\rr7FF8\rT1ABCDEF00\rR000000019\r");
        const QByteArray onTheBus = "t12321122\rT7FF8\re1ABCDEF00\rE000000019\r";
        QVERIFY(node->waitForBytes(onTheBus.size()));
        QCOMPARE(node->received, onTheBus);
        // A closed channel takes no frames.
        QCOMPARE(client->request("C\r"), QByteArray("\r"));
        // "\a", the bell, is slcan's answer for a refused command.
        QCOMPARE(client->request("t1230\r"), QByteArray("\a"));
    }

    // A frame from one client reaches the bus and every other client, whatever its protocol, but
    // not the client that sent it: a gets only c's frame, c only a's, and b both.
    void clientsSeeEachOther()
    {
        startBridge();
        auto a = socketcandClient();
        auto b = socketcandClient();
        auto c = slcanClient();
        QVERIFY(a && b && c);
        a->send("< send 123 1 AA >");
        c->send("T000000010\r");
        const QByteArray onTheBus = "t1231AA\re000000010\r";
        QVERIFY(node->waitForBytes(onTheBus.size()));
        QCOMPARE(node->received, onTheBus);
        QVERIFY(waitUntil([&] {
            return withoutTimes(b->received) == " < frame 123 T AA > < frame 00000001 T  >";
        }));
        QCOMPARE(withoutTimes(a->received), QByteArray(" < frame 00000001 T  >"));
        QCOMPARE(c->received, QByteArray("t1231AA\r"));
    }

    void stalledClientIsCutOffOthersGoOn()
    {
        BridgeServer::Settings settings;
        // 64 KiB, the bound on what the bridge holds for one client; the cut-off message below
        // names it as 65536 bytes.
        settings.clientBuffer = 64 * 1024;
        startBridge(settings);
        auto reader = socketcandClient();
        // Small kernel buffers on its side, so that the bridge's bound is what fills up.
        auto stalled = socketcandClient(4096);
        QVERIFY(reader && stalled);
        // Takes nothing more off the network from here on.
        stalled->socket.setReadBufferSize(1);
        stalled->received.clear();
        QObject::disconnect(&stalled->socket, &QTcpSocket::readyRead, nullptr, nullptr);
        reader->received.clear();

        // The bus keeps sending; the reader keeps up, the stalled client takes nothing.
        constexpr int kChunks = 80;
        // 80 chunks of 500 give 40000 frames of 8 bytes each; as socketcand text that is well over
        // a megabyte, far more than the 64 KiB bound plus a 4096-byte kernel buffer.
        constexpr int kChunkFrames = 500;
        const auto dataOf = [](int i) {
            // Adding i to 0x1000000000000000 keeps every value at 16 hex digits, so each frame
            // carries 8 bytes and its data says its place: i = 0 gives 1000000000000000 and the
            // last, 39999, gives 1000000000009C3F.
            return QByteArray::number(0x1000000000000000ULL + quint64(i), 16).toUpper();
        };
        for (int chunk = 0; chunk < kChunks; ++chunk) {
            QByteArray burst;
            for (int i = chunk * kChunkFrames; i < (chunk + 1) * kChunkFrames; ++i)
                burst += "t7FF8" + dataOf(i) + '\r';
            node->send(burst);
            const qsizetype expected = (chunk + 1) * kChunkFrames;
            // Each chunk waits until the reader has every frame so far, so the bus never gets
            // ahead of the reader, and a missed frame or the reader's own cut-off shows here with
            // the server's messages.
            QVERIFY2(waitUntil([&] { return reader->received.count("< frame") == expected; }),
                     qPrintable(messages.join(u'\n')));
        }
        // In order, none lost.
        QVERIFY(reader->received.endsWith(" " + dataOf(kChunks * kChunkFrames - 1) + " >"));
        // The stalled client is dropped while the reader stays.
        QVERIFY(waitUntil([&] { return server->clientCount() == 1; }));
        // Exactly one cut-off message: only the stalled client, and only once.
        QVERIFY2(messages.filter(QStringLiteral("cut off: it left more than 65536 bytes unread"))
                         .size() == 1,
                 qPrintable(messages.join(u'\n')));
    }

    void closingTellsSocketcandClients()
    {
        startBridge();
        auto a = socketcandClient();
        auto b = slcanClient();
        QVERIFY(a && b);
        QSignalSpy closed(server.get(), &BridgeServer::closed);
        // The reason given here is what a socketcand client is told; an slcan client is given
        // nothing before the close.
        server->closeAll(QStringLiteral("the bridge is ending"));
        QVERIFY(a->waitForClose());
        QVERIFY(b->waitForClose());
        QCOMPARE(a->received, QByteArray("< error the bridge is ending >"));
        QCOMPARE(b->received, QByteArray());
        // closed is emitted once, and it may come after the clients have seen the close, hence the
        // retrying compare.
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, kWaitMs);
        QCOMPARE(server->clientCount(), 0);
        // No longer listening.
        QCOMPARE(server->port(BridgeProtocol::Socketcand), quint16(0));
    }
};

// A QCoreApplication main, with no GUI, that runs every private slot as a test.
QTEST_GUILESS_MAIN(TestBridgeServer)
#include "tst_bridge_server.moc"
