// SPDX-License-Identifier: MIT
// The simulator's virtual CAN bus: forwarding between data clients, the slcan port and its
// translation, timestamps, the generator and robustness against bad input.
#include "sim_peer.h"

#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace talvex::sim;
using talvex::sim::test::Peer;

namespace {

// The slcan port is switched on whatever the caller passed, because init checks slcanPort(). A
// failed start only logs a warning, so the test fails at that later check and not here.
std::unique_ptr<GatewaySimulator> startSimulator(Options options = {})
{
    options.slcanEnabled = true;
    auto sim = std::make_unique<GatewaySimulator>(options);
    if (!sim->start())
        qWarning("simulator did not start: %s", qPrintable(sim->errorString()));
    return sim;
}

// Sends a sentinel frame after the bytes under test: once it arrives, anything the bytes caused
// has arrived before it.
const QByteArray kSentinel = "t7FF0\r";

} // namespace

class TestSimBus : public QObject {
    Q_OBJECT
private:
    // A new simulator is made for each test function. Tests that need other options replace it and
    // then call connectPeers again.
    std::unique_ptr<GatewaySimulator> sim;
    std::unique_ptr<Peer> a;
    std::unique_ptr<Peer> b;

    // Waits until the simulator itself counts both data clients. A frame sent before that could
    // miss a peer that is connected on its side but not yet registered.
    void connectPeers()
    {
        a = std::make_unique<Peer>();
        b = std::make_unique<Peer>();
        QVERIFY(a->connectTo(sim->dataPort()));
        QVERIFY(b->connectTo(sim->dataPort()));
        QVERIFY(test::waitForClients(*sim, 0, 2));
    }

    // Opens an slcan client on the bus.
    std::unique_ptr<Peer> openSlcan()
    {
        // Returns null if the connection fails or "O" is not answered with a bare CR. Only an
        // opened channel takes part in the bus: frames sent while it is closed get a BEL.
        auto peer = std::make_unique<Peer>();
        if (!peer->connectTo(sim->slcanPort()))
            return nullptr;
        if (peer->request("O\r") != "\r")
            return nullptr;
        return peer;
    }

private Q_SLOTS:
    void init()
    {
        sim = startSimulator();
        QVERIFY(sim->slcanPort() != 0);
        connectPeers();
    }
    // The peers are destroyed before the simulator they are connected to.
    void cleanup()
    {
        a.reset();
        b.reset();
        sim.reset();
    }

