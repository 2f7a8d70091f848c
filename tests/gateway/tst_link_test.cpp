// SPDX-License-Identifier: MIT
// The link test's model: its frames to the byte, the statistics of hand-made runs against figures
// worked out by hand, and whole runs between data channels of the simulator on loopback.
#include "gateway/can_bit_rate.h"
#include "gateway/link_test.h"
#include "protocol/can_bits.h"
#include "sim_peer.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>
#include <numeric>
#include <random>

using talvex::gateway::FrameChannel;
using talvex::gateway::LinkTestReport;
using talvex::gateway::LinkTestRun;
using talvex::gateway::LinkTestSettings;
using talvex::gateway::LinkTestStatistics;
using talvex::gateway::ReceivedFrame;
using talvex::protocol::CanFrame;
using talvex::sim::GatewaySimulator;
using talvex::sim::test::waitUntil;

namespace {

// The run tag shared by every frame built or checked in these tests; its trailing bytes appear at
// the start of the expected payloads in framesCarryTagAndSequence_data.
constexpr std::uint32_t kTag = 0xA1B2C3D4;

// One event of a hand-made run: a send, or a frame at DEST (a sequence number of this run, or
// another frame when seq is negative: -1 another identifier, -2 a number never sent).
struct Event {
    // Only 's' is tested for explicitly, so any other character is treated as a received frame.
    char kind; // 's' sent, 'r' received
    // Microseconds on the same clock for sends and receipts; latency is a receipt's time minus the
    // send time of its sequence number.
    std::int64_t timeUs;
    // Read only for received events; sends carry no number because the n-th send of a run is
    // sequence n.
    int seq = 0;
};

// Replays a hand-made run into a fresh LinkTestStatistics in the order given. Each send calls
// frameSent with only its time, so sequence numbers come from send order. Each receipt builds the
// frame the run would send for that sequence number and, for negative seq, turns it into foreign
// traffic. The report is taken at the latest timestamp seen.
LinkTestReport play(const LinkTestSettings &settings, const std::vector<Event> &events)
{
    LinkTestStatistics statistics(settings, kTag);
    // The largest time rather than the last one, so the report covers the whole run even if events
    // are listed out of time order.
    std::int64_t end = 0;
    for (const Event &e : events) {
        end = std::max(end, e.timeUs);
        if (e.kind == 's') {
            statistics.frameSent(e.timeUs);
            continue;
        }
        // Clamping to 0 still yields a valid test frame for the negative markers; the next lines
        // then change it into foreign traffic.
        CanFrame frame =
            talvex::gateway::linkTestFrame(settings, kTag, std::uint32_t(std::max(e.seq, 0)));
        // Changing one bit of the identifier is enough to make the frame foreign;
        // framesCarryTagAndSequence checks that case too.
        if (e.seq == -1)
            frame.id ^= 1;
        else if (e.seq == -2)
            frame = talvex::gateway::linkTestFrame(settings, kTag, 1000);
        statistics.frameReceived(frame, e.timeUs);
    }
    // Called with one argument, as a final report after the run, not a report taken while it is
    // still running.
    return statistics.report(end);
}

} // namespace

