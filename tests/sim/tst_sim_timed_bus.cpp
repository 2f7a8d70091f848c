// SPDX-License-Identifier: MIT
// The timed bus: frames take their exact length on the wire, each sender's queue drops and counts
// what does not fit, the lowest identifier wins arbitration, and the bits carried add up.
#include "protocol/can_bits.h"
#include "protocol/can_frame_dialects.h"
#include "sim_peer.h"

#include <QElapsedTimer>
#include <QTest>

using namespace talvex::sim;
using talvex::sim::test::Peer;
using talvex::sim::test::waitUntil;

namespace {

// 10K: an 8-byte frame takes about 11 ms, long enough for a test to queue frames behind it.
const QByteArray k10K = "1000000000FFFFFFFF00";
const QByteArray kUserDefined = "1900000000FFFFFFFF00";

// An 8-byte frame whose bits need no stuffing: 111 bits with the interframe space.
QByteArray plainFrame(int id)
{
    return "t" + QByteArray::number(id, 16).rightJustified(3, '0').toUpper() +
           "85A5A5A5A5A5A5A5A\r";
}

QByteArrayList lines(const QByteArray &received)
{
    QByteArrayList out = received.split('\r');
    out.removeAll(QByteArray());
    return out;
}

struct Bus {
    std::unique_ptr<GatewaySimulator> sim;
    Peer a, b, watcher;

    bool start(const QByteArray &canParameters, int queueLimit, std::uint32_t userBitRate = 500'000)
    {
        Options options;
        options.state.canParameters = canParameters;
        options.busTiming.enabled = true;
        options.busTiming.queueLimit = queueLimit;
        options.busTiming.userBitRate = userBitRate;
        sim = std::make_unique<GatewaySimulator>(options);
        return sim->start() && a.connectTo(sim->dataPort()) && b.connectTo(sim->dataPort()) &&
               watcher.connectTo(sim->dataPort()) &&
               waitUntil([&] { return sim->dataClientCount() == 3; });
    }
};

} // namespace

class TestSimTimedBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesTakeTheirTime_data()
    {
        QTest::addColumn<QByteArray>("parameters");
        QTest::addColumn<uint>("userBitRate");
        QTest::addColumn<int>("minimumMs");
        // 10 frames of 111 bits: 1110 bits, 111 ms at 10 kbit/s and 55.5 ms at 20 kbit/s.
        QTest::newRow("10K") << k10K << 500'000u << 111;
        QTest::newRow("user defined 20000") << kUserDefined << 20'000u << 55;
    }