    // Gateway frame text is a letter, a 3-hex-digit (t/T) or 8-hex-digit (e/E) id, a DLC digit and
    // two hex digits per data byte. For example, "t12321122" is id 123, DLC 2, data 11 22. Remote
    // frames carry no data and accept DLC 9, which a data frame rejects. Lower-case hex is
    // forwarded in upper case.
    void frames_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("forwarded"); // empty: invalid, answered with BEL
        QTest::newRow("standard data") << QByteArray("t12321122") << QByteArray("t12321122");
        QTest::newRow("standard empty") << QByteArray("t0000") << QByteArray("t0000");
        QTest::newRow("standard remote 8") << QByteArray("T7FF8") << QByteArray("T7FF8");
        QTest::newRow("standard remote 9") << QByteArray("T1009") << QByteArray("T1009");
        QTest::newRow("extended empty") << QByteArray("e01ABCDEF0") << QByteArray("e01ABCDEF0");
        QTest::newRow("extended top id")
            << QByteArray("e1FFFFFFF105") << QByteArray("e1FFFFFFF105");
        QTest::newRow("extended eight bytes")
            << QByteArray("e000000018000102030405FEFF") << QByteArray("e000000018000102030405FEFF");
        QTest::newRow("extended remote") << QByteArray("E1FFFFFFF3") << QByteArray("E1FFFFFFF3");
        QTest::newRow("lower-case hex") << QByteArray("t7ff2abcd") << QByteArray("t7FF2ABCD");
        QTest::newRow("standard id 800") << QByteArray("t8000") << QByteArray();
        QTest::newRow("extended id 20000000") << QByteArray("e200000000") << QByteArray();
        QTest::newRow("data DLC 9") << QByteArray("t1239") << QByteArray();
        QTest::newRow("remote DLC letter") << QByteArray("T123A") << QByteArray();
        QTest::newRow("too few data") << QByteArray("t1232112") << QByteArray();
        QTest::newRow("too many data") << QByteArray("t123211223") << QByteArray();
        QTest::newRow("remote with data") << QByteArray("T1231AA") << QByteArray();
        QTest::newRow("short id") << QByteArray("t12") << QByteArray();
        QTest::newRow("id not hex") << QByteArray("t12G0") << QByteArray();
        QTest::newRow("data not hex") << QByteArray("t12311G") << QByteArray();
        QTest::newRow("slcan remote letter") << QByteArray("r1230") << QByteArray();
        QTest::newRow("unknown letter") << QByteArray("x") << QByteArray();
        QTest::newRow("empty line") << QByteArray() << QByteArray();
        QTest::newRow("LF before frame") << QByteArray("\nt1230") << QByteArray();
        QTest::newRow("NUL and high bytes") << QByteArray("\x00\x80\xFF", 3) << QByteArray();
    }
    // A third client checks that a frame reaches every other data client, not just one. For an
    // invalid line, b and c see only the sentinel. For a valid one, they see the normalised frame,
    // then the sentinel. dataReceived keeps the raw bytes, invalid lines included.
    void frames()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, forwarded);
        Peer c;
        QVERIFY(c.connectTo(sim->dataPort()));
        QVERIFY(test::waitForClients(*sim, 0, 3));
        a->send(line + '\r' + kSentinel);
        const QByteArray expected = forwarded.isEmpty() ? kSentinel : forwarded + '\r' + kSentinel;
        QVERIFY(b->waitForBytes(expected.size()));
        QCOMPARE(b->received, expected);
        QVERIFY(c.waitForBytes(expected.size()));
        QCOMPARE(c.received, expected);
        // The sender gets its frames back only with echo; a bad line gets a BEL.
        if (forwarded.isEmpty()) {
            QVERIFY(a->waitForBytes(1));
            QCOMPARE(a->received, QByteArray("\a"));
        } else {
            // Without echo, nothing is expected, so a short wait gives a wrongly echoed frame time
            // to show up before checking that none came.
            QTest::qWait(50);
            QCOMPARE(a->received, QByteArray());
        }
        QCOMPARE(sim->dataReceived(), line + '\r' + kSentinel);
    }

    void echoReturnsFramesToTheSender()
    {
        Options options;
        options.echo = true;
        sim = startSimulator(options);
        connectPeers();
        a->send("t12321122\r");
        // 10 bytes is "t12321122" plus its CR: with echo on, both sender and receiver get it.
        QVERIFY(a->waitForBytes(10));
        QVERIFY(b->waitForBytes(10));
        QCOMPARE(a->received, QByteArray("t12321122\r"));
        QCOMPARE(b->received, QByteArray("t12321122\r"));
    }

    void timestampsFollowTheCanParameters()
    {
        // With this parameter text, every forwarded frame gets four upper-case hex digits
        // appended, each no more than 0xEA5F. The same text with its last two characters changed
        // to 00 leaves the frame unchanged.
        sim->state().canParameters = "1800000000FFFFFFFF01";
        a->send("t12321122\rE1FFFFFFF3\r");
        QVERIFY(b->waitForBytes(28));
        static const QRegularExpression pattern(
            QStringLiteral("^t12321122([0-9A-F]{4})\rE1FFFFFFF3([0-9A-F]{4})\r$"));
        const auto match = pattern.match(QString::fromLatin1(b->received));
        QVERIFY2(match.hasMatch(), b->received.constData());
        for (int i = 1; i <= 2; ++i)
            QVERIFY(match.captured(i).toInt(nullptr, 16) <= 0xEA5F);

        sim->state().canParameters = "1800000000FFFFFFFF00";
        b->received.clear();
        a->send("t0000\r");
        QVERIFY(b->waitForBytes(6));
        QCOMPARE(b->received, QByteArray("t0000\r"));
    }

    void canDefaultsTextIsAcceptedQuietly()
    {
        // This line is neither forwarded nor answered with a BEL. The sentinel proves the line was
        // processed before the silence is checked.
        a->send("99$P1141800000000FFFFFFFF00\r" + kSentinel);
        QVERIFY(b->waitForBytes(kSentinel.size()));
        QCOMPARE(b->received, kSentinel);
        QTest::qWait(50);
        QCOMPARE(a->received, QByteArray());
    }

    // The simulator buffers partial lines across separate TCP writes, so pieces of two frames
    // joined across four writes still arrive as exactly "t12321122\r" (10 bytes) and "t0000\r" (6
    // bytes).
    void framesSplitAcrossWritesAreJoined()
    {
        a->send("t12");
        QTest::qWait(30);
        a->send("32112");
        QTest::qWait(30);
        a->send("2\rt00");
        QTest::qWait(30);
        a->send("00\r");
        QVERIFY(b->waitForBytes(16));
        QCOMPARE(b->received, QByteArray("t12321122\rt0000\r"));
        QCOMPARE(a->received, QByteArray());
    }

    // Once the line passes the cap, everything up to the next CR is discarded. The valid-looking
    // "t1230" glued to the end of the overlong run is therefore never forwarded, and the whole run
    // costs a single BEL.
    void endlessLineIsCappedAndDiscarded()
    {
        // 1024 characters are still a line (an invalid one); one more is discarded unread.
        a->send(QByteArray(1024, 't') + '\r');
        QVERIFY(a->waitForBytes(1));
        a->received.clear();
        a->send(QByteArray(600, 'x'));
        a->send(QByteArray(600, 't'));
        a->send(QByteArray(5000, 'y') + "t1230\r" + kSentinel);
        QVERIFY(b->waitForBytes(kSentinel.size()));
        QCOMPARE(b->received, kSentinel);
        QCOMPARE(a->received, QByteArray("\a"));
    }

    // Waiting until the count drops to one data client makes sure the simulator has dropped a's
    // half line. If that unfinished "t12321" were carried over, c's "t0000" would not arrive
    // unchanged.
    void clientLeavingMidLineHarmsNobody()
    {
        a->send("t12321");
        QTest::qWait(30);
        a.reset();
        QVERIFY(test::waitForClients(*sim, 0, 1));
        Peer c;
        QVERIFY(c.connectTo(sim->dataPort()));
        QVERIFY(test::waitForClients(*sim, 0, 2));
        c.send("t0000\r");
        QVERIFY(b->waitForBytes(6));
        QCOMPARE(b->received, QByteArray("t0000\r"));
    }

    // Because 37 is odd, (i * 37) & 0xFF goes through all 256 byte values in every run of 256.
    // Every reply byte to the sender must be a BEL, and a later valid frame must still be
    // forwarded.
    void garbageIsAnsweredAndServiceGoesOn()
    {
        QByteArray junk;
        for (int i = 0; i < 4096; ++i)
            junk.append(char((i * 37) & 0xFF));
        a->send(junk + '\r' + kSentinel);
        QVERIFY(b->waitForBytes(kSentinel.size()));
        QVERIFY(b->received.endsWith(kSentinel));
        QVERIFY(a->waitForBytes(1));
        QCOMPARE(a->received.count('\a'), a->received.size());
        a->received.clear();
        a->send("t0000\r");
        QVERIFY(b->waitForBytes(kSentinel.size() + 6));
        QVERIFY(b->received.endsWith("t0000\r"));
    }

    void slcanCommands_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer"); // empty: checked by pattern below
        QTest::newRow("open") << QByteArray("O") << QByteArray("\r");
        QTest::newRow("listen only") << QByteArray("L") << QByteArray("\r");
        QTest::newRow("close") << QByteArray("C") << QByteArray("\r");
        QTest::newRow("S0") << QByteArray("S0") << QByteArray("\r");
        QTest::newRow("S8") << QByteArray("S8") << QByteArray("\r");
        QTest::newRow("S9") << QByteArray("S9") << QByteArray("\a");
        QTest::newRow("bit timing") << QByteArray("s031C") << QByteArray("\r");
        QTest::newRow("bit timing short") << QByteArray("s031") << QByteArray("\a");
        QTest::newRow("timestamps off") << QByteArray("Z0") << QByteArray("\r");
        QTest::newRow("timestamps on") << QByteArray("Z1") << QByteArray("\r");
        QTest::newRow("timestamps 2") << QByteArray("Z2") << QByteArray("\a");
        QTest::newRow("acceptance code") << QByteArray("M00000000") << QByteArray("\r");
        QTest::newRow("acceptance mask") << QByteArray("mFFFFFFFF") << QByteArray("\r");
        QTest::newRow("mask without value") << QByteArray("m") << QByteArray("\a");
        QTest::newRow("UART") << QByteArray("U1") << QByteArray("\r");
        QTest::newRow("auto retransmit off") << QByteArray("X0") << QByteArray("\r");
        QTest::newRow("auto retransmit on") << QByteArray("X1") << QByteArray("\r");
        QTest::newRow("version") << QByteArray("V") << QByteArray();
        QTest::newRow("serial number") << QByteArray("N") << QByteArray();
        QTest::newRow("status flags") << QByteArray("F") << QByteArray("F00\r");
        QTest::newRow("unknown") << QByteArray("Q") << QByteArray("\a");
        QTest::newRow("empty") << QByteArray() << QByteArray("\a");
        QTest::newRow("frame while closed") << QByteArray("t0000") << QByteArray("\a");
    }
    // Each command goes to a fresh, unopened slcan connection. The V and N answers are not fixed,
    // so they are checked by their shape: V with four digits, and N with four characters, each
    // ending in CR.
    void slcanCommands()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        Peer slcan;
        QVERIFY(slcan.connectTo(sim->slcanPort()));
        const QByteArray reply = slcan.request(command + '\r');
        if (command == "V")
            QVERIFY2(QRegularExpression(QStringLiteral("^V[0-9]{4}\r$"))
                         .match(QString::fromLatin1(reply))
                         .hasMatch(),
                     reply.constData());
        else if (command == "N")
            QVERIFY2(reply.size() == 6 && reply.startsWith('N') && reply.endsWith('\r'),
                     reply.constData());
        else
            QCOMPARE(reply, answer);
    }

    // The two sides spell frame types differently. Gateway T and E are remote standard and remote
    // extended; slcan uses r and R for those. Gateway e becomes slcan T, while standard data t is
    // the same on both.
    void slcanTranslation_data()
    {
        QTest::addColumn<QByteArray>("gateway");
        QTest::addColumn<QByteArray>("slcan");
        QTest::newRow("standard data") << QByteArray("t12321122") << QByteArray("t12321122");
        QTest::newRow("standard remote") << QByteArray("T7FF8") << QByteArray("r7FF8");
        QTest::newRow("extended data")
            << QByteArray("e01ABCDEF3010203") << QByteArray("T01ABCDEF3010203");
        QTest::newRow("extended remote") << QByteArray("E1FFFFFFF0") << QByteArray("R1FFFFFFF0");
    }
    // Translation is checked both ways. A frame from the slcan node reaches a and b as gateway
    // text. b then holds the line twice, once from a and once from the node, and the node does not
    // get its own frame back.
    void slcanTranslation()
    {
        QFETCH(QByteArray, gateway);
        QFETCH(QByteArray, slcan);
        const auto node = openSlcan();
        QVERIFY(node);
        a->send(gateway + '\r');
        QVERIFY(node->waitForBytes(slcan.size() + 1));
        QCOMPARE(node->received, slcan + '\r');

        node->send(slcan + '\r');
        QVERIFY(a->waitForBytes(gateway.size() + 1));
        QCOMPARE(a->received, gateway + '\r');
        QVERIFY(b->waitForBytes(2 * (gateway.size() + 1)));
        QCOMPARE(b->received, gateway + '\r' + gateway + '\r');
        QCOMPARE(node->received, slcan + '\r');
    }

    // In listen-only mode, the node's own frames get a BEL but bus traffic still reaches it. After
    // C, it gets nothing, while b still sees both lines (12 bytes).
    void slcanClosedOrListeningOnly()
    {
        const auto node = openSlcan();
        QVERIFY(node);
        QCOMPARE(node->request("L\r"), QByteArray("\r"));
        QCOMPARE(node->request("t0000\r"), QByteArray("\a"));
        a->send("t1230\r");
        QVERIFY(node->waitForBytes(6));
        QCOMPARE(node->received, QByteArray("t1230\r"));
        node->received.clear();

        QCOMPARE(node->request("C\r"), QByteArray("\r"));
        b->received.clear();
        a->send("t4560\r" + kSentinel);
        QVERIFY(b->waitForBytes(12));
        QTest::qWait(50);
        QCOMPARE(node->received, QByteArray());
        QCOMPARE(b->received, "t4560\r" + kSentinel);
    }

    // Z1 adds four hex digits to each frame: "t1230", the timestamp and CR make 10 bytes.
    void slcanTimestamps()
    {
        const auto node = openSlcan();
        QVERIFY(node);
        QCOMPARE(node->request("Z1\r"), QByteArray("\r"));
        a->send("t1230\r");
        QVERIFY(node->waitForBytes(10));
        QVERIFY2(QRegularExpression(QStringLiteral("^t1230[0-9A-F]{4}\r$"))
                     .match(QString::fromLatin1(node->received))
                     .hasMatch(),
                 node->received.constData());
    }

    void generatorFillsTheBus_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("random") << QByteArray();
        QTest::newRow("fixed") << QByteArray("e1ABCDEF0211FF");
    }
    // At 2000 frames per second, 50 complete lines should come well within the 10 s limit. The
    // last element of the split is skipped because it may be a partial line. Random frames are
    // standard data frames with the id's first digit 0-7, so they stay within 7FF, and exactly two
    // hex digits per DLC.
    void generatorFillsTheBus()
    {
        QFETCH(QByteArray, frame);
        Options options;
        options.generateRate = 2000;
        options.generateFrame = frame;
        sim = startSimulator(options);
        connectPeers();
        QVERIFY(test::waitUntil([this] { return a->received.count('\r') >= 50; }, 10000));
        const QByteArrayList lines = a->received.split('\r');
        static const QRegularExpression standardData(
            QStringLiteral("^t[0-7][0-9A-F]{2}([0-8])([0-9A-F]*)$"));
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            if (!frame.isEmpty()) {
                QCOMPARE(lines[i], frame);
                continue;
            }
            const auto match = standardData.match(QString::fromLatin1(lines[i]));
            QVERIFY2(match.hasMatch(), lines[i].constData());
            QCOMPARE(match.captured(2).size(), 2 * match.captured(1).toInt());
        }
        QVERIFY(b->waitForBytes(1));
    }

    // "t8000" is the same out-of-range id that frames_data rejects, so start() fails and leaves an
    // error text.
    void generatorRejectsBadFrameText()
    {
        Options options;
        options.generateRate = 10;
        options.generateFrame = "t8000";
        GatewaySimulator bad(options);
        QVERIFY(!bad.start());
        QVERIFY(!bad.errorString().isEmpty());
    }
};

// Needs a QCoreApplication event loop for the sockets, but no GUI.
QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_sim_bus.moc"
