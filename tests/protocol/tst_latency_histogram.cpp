// SPDX-License-Identifier: MIT
// The latency histogram: its buckets worked out by hand, its percentiles against exact ones on
// large and skewed sets, and its regrouping into bins.
#include "protocol/latency_histogram.h"

#include <QTest>
#include <algorithm>
#include <cmath>
#include <random>

using talvex::protocol::LatencyHistogram;

namespace {

// The nearest-rank percentile of a sorted set: the value of rank ceil(p/100 * n).
std::int64_t exactPercentile(const std::vector<std::int64_t> &sorted, int percent)
{
    // (p * n + 99) / 100 is the integer ceiling of p * n / 100. For p = 50 and n = 5 it gives (250
    // + 99) / 100 = 3, so index 2, the median. The max with 1 keeps a rank of 0 from indexing
    // before the start.
    const std::size_t rank = (std::size_t(percent) * sorted.size() + 99) / 100;
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

} // namespace

class TestLatencyHistogram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Below 512 a bucket per value. From 2^k (k >= 9) on, 256 buckets per power of two, each
    // 2^(k-8) wide: bucket (k-8) * 256 + (value >> (k-8)).
    void buckets_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<qint64>("index");
        QTest::addColumn<qint64>("low");
        QTest::addColumn<qint64>("high");
        QTest::newRow("0") << qint64(0) << qint64(0) << qint64(0) << qint64(0);
        // bucketOf puts any negative value into bucket 0, whose range is [0, 0].
        QTest::newRow("negative counts as 0") << qint64(-5) << qint64(0) << qint64(0) << qint64(0);
        QTest::newRow("511, the last exact")
            << qint64(511) << qint64(511) << qint64(511) << qint64(511);
        // 512 = 2^9: width 2, 1 * 256 + 256 = 512.
        QTest::newRow("512") << qint64(512) << qint64(512) << qint64(512) << qint64(513);
        // 513 >> 1 = 256, and 256 + 256 = 512: both 512 and 513 fall in the width-2 bucket.
        QTest::newRow("513 shares 512's")
            << qint64(513) << qint64(512) << qint64(512) << qint64(513);
        // 514 >> 1 = 257, giving bucket 513, which covers 514 and 515.
        QTest::newRow("514") << qint64(514) << qint64(513) << qint64(514) << qint64(515);
        // 1000 >> 1 = 500: 256 + 500 = 756, holding 1000 and 1001.
        QTest::newRow("1000") << qint64(1000) << qint64(756) << qint64(1000) << qint64(1001);
        // 1024 = 2^10: width 4, 2 * 256 + 256 = 768.
        QTest::newRow("1024") << qint64(1024) << qint64(768) << qint64(1024) << qint64(1027);
        // 3,100,000 lies in [2^21, 2^22): width 2^13 = 8192; 3100000 >> 13 = 378; 13 * 256 + 378.
        QTest::newRow("3.1 s") << qint64(3'100'000) << qint64(13 * 256 + 378) << qint64(378 * 8192)
                               << qint64(379 * 8192 - 1);
        // 2^40 - 1: width 2^31, the last bucket, 31 * 256 + 511.
        const qint64 top = (qint64(1) << 40) - 1;
        // (2^40 - 1) >> 31 = 511, so its bucket starts at 511 * 2^31 and ends at 2^40 - 1.
        QTest::newRow("2^40 - 1") << top << qint64(31 * 256 + 511)
                                  << qint64(511) * (qint64(1) << 31) << top;
        // Values above 2^40 are clamped into the last bucket. Its range still ends at 2^40 - 1.
        QTest::newRow("above 2^40, last") << (qint64(1) << 50) << qint64(31 * 256 + 511)
                                          << qint64(511) * (qint64(1) << 31) << top;
    }
    void buckets()
    {
        QFETCH(qint64, value);
        QFETCH(qint64, index);
        QFETCH(qint64, low);
        QFETCH(qint64, high);
        QCOMPARE(qint64(LatencyHistogram::bucketOf(value)), index);
        const auto range = LatencyHistogram::bucketRange(std::size_t(index));
        QCOMPARE(range.lowUs, low);
        QCOMPARE(range.highUs, high);
        // The 512 exact buckets plus 31 octaves (2^9 up to 2^40) of 256 buckets each give 8448.
        QCOMPARE(qint64(talvex::protocol::kLatencyBucketCount), qint64(31 * 256 + 512));
    }

    void bucketsTileTheRange()
    {
        // Each bucket starts where the one before ends, and is at most 1/256 of its start wide.
        for (std::size_t i = 1; i < talvex::protocol::kLatencyBucketCount; ++i) {
            // The loop starts at 1 so that i - 1 is a valid index.
            const auto before = LatencyHistogram::bucketRange(i - 1);
            const auto range = LatencyHistogram::bucketRange(i);
            QCOMPARE(range.lowUs, before.highUs + 1);
            // Width bound: bucket 512 starts at 512 and is 2 wide, and 512 / 256 = 2. Below 512
            // every bucket is 1 wide, which the max with 1 allows. bucketOf must send both ends of
            // each range back to the same bucket.
            QVERIFY(range.highUs - range.lowUs + 1 <= std::max<qint64>(1, range.lowUs / 256));
            QCOMPARE(LatencyHistogram::bucketOf(range.lowUs), i);
            QCOMPARE(LatencyHistogram::bucketOf(range.highUs), i);
        }
    }

    void percentilesWithinTheirError_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("count");
        QTest::newRow("uniform 0-400 us, exact") << "small" << 5000;
        QTest::newRow("uniform 0.1-50 ms") << "uniform" << 100000;
        QTest::newRow("log-normal, p99 far above p50") << "lognormal" << 200000;
        QTest::newRow("a few very slow frames") << "tail" << 50000;
        QTest::newRow("one value") << "one" << 1;
    }
    void percentilesWithinTheirError()
    {
        QFETCH(QString, shape);
        QFETCH(int, count);
        // A fixed seed makes every row draw the same set on each run.
        std::mt19937_64 random(42);
        std::vector<std::int64_t> values;
        for (int i = 0; i < count; ++i) {
            std::int64_t v = 0;
            // "tail" gives every 997th value (i = 0, 997, …) 2,000,000 + i and the rest 300–999.
            // "one" is a single 123,456, so every percentile must equal it.
            if (shape == "small")
                v = std::uniform_int_distribution<std::int64_t>(0, 400)(random);
            else if (shape == "uniform")
                v = std::uniform_int_distribution<std::int64_t>(100, 50'000)(random);
            else if (shape == "lognormal")
                v = std::int64_t(std::lognormal_distribution<double>(7.0, 1.5)(random));
            else if (shape == "tail")
                v = i % 997 == 0 ? 2'000'000 + i : 300 + i % 700;
            else
                v = 123'456;
            values.push_back(v);
        }
        LatencyHistogram histogram;
        for (const auto v : values)
            histogram.record(v);
        std::sort(values.begin(), values.end());
        // The count, minimum and maximum are compared exactly, not to bucket precision.
        QCOMPARE(histogram.count(), std::uint64_t(count));
        QCOMPARE(*histogram.minUs(), values.front());
        QCOMPARE(*histogram.maxUs(), values.back());
        for (const int percent : {1, 50, 90, 95, 99, 100}) {
            const std::int64_t exact = exactPercentile(values, percent);
            // percentileUs returns an optional, dereferenced here because every row records at
            // least one value.
            const std::int64_t got = *histogram.percentileUs(percent);
            // Within 0.4% (1/256), as the man page says; exact below 512 us.
            QVERIFY2(
                std::abs(got - exact) * 256 <= exact,
                qPrintable(QStringLiteral("p%1: %2, exact %3").arg(percent).arg(got).arg(exact)));
            // Below 512 each bucket holds a single value, so the percentile must match exactly.
            if (exact < 512)
                QCOMPARE(got, exact);
        }
    }

    void nothingRecorded()
    {
        const LatencyHistogram histogram;
        // With nothing recorded, min, max and percentiles are empty optionals, not zeros.
        QVERIFY(!histogram.minUs() && !histogram.maxUs() && !histogram.percentileUs(50));
        QVERIFY(histogram.buckets().empty());
        // bins still returns the requested number of counts, all zero, even for the range 0 to 0.
        QCOMPARE(histogram.bins(3, 0, 0, false).counts, (std::vector<std::uint64_t>{0, 0, 0}));
    }

    void bucketsListWhatWasRecorded()
    {
        LatencyHistogram histogram;
        // Both 7s share bucket [7, 7], and 1000 and 1001 share [1000, 1001]. 1002 starts [1002,
        // 1003]. buckets() lists only non-empty buckets, lowest first.
        for (const std::int64_t v : {7, 7, 1000, 1001, 1002})
            histogram.record(v);
        const auto buckets = histogram.buckets();
        QCOMPARE(buckets.size(), 3u);
        QCOMPARE((QList<qint64>{buckets[0].lowUs, buckets[0].highUs, qint64(buckets[0].count)}),
                 (QList<qint64>{7, 7, 2}));
        QCOMPARE((QList<qint64>{buckets[1].lowUs, buckets[1].highUs, qint64(buckets[1].count)}),
                 (QList<qint64>{1000, 1001, 2}));
        QCOMPARE((QList<qint64>{buckets[2].lowUs, buckets[2].highUs, qint64(buckets[2].count)}),
                 (QList<qint64>{1002, 1003, 1}));
    }

    void logarithmicBins()
    {
        // 100 us to 9999 us in 2 bins: the ratio is sqrt(10000 / 100) = 10, edges 100, 1000,
        // 10000. A bucket goes by its start: 1000's bucket is [1000, 1001].
        LatencyHistogram histogram;
        // 999's bucket is [998, 999], below 1000, so 50, 100 and 999 fill the first bin. 1000,
        // 5000 and 20000 fill the second.
        for (const std::int64_t v : {50, 100, 999, 1000, 5000, 20000})
            histogram.record(v);
        const auto bins = histogram.bins(2, 100, 9999, true);
        QCOMPARE(bins.edgesUs, (std::vector<std::int64_t>{100, 1000, 10000}));
        // 50 is below the first edge and joins the first bin; 20000 joins the last.
        QCOMPARE(bins.counts, (std::vector<std::uint64_t>{3, 3}));
        // A logarithmic scale cannot start at 0: it starts at 1.
        QCOMPARE(histogram.bins(4, 0, 15, true).edgesUs.front(), 1);
    }
};

QTEST_GUILESS_MAIN(TestLatencyHistogram)
#include "tst_latency_histogram.moc"