    void framesTakeTheirTime()
    {
        QFETCH(QByteArray, parameters);
        QFETCH(uint, userBitRate);
        QFETCH(int, minimumMs);
        Bus bus;
        QVERIFY(bus.start(parameters, 256, userBitRate));
        QByteArray ten;
        for (int i = 0; i < 10; ++i)
            ten += plainFrame(0x555);
        QElapsedTimer clock;
        clock.start();
        bus.a.send(ten);
        QVERIFY(waitUntil([&] { return lines(bus.b.received).size() == 10; }));
        // A lower bound only (a busy machine may take longer): never faster than the wire.
        QVERIFY2(clock.elapsed() >= minimumMs - 1, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(bus.sim->busStats().framesCarried, quint64(10));
        QCOMPARE(bus.sim->busStats().bitsCarried, quint64(1110));
        QCOMPARE(bus.sim->busStats().framesDropped, quint64(0));
    }

    void fullQueueDropsAndCounts()
    {
        Bus bus;
        QVERIFY(bus.start(k10K, 8));
        // 40 frames at once: one goes on the wire, eight wait, the rest find the queue full.
        QByteArray burst;
        QByteArrayList sent;
        for (int i = 0; i < 40; ++i) {
            const QByteArray frame =
                "t1238" + QByteArray::number(i, 16).rightJustified(16, '0').toUpper() + "\r";
            sent << frame.chopped(1);
            burst += frame;
        }
        bus.a.send(burst);
        QVERIFY(waitUntil([&] {
            const BusStats s = bus.sim->busStats();
            return s.framesCarried + s.framesDropped == 40 &&
                   lines(bus.b.received).size() == qsizetype(s.framesCarried);
        }));
        const BusStats stats = bus.sim->busStats();
        QVERIFY2(stats.framesDropped > 0 && stats.framesCarried >= 9,
                 qPrintable(QStringLiteral("%1 carried, %2 dropped")
                                .arg(stats.framesCarried)
                                .arg(stats.framesDropped)));
        // What got through is the start of the burst, in order, and every node saw the same.
        const QByteArrayList received = lines(bus.b.received);
        QCOMPARE(received, sent.mid(0, received.size()));
        QCOMPARE(lines(bus.watcher.received), received);
        // The bits carried are those of the frames received, each with its own stuff bits.
        quint64 bits = 0;
        for (const QByteArray &text : received) {
            const auto frame =
                talvex::protocol::parseGatewayFrame({text.constData(), std::size_t(text.size())});
            QVERIFY(frame);
            bits += talvex::protocol::frameBitLength(*frame);
        }
        QCOMPARE(stats.bitsCarried, bits);
    }

    void framesOfANodeThatLeftStillGo()
    {
        Bus bus;
        QVERIFY(bus.start(k10K, 256));
        QByteArray five;
        for (int i = 0; i < 5; ++i)
            five += plainFrame(0x321);
        bus.a.send(five);
        bus.a.socket.disconnectFromHost();
        QVERIFY(waitUntil([&] { return bus.sim->dataClientCount() == 2; }));
        // A new node may take the old one's place in memory; it must still receive them.
        Peer late;
        QVERIFY(late.connectTo(bus.sim->dataPort()));
        QVERIFY(waitUntil([&] { return lines(bus.b.received).size() == 5; }));
        QCOMPARE(bus.sim->busStats().framesCarried, quint64(5));
    }

    void lowestIdentifierWins()
    {
        Bus bus;
        QVERIFY(bus.start(k10K, 256));
        // a fills the bus for about 110 ms; b's frames, queued meanwhile, win every arbitration
        // after the frame already on the wire.
        QByteArray high;
        for (int i = 0; i < 10; ++i)
            high += plainFrame(0x700);
        bus.a.send(high);
        bus.b.send(plainFrame(0x100) + plainFrame(0x100) + plainFrame(0x100));
        QVERIFY(waitUntil([&] { return lines(bus.watcher.received).size() == 13; }));
        const QByteArrayList order = lines(bus.watcher.received);
        // Sent after all of a's frames, b's still went before the last of them, back to back.
        QVERIFY2(order.first().startsWith("t700") && order.last().startsWith("t700"),
                 qPrintable(QString::fromLatin1(order.join(' '))));
        const QByteArray low = plainFrame(0x100).chopped(1);
        const qsizetype firstLow = order.indexOf(low);
        QVERIFY(firstLow > 0);
        QCOMPARE(order.mid(firstLow, 3), QByteArrayList({low, low, low}));
    }

    // Frames shorter than a millisecond, several of them ending between two milliseconds: every
    // one goes out, in order and unchanged, and never before the wire could have carried it.
    void shortFramesAllArriveInOrder_data()
    {
        QTest::addColumn<QByteArray>("parameters");
        QTest::addColumn<uint>("bitRate");
        QTest::newRow("1000K") << QByteArray("1800000000FFFFFFFF00") << 1'000'000u;
        QTest::newRow("800K") << QByteArray("1700000000FFFFFFFF00") << 800'000u;
    }
    void shortFramesAllArriveInOrder()
    {
        QFETCH(QByteArray, parameters);
        QFETCH(uint, bitRate);
        Bus bus;
        QVERIFY(bus.start(parameters, 1000));
        QByteArray burst;
        QByteArrayList sent;
        quint64 bits = 0;
        for (int i = 0; i < 300; ++i) {
            const QByteArray text =
                "t2A58" + QByteArray::number(i * 7919, 16).rightJustified(16, '0').toUpper();
            sent << text;
            burst += text + '\r';
            bits += talvex::protocol::frameBitLength(
                *talvex::protocol::parseGatewayFrame({text.constData(), std::size_t(text.size())}));
        }
        QElapsedTimer clock;
        clock.start();
        bus.a.send(burst);
        QVERIFY(waitUntil([&] { return lines(bus.watcher.received).size() >= 300; }));
        const qint64 elapsedNs = clock.nsecsElapsed();
        QCOMPARE(lines(bus.watcher.received), sent);
        QVERIFY(waitUntil([&] { return lines(bus.b.received).size() >= 300; }));
        QCOMPARE(lines(bus.b.received), sent);
        QCOMPARE(bus.sim->busStats().framesCarried, quint64(300));
        QCOMPARE(bus.sim->busStats().bitsCarried, bits);
        // A lower bound only: never faster than the wire.
        QVERIFY(elapsedNs >= qint64(talvex::protocol::frameDurationNs(unsigned(bits), bitRate)));
    }

    // One frame at a time on a quiet bus, each sent once the previous one arrived: each takes a
    // wake of its own, and each arrives whole.
    void quietBusDeliversEachFrame()
    {
        Bus bus;
        QVERIFY(bus.start("1800000000FFFFFFFF00", 256));
        for (int i = 0; i < 50; ++i) {
            const QByteArray text =
                "t7FF2" + QByteArray::number(i, 16).rightJustified(4, '0').toUpper();
            bus.a.send(text + '\r');
            QVERIFY2(waitUntil([&] { return bus.b.received.endsWith(text + '\r'); }),
                     qPrintable(QStringLiteral("frame %1: %2")
                                    .arg(i)
                                    .arg(QString::fromLatin1(bus.b.received))));
        }
        QCOMPARE(lines(bus.b.received).size(), qsizetype(50));
        QCOMPARE(bus.sim->busStats().framesCarried, quint64(50));
    }
};

QTEST_MAIN(TestSimTimedBus)
#include "tst_sim_timed_bus.moc"