// Each test with a _data slot runs once per row added there; QFETCH reads that row's columns by
// name.
class TestLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void framesCarryTagAndSequence_data()
    {
        QTest::addColumn<int>("dlc");
        QTest::addColumn<QByteArray>("data");
        // With DLC 8 the full four-byte tag comes first, followed by the sequence number's four
        // bytes, most significant first. Shorter frames drop the tag's leading bytes.
        QTest::newRow("DLC 8: 4-byte tag") << 8 << QByteArray::fromHex("A1B2C3D401020304");
        QTest::newRow("DLC 7: 3-byte tag") << 7 << QByteArray::fromHex("B2C3D401020304");
        QTest::newRow("DLC 6: 2-byte tag") << 6 << QByteArray::fromHex("C3D401020304");
    }
    void framesCarryTagAndSequence()
    {
        QFETCH(int, dlc);
        QFETCH(QByteArray, data);
        LinkTestSettings settings;
        settings.id = 0x1ABCDEF0;
        settings.extended = true;
        settings.dlc = dlc;
        // A sequence number of 0x01020304 makes its byte order visible in the payload.
        const CanFrame frame = talvex::gateway::linkTestFrame(settings, kTag, 0x01020304);
        QCOMPARE(frame.id, 0x1ABCDEF0u);
        QVERIFY(frame.extended && !frame.remote);
        QCOMPARE(int(frame.dlc), dlc);
        // Only the first dlc bytes are compared, because the array holds eight bytes whatever the
        // DLC.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.data.data()), dlc), data);
        QVERIFY(talvex::protocol::isValidFrame(frame));
        // Yields the sequence number for one of the run's frames and converts to false for
        // anything else, as the checks below rely on.
        QCOMPARE(talvex::gateway::linkTestSequence(settings, kTag, frame), 0x01020304u);

        // Anything else on the bus is not the run's.
        const auto notOurs = [&](CanFrame other) {
            return !talvex::gateway::linkTestSequence(settings, kTag, other);
        };
        CanFrame other = frame;
        // The identifier differs from the run's by one bit.
        other.id = 0x1ABCDEF1;
        QVERIFY(notOurs(other));
        other = frame;
        other.extended = false;
        // A standard frame is not the run's, even though the extended identifier is not reused.
        other.id = 0x123;
        QVERIFY(notOurs(other));
        other = frame;
        // The first payload byte belongs to the tag in all three rows, so flipping its top bit
        // gives a frame with a different tag.
        other.data[0] ^= 0x80; // another run's tag
        QVERIFY(notOurs(other));
        other = frame;
        // A remote frame with the same identifier and payload is still rejected.
        other.remote = true;
        QVERIFY(notOurs(other));
        // The same frame checked against another run's tag is rejected.
        QVERIFY(!talvex::gateway::linkTestSequence(settings, kTag ^ 1, frame));
        LinkTestSettings longer = settings;
        // A frame of a different size than the settings ask for is rejected: 8 becomes 7, and 6 or
        // 7 become one more.
        longer.dlc = dlc == 8 ? 7 : dlc + 1;
        QVERIFY(!talvex::gateway::linkTestSequence(longer, kTag, frame));
    }

    void settingsErrors_data()
    {
        QTest::addColumn<int>("dlc");
        QTest::addColumn<quint32>("id");
        QTest::addColumn<bool>("extended");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QString>("error"); // the start of the sentence; empty: valid
        // 0x7FF is the largest 11-bit identifier and DLC 6 the smallest size allowed, so this row
        // sits on both lower and upper edges and is valid.
        QTest::newRow("DLC 6, smallest") << 6 << 0x7FFu << false << 1.0 << "";
        QTest::newRow("DLC 5") << 5 << 0x123u << false << 1.0 << "the frame size must be 6 to 8";
        QTest::newRow("DLC 0") << 0 << 0x123u << false << 1.0 << "the frame size must be 6 to 8";
        QTest::newRow("DLC 9") << 9 << 0x123u << false << 1.0 << "the frame size must be 6 to 8";
        // 0x800 is one past the 11-bit range; the matching extended rows check 0x1FFFFFFF, the
        // largest 29-bit value, and one past it.
        QTest::newRow("standard ID 800") << 8 << 0x800u << false << 1.0 << "a standard identifier";
        QTest::newRow("extended ID 1FFFFFFF") << 8 << 0x1FFFFFFFu << true << 1.0 << "";
        QTest::newRow("extended ID 20000000") << 8 << 0x20000000u << true << 1.0 << "an extended";
        // A rate of exactly zero is rejected; the valid rows all use 1.0.
        QTest::newRow("rate 0") << 8 << 0x123u << false << 0.0 << "the rate must be above 0";
    }
    void settingsErrors()
    {
        QFETCH(int, dlc);
        QFETCH(quint32, id);
        QFETCH(bool, extended);
        QFETCH(double, rate);
        QFETCH(QString, error);
        LinkTestSettings settings;
        settings.dlc = dlc;
        settings.id = id;
        settings.extended = extended;
        settings.rate = rate;
        // Returns an empty QString for valid settings, or an error sentence otherwise.
        const QString text = talvex::gateway::linkTestSettingsError(settings);
        if (error.isEmpty())
            QCOMPARE(text, QString());
        else
            QVERIFY2(text.startsWith(error), qPrintable(text));
    }

    void percentilesAreNearestRank_data()
    {
        QTest::addColumn<QList<qint64>>("latencies");
        QTest::addColumn<QList<qint64>>("expected"); // min, p50, p95, p99, max; empty: none
        QTest::newRow("nothing") << QList<qint64>{} << QList<qint64>{};
        // With a single value, every rank points to it, so all five figures are equal.
        QTest::newRow("one") << QList<qint64>{7} << QList<qint64>{7, 7, 7, 7, 7};
        // 10 values: p50 rank 5, p95 rank ceil(9.5) = 10, p99 rank ceil(9.9) = 10.
        QTest::newRow("1 to 10, shuffled")
            << QList<qint64>{4, 9, 1, 10, 3, 7, 2, 8, 6, 5} << QList<qint64>{1, 5, 10, 10, 10};
        // 4 values: p50 rank 2, p95 rank ceil(3.8) = 4.
        QTest::newRow("four") << QList<qint64>{900, 500, 700, 600}
                              << QList<qint64>{500, 600, 900, 900, 900};
        QList<qint64> hundred(100);
        std::iota(hundred.begin(), hundred.end(), 1);
        // A fixed seed of 7 gives the same shuffle every run. With the values 1 to 100, the
        // nearest-rank p-th percentile is the value p itself.
        std::shuffle(hundred.begin(), hundred.end(), std::mt19937(7));
        QTest::newRow("1 to 100") << hundred << QList<qint64>{1, 50, 95, 99, 100};
        // 200 values 10, 20, ..., 2000: p50 rank 100, p95 rank 190, p99 rank 198.
        QList<qint64> twoHundred;
        // These values go above 512 µs, so the checks below compare them within the relative
        // tolerance instead of exactly.
        for (int i = 1; i <= 200; ++i)
            twoHundred << i * 10;
        QTest::newRow("10 to 2000 by 10")
            << twoHundred << QList<qint64>{10, 1000, 1900, 1980, 2000};
    }
    void percentilesAreNearestRank()
    {
        QFETCH(QList<qint64>, latencies);
        QFETCH(QList<qint64>, expected);
        talvex::protocol::LatencyHistogram histogram;
        for (const qint64 us : latencies)
            histogram.record(us);
        // No percentile exists for an empty histogram; the other rows must yield one.
        QCOMPARE(histogram.percentileUs(50).has_value(), !expected.isEmpty());
        if (expected.isEmpty())
            return;
        // Dereferencing is only done once the histogram is known to hold values.
        const QList<qint64> got{*histogram.minUs(), *histogram.percentileUs(50),
                                *histogram.percentileUs(95), *histogram.percentileUs(99),
                                *histogram.maxUs()};
        // Exact below 512 us, within 1/256 above.
        for (qsizetype i = 0; i < got.size(); ++i)
            QVERIFY2(expected[i] < 512 ? got[i] == expected[i]
                                       : qAbs(got[i] - expected[i]) * 256 <= expected[i],
                     qPrintable(QStringLiteral("%1: %2").arg(i).arg(got[i])));
    }

    void latencyHistogramBins_data()
    {
        QTest::addColumn<QList<qint64>>("latencies");
        QTest::addColumn<int>("bins");
        QTest::addColumn<qint64>("upToUs"); // -1: the largest
        QTest::addColumn<qint64>("binUs");
        QTest::addColumn<QList<quint32>>("counts");
        // With nothing recorded, maxUs is empty and value_or(0) gives a range of 0 to 0. That
        // single microsecond splits into 4 bins of 1 µs, so the last edge is 4.
        QTest::newRow("nothing") << QList<qint64>{} << 4 << qint64(-1) << qint64(1)
                                 << QList<quint32>{0, 0, 0, 0};
        // Largest 399: 400 µs in 4 bins of 100.
        QTest::newRow("four bins of 100 us")
            << QList<qint64>{0, 99, 100, 250, 399, 399} << 4 << qint64(-1) << qint64(100)
            << QList<quint32>{2, 1, 1, 2};
        // Largest 400: 401 µs in 4 bins of ceil(401 / 4) = 101.
        QTest::newRow("largest at a bin's start") << QList<qint64>{100, 101, 400} << 4 << qint64(-1)
                                                  << qint64(101) << QList<quint32>{1, 1, 0, 1};
        // Range 0 to 5 is 6 µs, so 2 bins of 3 µs each. The three 5s land in [3,6).
        QTest::newRow("all alike")
            << QList<qint64>{5, 5, 5} << 2 << qint64(-1) << qint64(3) << QList<quint32>{0, 3};
        // Up to 199: 200 µs in 2 bins of 100; 300 and 5000 go into the last.
        QTest::newRow("the slowest in the last bin")
            << QList<qint64>{10, 150, 199, 300, 5000} << 2 << qint64(199) << qint64(100)
            << QList<quint32>{1, 4};
    }
    void latencyHistogramBins()
    {
        QFETCH(QList<qint64>, latencies);
        QFETCH(int, bins);
        QFETCH(qint64, upToUs);
        QFETCH(qint64, binUs);
        QFETCH(QList<quint32>, counts);
        talvex::protocol::LatencyHistogram recorded;
        for (const qint64 us : latencies)
            recorded.record(us);
        const auto histogram =
            recorded.bins(bins, 0, upToUs < 0 ? recorded.maxUs().value_or(0) : upToUs, false);
        // The bin width is read from the first two edges.
        QCOMPARE(histogram.edgesUs[1] - histogram.edgesUs[0], binUs);
        // The last edge is the width times the bin count, so the range is rounded up to whole bins
        // instead of ending exactly at upToUs.
        QCOMPARE(histogram.edgesUs.back(), binUs * bins);
        QCOMPARE(QList<quint32>(histogram.counts.begin(), histogram.counts.end()), counts);
    }

    void statisticsOfHandMadeRuns_data()
    {
        QTest::addColumn<std::vector<Event>>("events");
        QTest::addColumn<double>("maxLoss");
        QTest::addColumn<double>("maxLatencyMs"); // 0: none
        // sent, received, lost, duplicated, out of order, other
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<QList<qint64>>("latency"); // min, p50, p95, p99, max in µs
        QTest::addColumn<double>("lossPercent");
        QTest::addColumn<double>("sendRate");
        QTest::addColumn<double>("receiveRate");
        QTest::addColumn<bool>("pass");

        // Sends each millisecond; latencies 500, 700, 600, 900 µs. Send rate: 3 frames after
        // the first in 3 ms = 1000/s; receive rate: 3 in 3.4 ms = 882.35/s.
        const std::vector<Event> clean{{'s', 0},    {'r', 500, 0},  {'s', 1000}, {'r', 1700, 1},
                                       {'s', 2000}, {'r', 2600, 2}, {'s', 3000}, {'r', 3900, 3}};
        // Sorted 500, 600, 700, 900: p50 is rank 2, giving 600. p95 and p99 are rank 4, the
        // maximum 900.
        const QList<qint64> cleanLatency{500, 600, 900, 900, 900};
        // Four sent and four received; with no limits set, the run passes.
        QTest::newRow("clean") << clean << 0.0 << 0.0 << QList<qint64>{4, 4, 0, 0, 0, 0}
                               << cleanLatency << 0.0 << 1000.0 << 3e6 / 3400 << true;
        // The slowest frame, at 900 µs, is within a 1 ms limit.
        QTest::newRow("clean, within 1 ms")
            << clean << 0.0 << 1.0 << QList<qint64>{4, 4, 0, 0, 0, 0} << cleanLatency << 0.0
            << 1000.0 << 3e6 / 3400 << true;
        // The same 900 µs is over a 0.8 ms limit, so the run fails while every count stays the
        // same.
        QTest::newRow("clean, a frame above 0.8 ms")
            << clean << 0.0 << 0.8 << QList<qint64>{4, 4, 0, 0, 0, 0} << cleanLatency << 0.0
            << 1000.0 << 3e6 / 3400 << false;

        // Seq 3 lost; seq 1 arrives after seq 2 (out of order); seq 2 twice; a frame of another
        // identifier and one with a number never sent count as other traffic. Latencies 300,
        // 400, 1500, 100 µs; sorted 100 300 400 1500: p50 rank 2, p95 rank 4. Receive rate: 3
        // frames after the first in 3.8 ms.
        const std::vector<Event> faulty{{'s', 0},       {'r', 300, 0},   {'s', 1000},
                                        {'s', 2000},    {'r', 2400, 2},  {'r', 2500, 1},
                                        {'r', 2600, 2}, {'r', 2700, -1}, {'r', 2800, -2},
                                        {'s', 3000},    {'s', 4000},     {'r', 4100, 4}};
        // From the events: 300−0, 2400−2000, 2500−1000 and 4100−4000 µs. The second arrival of seq
        // 2 adds no latency, which is why there are four values.
        const QList<qint64> faultyLatency{100, 300, 1500, 1500, 1500};
        // Five sent, one of them lost, so the loss is 20%. Send rate: 4 frames after the first in
        // 4 ms, 1000/s. The run fails because the loss limit is 0.
        QTest::newRow("loss, duplicate, out of order, other")
            << faulty << 0.0 << 0.0 << QList<qint64>{5, 4, 1, 1, 1, 2} << faultyLatency << 20.0
            << 1000.0 << 3e6 / 3800 << false;
        // This passes with the same duplicate, out-of-order and other counts, so only the loss
        // decides the verdict here.
        QTest::newRow("the same within a 25% loss limit")
            << faulty << 25.0 << 0.0 << QList<qint64>{5, 4, 1, 1, 1, 2} << faultyLatency << 20.0
            << 1000.0 << 3e6 / 3800 << true;
        // A loss equal to the limit passes: the limit is inclusive.
        QTest::newRow("the same with 20% allowed")
            << faulty << 20.0 << 0.0 << QList<qint64>{5, 4, 1, 1, 1, 2} << faultyLatency << 20.0
            << 1000.0 << 3e6 / 3800 << true;

        // Nothing arrives: everything lost, no latency, no receive rate.
        QTest::newRow("all lost") << std::vector<Event>{{'s', 0}, {'s', 2000}, {'s', 4000}} << 0.0
                                  << 0.0 << QList<qint64>{3, 0, 3, 0, 0, 0} << QList<qint64>{}
                                  << 100.0 << 500.0 << 0.0 << false;
    }
    void statisticsOfHandMadeRuns()
    {
        QFETCH(std::vector<Event>, events);
        QFETCH(double, maxLoss);
        QFETCH(double, maxLatencyMs);
        QFETCH(QList<qint64>, counts);
        QFETCH(QList<qint64>, latency);
        QFETCH(double, lossPercent);
        QFETCH(double, sendRate);
        QFETCH(double, receiveRate);
        QFETCH(bool, pass);
        LinkTestSettings settings;
        settings.maxLossPercent = maxLoss;
        // A row's 0 leaves maxLatencyMs at its default, so no latency limit is set in those rows.
        if (maxLatencyMs > 0)
            settings.maxLatencyMs = maxLatencyMs;
        const LinkTestReport r = play(settings, events);
        QCOMPARE((QList<qint64>{qint64(r.sent), qint64(r.received), qint64(r.lost),
                                qint64(r.duplicated), qint64(r.outOfOrder), qint64(r.other)}),
                 counts);
        QCOMPARE(r.latency.has_value(), !latency.isEmpty());
        if (r.latency)
            QCOMPARE((QList<qint64>{r.latency->minUs, r.latency->p50Us, r.latency->p95Us,
                                    r.latency->p99Us, r.latency->maxUs}),
                     latency);
        // QCOMPARE on doubles uses Qt's fuzzy comparison, so computed percentages such as 20.0
        // match.
        QCOMPARE(r.lossPercent, lossPercent);
        // Every row sends at least one frame, so a send rate must exist.
        QVERIFY(r.sendRate);
        QVERIFY(qAbs(*r.sendRate - sendRate) < 1e-6);
        // The receive rate is absent when nothing arrived, as in the all-lost row.
        QCOMPARE(r.receiveRate.has_value(), receiveRate > 0);
        if (r.receiveRate)
            QVERIFY2(qAbs(*r.receiveRate - receiveRate) < 1e-6,
                     qPrintable(QString::number(*r.receiveRate)));
        QCOMPARE(r.pass, pass);
        // A run passes exactly when it lists no failures.
        QCOMPARE(r.failures.isEmpty(), pass);
        QVERIFY(!r.busLoadPercent); // no bit rate given
        // The verdict comes first, followed by two spaces, as summaryLine checks in full.
        QVERIFY(talvex::gateway::linkTestSummaryLine(r).startsWith(pass ? "PASS  " : "FAIL  "));
    }

    void busLoadCountsEveryFrameAtDestination()
    {
        // At 500 kbit/s, frames arrive at 0, 1000, 1500 and 2000 µs: three test frames and one
        // of other traffic. The span is 2 ms and holds the bits of every frame but the first:
        // load = (bits of seq 1 + other + seq 2) / 0.002 s / 500000 bit/s.
        LinkTestSettings settings;
        // Giving a bit rate is what makes the report compute a bus load; statisticsOfHandMadeRuns
        // sets none and expects none.
        settings.bitRate = 500000;
        LinkTestStatistics statistics(settings, kTag);
        for (int i = 0; i < 3; ++i)
            statistics.frameSent(i * 1000 - 400);
        const CanFrame f0 = talvex::gateway::linkTestFrame(settings, kTag, 0);
        const CanFrame f1 = talvex::gateway::linkTestFrame(settings, kTag, 1);
        const CanFrame f2 = talvex::gateway::linkTestFrame(settings, kTag, 2);
        CanFrame other;
        other.id = 0x7FF;
        other.dlc = 0; // 1+11+1+1+1+4+15+1+1+1+7+3 = 47 bits before stuffing
        statistics.frameReceived(f0, 0);
        statistics.frameReceived(f1, 1000);
        statistics.frameReceived(other, 1500);
        statistics.frameReceived(f2, 2000);
        // frameBits splits a frame's length into parts; unstuffed is the part before stuff bits
        // are added.
        QCOMPARE(talvex::protocol::frameBits(other).unstuffed, 47u);
        // A data frame of 8 bytes: 47 + 64 = 111 bits before stuffing.
        QCOMPARE(talvex::protocol::frameBits(f1).unstuffed, 111u);
        // frameBitLength is the on-wire length including stuff bits, the figure the load is
        // checked against.
        const double bits = talvex::protocol::frameBitLength(f1) +
                            talvex::protocol::frameBitLength(other) +
                            talvex::protocol::frameBitLength(f2);
        // The span runs from the first arrival at 0 to 2000 µs, so the first frame's bits are
        // outside it.
        const LinkTestReport r = statistics.report(2000);
        QVERIFY(r.busLoadPercent);
        // Bits over seconds gives bits per second; dividing by the bit rate and multiplying by 100
        // gives a percentage of the bus.
        QVERIFY(qAbs(*r.busLoadPercent - bits / 0.002 / 500000 * 100) < 1e-9);
        // Without stuff bits that would be (111 + 47 + 111) / 1000 = 26.9%; each frame's own
        // stuff bits add to it.
        QVERIFY(*r.busLoadPercent > 26.9 && *r.busLoadPercent < 26.9 * 1.25);
        QCOMPARE(r.other, 1u);
        QCOMPARE(r.received, 3u);
        // The report carries back the bit rate it was given.
        QCOMPARE(*r.bitRate, 500000);
    }

    void frameLimitOfABitRate()
    {
        // 111 bits a frame without stuff bits: 500000 / 111 = 4504 whole frames per second.
        LinkTestSettings settings;
        // 500000 / 111 is 4504.5, and only whole frames count, so the limit is 4504.
        QCOMPARE(talvex::gateway::linkTestFrameLimit(settings, 500000), 4504.0);
        // DLC 6 extended: 1+11+1+1+18+1+2+4+48+15+1+1+1+7+3 = 115 bits; 125000 / 115 = 1086.
        settings.dlc = 6;
        settings.extended = true;
        // 125000 / 115 is 1086.96, rounded down to 1086.
        QCOMPARE(talvex::gateway::linkTestFrameLimit(settings, 125000), 1086.0);
        QCOMPARE(talvex::gateway::bitRateName(500000), QStringLiteral("500K"));
        // canBaudBitRate maps a small index to a bit rate: 0 to 10 kbit/s, 6 to 500 kbit/s, 8 to 1
        // Mbit/s, and no value for 9.
        QCOMPARE(talvex::gateway::canBaudBitRate(6), 500000);
        QCOMPARE(talvex::gateway::canBaudBitRate(0), 10000);
        QCOMPARE(talvex::gateway::canBaudBitRate(8), 1000000);
        QVERIFY(!talvex::gateway::canBaudBitRate(9)); // User Defined
    }

    void summaryLine()
    {
        LinkTestReport r;
        r.sent = 5000;
        r.received = 5000;
        r.pass = true;
        // The fields are in the order min, p50, p95, p99, max. The line shows only p99, 3100 µs,
        // as 3.1 ms.
        r.latency = talvex::gateway::LatencySummary{100, 200, 2900, 3100, 3400};
        QCOMPARE(talvex::gateway::linkTestSummaryLine(r),
                 QStringLiteral("PASS  5000 sent, 5000 received, 0 lost, latency p99 3.1 ms"));
        r.received = 0;
        r.lost = 5000;
        // Without a latency the p99 reads "none" instead of a number.
        r.latency.reset();
        r.pass = false;
        QCOMPARE(talvex::gateway::linkTestSummaryLine(r),
                 QStringLiteral("FAIL  5000 sent, 0 received, 5000 lost, latency p99 none"));
        // formatMs takes microseconds: 120 µs gives 0.12 ms, 12340 gives 12.3 and 250400 gives
        // 250. In these rows, three significant digits are kept.
        QCOMPARE(talvex::gateway::formatMs(120), QStringLiteral("0.12"));
        QCOMPARE(talvex::gateway::formatMs(12340), QStringLiteral("12.3"));
        QCOMPARE(talvex::gateway::formatMs(250400), QStringLiteral("250"));
    }

    // During a run a frame counts as lost only once the late-frame wait has passed since its
    // send; the final report counts every frame that did not arrive.
    void lostOnlyOnceLaterThanTheWait_data()
    {
        QTest::addColumn<qint64>("nowUs");
        QTest::addColumn<bool>("running");
        QTest::addColumn<qint64>("lost");
        QTest::addColumn<qint64>("inFlight");
        // Sent at 0, 100, 900 and 1500 ms; seq 0 received. The wait is 1000 ms.
        QTest::newRow("at 1600 ms: seq 1 is past the wait, 2 and 3 in flight")
            << qint64(1'600'000) << true << qint64(1) << qint64(2);
        QTest::newRow("at 1899.999 ms: seq 2 just in flight")
            << qint64(1'899'999) << true << qint64(1) << qint64(2);
        // A frame exactly the wait old already counts as lost: the bound is inclusive.
        QTest::newRow("at 1900 ms: seq 2 is the wait old")
            << qint64(1'900'000) << true << qint64(2) << qint64(1);
        QTest::newRow("at 2600 ms: all past the wait")
            << qint64(2'600'000) << true << qint64(3) << qint64(0);
        // The same moment as the first row, but with running false, every missing frame counts as
        // lost, whatever its age.
        QTest::newRow("the final report, at 1600 ms")
            << qint64(1'600'000) << false << qint64(3) << qint64(0);
    }
    void lostOnlyOnceLaterThanTheWait()
    {
        QFETCH(qint64, nowUs);
        QFETCH(bool, running);
        QFETCH(qint64, lost);
        QFETCH(qint64, inFlight);
        LinkTestSettings settings;
        // lingerMs is the wait after a frame's send before it may be called lost.
        settings.lingerMs = 1000;
        LinkTestStatistics statistics(settings, kTag);
        for (const std::int64_t ms : {0, 100, 900, 1500})
            statistics.frameSent(ms * 1000);
        // Seq 0 arrives 200 ms after its send; the three others never arrive.
        statistics.frameReceived(talvex::gateway::linkTestFrame(settings, kTag, 0), 200'000);
        // The second argument marks a report taken while the run is still going.
        const LinkTestReport r = statistics.report(nowUs, running);
        QCOMPARE(qint64(r.lost), lost);
        QCOMPARE(qint64(r.inFlight), inFlight);
        QCOMPARE(r.sent, 4u);
        QCOMPARE(r.received, 1u);
        // Each lost frame is a quarter of the four sent; frames in flight do not count toward
        // loss.
        QCOMPARE(r.lossPercent, 25.0 * double(lost));
    }

    // Memory is a window of the last frames sent, not a record of every frame: a frame that
    // arrives after a window's worth of later frames was sent is too late, and lost.
    void windowOfRecentFrames()
    {
        LinkTestSettings settings;
        // The count is twice the window, more than the W + 5 frames sent here.
        settings.count = 2 * std::uint64_t(talvex::gateway::kLinkTestWindow);
        LinkTestStatistics statistics(settings, kTag);
        // Each frame is sent at a time in µs equal to its sequence number, so send times can be
        // checked directly.
        const std::uint32_t sent = talvex::gateway::kLinkTestWindow + 5;
        for (std::uint32_t i = 0; i < sent; ++i)
            statistics.frameSent(std::int64_t(i));
        // Seq 3's slot now holds seq W + 3, so its send time is gone.
        QVERIFY(!statistics.sendTimeUs(3));
        // Seq 10 is still inside the window of the last W sends.
        QCOMPARE(statistics.sendTimeUs(10), std::optional<std::int64_t>(10));
        // A number not sent yet has no send time.
        QVERIFY(!statistics.sendTimeUs(sent));
        const auto frame = [&](std::uint32_t seq) {
            return talvex::gateway::linkTestFrame(settings, kTag, seq);
        };
        // Seq 3 counts as late, not as received, and gives no latency.
        statistics.frameReceived(frame(3), sent + 100);  // its slot holds seq W + 3 now
        statistics.frameReceived(frame(10), sent + 100); // still in the window
        statistics.frameReceived(frame(10), sent + 200); // and twice
        // The last frame, seq W + 4, was sent at W + 4 µs, so arriving at W + 305 gives a latency
        // of 301 µs.
        statistics.frameReceived(frame(sent - 1), sent + 300);
        const LinkTestReport r = statistics.report(sent + 300);
        QCOMPARE(r.late, 1u);
        QCOMPARE(r.received, 2u);
        QCOMPARE(r.duplicated, 1u);
        // Only seq 10 and the last frame arrived in time; the late seq 3 counts among the lost.
        QCOMPARE(r.lost, std::uint64_t(sent) - 2);
        // Latency of seq 10: sent at 10, received at sent + 100; of the last: 300 + 1.
        QCOMPARE(r.latency->maxUs, std::int64_t(sent) + 90);
        QCOMPARE(r.latency->minUs, 301);
        // A reused slot forgets the frame before: seq W + 10 has not arrived.
        statistics.frameSent(0);
        QVERIFY(!statistics.sendTimeUs(5));
    }

    // A run that does not do what it was asked fails and says why, whatever its figures.
    void incompleteRunsFail_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("source lost") << "source"
                                     << "lost the source's data channel: cut";
        QTest::newRow("destination lost") << "destination"
                                          << "lost the destination's data channel: cut";
        QTest::newRow("destination never opened")
            << "absent"
            << "the destination's data channel could not be opened: refused";
        // The send callback refuses only frame 5 in this row, so the run fails at that frame.
        QTest::newRow("a frame not taken") << "refused"
                                           << "frame 5 could not be sent";
        QTest::newRow("stopped") << "stop"
                                 << "stopped after ";
    }
    void incompleteRunsFail()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        LinkTestSettings settings;
        settings.count = 1000;
        settings.rate = 2000;
        settings.lingerMs = 100;
        // With every frame allowed to be lost, any failure must come from the run not finishing as
        // asked.
        settings.maxLossPercent = 100; // the loss alone would pass
        // The callback reads run.tag() only when the run sends, after start, to recognise frame 5
        // by its sequence number.
        LinkTestRun run(settings, [&](const CanFrame &frame) {
            return fault != "refused" ||
                   talvex::gateway::linkTestSequence(settings, run.tag(), frame) != 5u;
        });
        QSignalSpy finished(&run, &LinkTestRun::finishedRun);
        // This is set before start, so the run begins already knowing the destination is absent.
        if (fault == "absent")
            run.setDestinationAbsent(QStringLiteral("refused"));
        run.start();
        // Rows that end by themselves may finish before 20 frames are sent, so an early end also
        // satisfies the wait.
        QVERIFY(waitUntil([&] { return run.statistics().sent() >= 20 || finished.size() == 1; }));
        if (fault == "source")
            run.sourceLost(QStringLiteral("cut"));
        else if (fault == "destination")
            run.destinationLost(QStringLiteral("cut"));
        else if (fault == "stop")
            run.stop();
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        const LinkTestReport r = run.report();
        QVERIFY2(r.reason.startsWith(reason), qPrintable(r.reason));
        QVERIFY(!r.completed);
        QVERIFY(!r.pass);
        // The reason is also the first of the listed failures.
        QCOMPARE(r.failures.constFirst(), r.reason);
        // Only an absent destination lets every frame go out.
        QCOMPARE(r.sent < 1000, fault != "absent");
        const QJsonObject json = talvex::gateway::linkTestJson(r, settings, "a", "b");
        // The default of true makes a missing key fail the check, not just a false value.
        QCOMPARE(json.value("completed").toBool(true), false);
        QCOMPARE(json.value("reason").toString(), r.reason);
        QCOMPARE(json.value("verdict").toString(), QStringLiteral("FAIL"));
        // The text report names the reason on a "failed:" line padded to a fixed width.
        QVERIFY(talvex::gateway::linkTestText(r, settings, "a", "b")
                    .contains(QStringLiteral("failed:        ") + r.reason));
    }

    // A duration is kept when SOURCE takes nothing (a peer that does not read, a flooded link):
    // the run ends on time with what could be sent, and says so.
    void durationIsKeptWhenSourceTakesNothing()
    {
        LinkTestSettings settings;
        settings.rate = 5000;
        settings.durationS = 0.2;
        // 0.2 s at 5000 frames per second gives a count of 1000.
        settings.count = talvex::gateway::linkTestCountFor(0.2, settings.rate);
        settings.lingerMs = 100;
        QCOMPARE(settings.count, 1000u);
        int sends = 0;
        LinkTestRun run(
            settings,
            [&](const CanFrame &) {
                ++sends;
                return true;
            },
            [] { return qint64(1) << 30; });
        QSignalSpy finished(&run, &LinkTestRun::finishedRun);
        run.start();
        // A 10 s timeout is far above the 0.2 s duration plus the 100 ms wait.
        QVERIFY(waitUntil([&] { return finished.size() == 1; }, 10000));
        const LinkTestReport r = run.report();
        QCOMPARE(sends, 0);
        QVERIFY(!r.completed && !r.pass);
        QCOMPARE(r.reason, QStringLiteral("only 0 of 1000 frames could be sent in 0.2 s"));
        // Either no time was counted or no frame was; the reason line above gives the duration
        // from the settings.
        QVERIFY(r.elapsedS == 0 || r.sent == 0);
    }

    void completedRunReportsNoReason()
    {
        LinkTestSettings settings;
        LinkTestReport r;
        r.pass = true;
        const QJsonObject json = talvex::gateway::linkTestJson(r, settings, "a", "b");
        // A false default makes a missing key fail here, the opposite of the check in
        // incompleteRunsFail.
        QCOMPARE(json.value("completed").toBool(false), true);
        // A run without a reason writes a JSON null, not an empty string.
        QVERIFY(json.value("reason").isNull());
    }

    // Two data clients of one simulator share its bus; with --echo, one client receives its own.
    void runsBetweenDataChannels_data()
    {
        QTest::addColumn<bool>("echo");
        QTest::newRow("source to another client") << false;
        QTest::newRow("source back to itself (echo)") << true;
    }
    void runsBetweenDataChannels()
    {
        QFETCH(bool, echo);
        talvex::sim::Options options;
        // With echo, the simulator returns a client's own frames to it, so a single channel serves
        // as both SOURCE and DEST.
        options.echo = echo;
        options.recordTraffic = false;
        GatewaySimulator sim(options);
        QVERIFY(sim.start());
        FrameChannel source;
        FrameChannel destination;
        // Frames are read from whichever channel receives them: SOURCE itself with echo, the
        // second client otherwise.
        FrameChannel &receiver = echo ? source : destination;
        QSignalSpy sourceOpened(&source, &FrameChannel::opened);
        QSignalSpy destinationOpened(&destination, &FrameChannel::opened);
        source.open(QStringLiteral("127.0.0.1"), sim.dataPort(), 5000);
        if (!echo)
            destination.open(QStringLiteral("127.0.0.1"), sim.dataPort(), 5000);
        QVERIFY(waitUntil(
            [&] { return sourceOpened.size() == 1 && (echo || destinationOpened.size() == 1); }));
        // Both channels being open on the client side does not mean the simulator has registered
        // them, so this waits for its own count.
        QVERIFY(waitUntil([&] { return sim.dataClientCount() == (echo ? 1 : 2); }));

        LinkTestSettings settings;
        settings.count = 300;
        settings.rate = 3000;
        LinkTestRun run(
            settings, [&](const CanFrame &frame) { return source.send(frame); },
            [&] { return source.pendingOutput(); });
        connect(&receiver, &FrameChannel::framesArrived, &run, &LinkTestRun::takeFrames);
        QSignalSpy finished(&run, &LinkTestRun::finishedRun);
        // Other traffic on the bus during the run is counted apart.
        sim.sendToDataClients("t7FF0\r");
        run.start();
        // 300 frames at 3000/s take 0.1 s; the 20 s timeout leaves room for slow machines.
        QVERIFY(waitUntil([&] { return finished.size() == 1; }, 20000));
        const LinkTestReport r = run.report();
        QCOMPARE(r.sent, 300u);
        QCOMPARE(r.received, 300u);
        QCOMPARE(r.lost, 0u);
        QCOMPARE(r.duplicated, 0u);
        QCOMPARE(r.outOfOrder, 0u);
        QVERIFY(r.pass);
        QVERIFY(r.latency && r.latency->minUs >= 0 && r.latency->maxUs >= r.latency->p99Us);
        // Progress reaches exactly 1.0 once the whole count has been sent.
        QCOMPARE(run.progress(), 1.0);
        // The foreign frame adds no latency, so exactly one latency is recorded per test frame.
        QCOMPARE(run.statistics().latencies().count(), 300u);
        const auto perSecond = run.statistics().receivedPerSecond();
        // The per-second receive counts add up to the total received.
        QCOMPARE(std::accumulate(perSecond.begin(), perSecond.end(), 0u), 300u);
    }

    void stopEndsSendingAndCountsWhatWasSent()
    {
        GatewaySimulator sim;
        QVERIFY(sim.start());
        FrameChannel source, destination;
        source.open(QStringLiteral("127.0.0.1"), sim.dataPort(), 5000);
        destination.open(QStringLiteral("127.0.0.1"), sim.dataPort(), 5000);
        QVERIFY(waitUntil([&] { return source.isOpen() && destination.isOpen(); }));
        QVERIFY(waitUntil([&] { return sim.dataClientCount() == 2; }));
        LinkTestSettings settings;
        // At 1000/s, this count would take 1000 s, so only stop can end the run within the test's
        // time.
        settings.count = 1000000;
        settings.rate = 1000;
        LinkTestRun run(settings, [&](const CanFrame &frame) { return source.send(frame); });
        connect(&destination, &FrameChannel::framesArrived, &run, &LinkTestRun::takeFrames);
        QSignalSpy finished(&run, &LinkTestRun::finishedRun);
        run.start();
        // The wait is on frames received, not sent, so traffic is known to be flowing before the
        // stop.
        QVERIFY(waitUntil([&] { return run.statistics().received() >= 20; }));
        run.stop();
        QVERIFY(waitUntil([&] { return finished.size() == 1; }));
        const LinkTestReport r = run.report();
        QVERIFY(r.sent >= 20 && r.sent < 1000000);
        // On loopback, every frame sent before the stop arrives before the run finishes.
        QCOMPARE(r.received, r.sent);
        QVERIFY(run.progress() < 1);
        // Stopped before its count: not what was asked, so not a pass.
        QVERIFY(!r.completed);
        QVERIFY(!r.pass);
        // The reason gives the number actually sent and the count that was asked for.
        QCOMPARE(r.reason, QStringLiteral("stopped after %1 of 1000000 frames").arg(r.sent));
        QCOMPARE(r.failures.constFirst(), r.reason);
    }
};

// A test main without a GUI application, enough for signals, sockets and timers.
QTEST_GUILESS_MAIN(TestLinkTest)
#include "tst_link_test.moc"
