// SPDX-License-Identifier: MIT
// A BTR0/BTR1 pair's bit rate, against figures worked out by hand from the register layout.
#include "protocol/bit_timing.h"

#include <QTest>

using talvex::protocol::bitTimingBitRate;

class TestBitTiming : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // BTR0 = SJW-1 (bits 7-6) | BRP-1 (bits 5-0); BTR1 = SAM (bit 7) | TSEG2-1 (6-4) |
    // TSEG1-1 (3-0). A quantum is 2 * BRP clock periods; a bit is 1 + TSEG1 + TSEG2 quanta, so
    // the bit rate is clock / (2 * BRP * (1 + TSEG1 + TSEG2)).
    void bitRates_data()
    {
        QTest::addColumn<QString>("btr0");
        QTest::addColumn<QString>("btr1");
        QTest::addColumn<qint64>("clockHz");
        QTest::addColumn<qint64>("bitRate"); // -1: not a valid timing

        const qint64 mhz16 = 16'000'000;
        // 14: TSEG2 1+1 = 2, TSEG1 4+1 = 5: 8 quanta; 16 MHz / (2 * 1 * 8) = 1,000,000.
        QTest::newRow("00 14: 1000K") << "00"
                                      << "14" << mhz16 << qint64(1'000'000);
        // 16: TSEG1 6+1 = 7: 10 quanta; 16 MHz / 20 = 800,000.
        QTest::newRow("00 16: 800K") << "00"
                                     << "16" << mhz16 << qint64(800'000);
        // 1C: TSEG2 2, TSEG1 12+1 = 13: 16 quanta; 16 MHz / 32 = 500,000.
        QTest::newRow("00 1C: 500K") << "00"
                                     << "1C" << mhz16 << qint64(500'000);
        // BRP 1+1 = 2: 16 MHz / (2 * 2 * 16) = 250,000.
        QTest::newRow("01 1C: 250K") << "01"
                                     << "1C" << mhz16 << qint64(250'000);
        // BRP 4: 16 MHz / 128 = 125,000.
        QTest::newRow("03 1C: 125K") << "03"
                                     << "1C" << mhz16 << qint64(125'000);
        // BRP 5: 16 MHz / 160 = 100,000.
        QTest::newRow("04 1C: 100K") << "04"
                                     << "1C" << mhz16 << qint64(100'000);
        // BRP 10: 16 MHz / 320 = 50,000.
        QTest::newRow("09 1C: 50K") << "09"
                                    << "1C" << mhz16 << qint64(50'000);
        // BRP 0x18+1 = 25: 16 MHz / 800 = 20,000.
        QTest::newRow("18 1C: 20K") << "18"
                                    << "1C" << mhz16 << qint64(20'000);
        // BRP 0x31+1 = 50: 16 MHz / 1600 = 10,000.
        QTest::newRow("31 1C: 10K") << "31"
                                    << "1C" << mhz16 << qint64(10'000);
        // BRP 64 and the longest bit: 7F is TSEG2 8, TSEG1 16, 25 quanta; 16 MHz / 3200 = 5000.
        QTest::newRow("3F 7F: slowest") << "3F"
                                        << "7F" << mhz16 << qint64(5'000);
        // 4F: TSEG2 5, TSEG1 16: 22 quanta; 16 MHz / 44 = 363,636.36, rounded.
        QTest::newRow("00 4F: not a round rate") << "00"
                                                 << "4F" << mhz16 << qint64(363'636);
        // Triple sampling (9C: SAM 1, TSEG2 1+1, TSEG1 13) leaves the rate as 1C's.
        QTest::newRow("00 9C: triple sampling") << "00"
                                                << "9C" << mhz16 << qint64(500'000);
        // 40: SJW 2, within TSEG2 2.
        QTest::newRow("40 1C: SJW 2") << "40"
                                      << "1C" << mhz16 << qint64(500'000);
        QTest::newRow("lower-case digits") << "00"
                                           << "1c" << mhz16 << qint64(500'000);
        // Another clock: 8 MHz / 32 = 250,000; 24 MHz / 32 = 750,000.
        QTest::newRow("00 1C at 8 MHz") << "00"
                                        << "1C" << qint64(8'000'000) << qint64(250'000);
        QTest::newRow("00 1C at 24 MHz") << "00"
                                         << "1C" << qint64(24'000'000) << qint64(750'000);

        // 80: SJW 3, longer than TSEG2 2.
        QTest::newRow("80 1C: SJW above TSEG2") << "80"
                                                << "1C" << mhz16 << qint64(-1);
        // 00: TSEG1 1, TSEG2 1: 3 quanta.
        QTest::newRow("00 00: 3 quanta") << "00"
                                         << "00" << mhz16 << qint64(-1);
        // 13: TSEG2 2, TSEG1 4: 7 quanta, one short.
        QTest::newRow("00 13: 7 quanta") << "00"
                                         << "13" << mhz16 << qint64(-1);
        // 0F: TSEG2 1 leaves no time to process the sample, although 18 quanta is a valid length.
        QTest::newRow("00 0F: TSEG2 1") << "00"
                                        << "0F" << mhz16 << qint64(-1);
        QTest::newRow("one digit") << "0"
                                   << "1C" << mhz16 << qint64(-1);
        QTest::newRow("not hex") << "0G"
                                 << "1C" << mhz16 << qint64(-1);
        QTest::newRow("sign") << "+1"
                              << "1C" << mhz16 << qint64(-1);
        QTest::newRow("empty") << ""
                               << "" << mhz16 << qint64(-1);
    }
    void bitRates()
    {
        QFETCH(QString, btr0);
        QFETCH(QString, btr1);
        QFETCH(qint64, clockHz);
        QFETCH(qint64, bitRate);
        const auto got = bitTimingBitRate(btr0.toStdString(), btr1.toStdString(), clockHz);
        QCOMPARE(got.has_value(), bitRate >= 0);
        if (got)
            QCOMPARE(qint64(*got), bitRate);
    }

    void defaultClockIs16MHz()
    {
        QCOMPARE(bitTimingBitRate(std::uint8_t(0x03), std::uint8_t(0x1C)),
                 std::optional<std::int64_t>(125'000));
    }
};

QTEST_GUILESS_MAIN(TestBitTiming)
#include "tst_bit_timing.moc"
