// SPDX-License-Identifier: MIT
// Checks a frame's length on the wire against bit patterns laid out by hand, and the bus-load sums.
//
// How each row's length was worked out: write the frame's bits from SOF through the CRC sequence
// (a standard frame: SOF, 11-bit identifier, RTR, IDE, r0, DLC, data, CRC; an extended frame:
// SOF, identifier bits 28-18, SRR=1, IDE=1, identifier bits 17-0, RTR, r1, r0, DLC, data, CRC),
// with the CRC-15 of the bits before it; mark a stuff bit [x] after every five equal bits, the
// stuff bit starting the next run; then add CRC delimiter 1 + ACK 2 + EOF 7 + interframe space 3.
// So a standard frame is 34 + 8n + 13 bits before stuffing, an extended one 54 + 8n + 13.
// The CRC values were taken from a separate bit-serial model (checked against the CRC-15/CAN check
// value 0x059E below); the table pins the whole pattern, CRC included, so both must agree.
//
// canbusload_interop.py checks these rows and 300 random frames against can-utils' canbusload in
// its exact mode. It agrees to the bit, except for a remote frame with DLC > 0, for which
// canbusload 2020.11 counts DLC data bytes as if they were sent (66 bits for "std remote id 555
// dlc 2"); a remote frame has no data field, so the table keeps 47.
#include "protocol/can_bits.h"

#include <QTest>

using talvex::protocol::CanFrame;

namespace {

std::vector<bool> bitsOf(const char *text)
{
    std::vector<bool> bits;
    for (const char *c = text; *c != '\0'; ++c)
        bits.push_back(*c == '1');
    return bits;
}

CanFrame frame(std::uint32_t id, bool extended, bool remote, int dlc, std::uint8_t fill)
{
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.dlc = static_cast<std::uint8_t>(dlc);
    if (!remote) {
        for (int i = 0; i < std::min(dlc, 8); ++i)
            f.data[static_cast<std::size_t>(i)] = fill;
    }
    return f;
}

} // namespace

Q_DECLARE_METATYPE(CanFrame)

class TestCanBits : public QObject {
    Q_OBJECT
private slots:
    void frameLength_data();
    void frameLength();
    void stuffRuns_data();
    void stuffRuns();
    void crc();
    void busArithmetic();
};

void TestCanBits::frameLength_data()
{
    QTest::addColumn<CanFrame>("frame");
    QTest::addColumn<QString>("span"); // SOF through CRC by field, unstuffed; "|" before the CRC
    QTest::addColumn<unsigned>("stuff");
    QTest::addColumn<unsigned>("total");

    // --- Standard data frames, DLC 0 to 8 ---
    // 0 00000000000 0 00 0000 | CRC 000000000000000: 34 zeros, CRC of zeros is zero.
    // 00000[1]00000[1]00000[1]00000[1]00000[1]00000[1]0000: 6 stuff; 34+13+6 = 53.
    QTest::newRow("std data id 000 dlc 0: all zero")
        << frame(0x000, false, false, 0, 0) << "0 00000000000 0 00 0000 | 000000000000000" << 6u
        << 53u;
    // 0 10101010101 0 00 0001 01010101 | CRC 0x7897 = 111100010010111
    // 010101010101 0000[1]0001 01010101 1111[0]00010010111: RTR, IDE, r0 and three DLC zeros
    // make five; the CRC's leading 1111 follow the data's last 1. 2 stuff; 42+13+2 = 57.
    QTest::newRow("std data id 555 dlc 1: 55")
        << frame(0x555, false, false, 1, 0x55)
        << "0 10101010101 0 00 0001 01010101 | 111100010010111" << 2u << 57u;
    // 0 00100100011 0 00 0010 00010001 00100010 | CRC 0x04B7 = 000010010110111
    // 0001001000110000[1]0 1000010001001000100000[1]10010110111: 2 stuff; 50+13+2 = 65.
    QTest::newRow("std data id 123 dlc 2: 11 22")
        << CanFrame{0x123, false, false, 2, {0x11, 0x22}}
        << "0 00100100011 0 00 0010 00010001 00100010 | 000010010110111" << 2u << 65u;
    // 0 10101010101 0 00 0011 (01010101)x3 | CRC 0x4D4E = 100110101001110
    // ...0101 0000[1]11 0101...: RTR, IDE, r0 and DLC's 00 are five zeros. 1 stuff; 58+13+1 = 72.
    QTest::newRow("std data id 555 dlc 3: 55")
        << frame(0x555, false, false, 3, 0x55)
        << "0 10101010101 0 00 0011 01010101 01010101 01010101 | 100110101001110" << 1u << 72u;
    // 0 10101010101 0 00 0100 (10101010)x4 | CRC 0x1C47 = 001110001000111
    // No run reaches five (longest: 0000 of RTR..DLC, then 1). 0 stuff; 66+13 = 79.
    QTest::newRow("std data id 555 dlc 4: AA")
        << frame(0x555, false, false, 4, 0xAA)
        << "0 10101010101 0 00 0100 10101010 10101010 10101010 10101010 | 001110001000111" << 0u
        << 79u;
    // 0 10101010101 0 00 0101 (01010101)x5 | CRC 0x2E90 = 010111010010000: longest run 0000.
    // 0 stuff; 74+13 = 87.
    QTest::newRow("std data id 555 dlc 5: 55")
        << frame(0x555, false, false, 5, 0x55)
        << "0 10101010101 0 00 0101 01010101 01010101 01010101 01010101 01010101 | 010111010010000"
        << 0u << 87u;
    // 0 10101010101 0 00 0110 (01010101)x6 | CRC 0x3B0D = 011101100001101: longest run 0000.
    // 0 stuff; 82+13 = 95.
    QTest::newRow("std data id 555 dlc 6: 55")
        << frame(0x555, false, false, 6, 0x55)
        << "0 10101010101 0 00 0110 01010101 01010101 01010101 01010101 01010101 01010101 | "
           "011101100001101"
        << 0u << 95u;
    // 0 10101010101 0 00 0111 (01010101)x7 | CRC 0x0A2C = 000101000101100: data ends 1, CRC
    // starts 000 then 1. 0 stuff; 90+13 = 103.
    QTest::newRow("std data id 555 dlc 7: 55")
        << frame(0x555, false, false, 7, 0x55)
        << "0 10101010101 0 00 0111 01010101 01010101 01010101 01010101 01010101 01010101 01010101 "
           "| 000101000101100"
        << 0u << 103u;
    // 0 10101010101 0 00 1000 (01011010)x8 | CRC 0x6C3D = 110110000111101: DLC 1000 then 0 make
    // 0000 (then 1); 0 stuff; 98+13 = 111, the shortest an 8-byte standard frame can be.
    QTest::newRow("std data id 555 dlc 8: 5A: no stuffing")
        << frame(0x555, false, false, 8, 0x5A)
        << "0 10101010101 0 00 1000 01011010 01011010 01011010 01011010 01011010 01011010 01011010 "
           "01011010 | 110110000111101"
        << 0u << 111u;
    // 0 00000000000 0 00 1000 (00000000)x8 | CRC 0x145B = 001010001011011
    // 00000[1]00000[1]00000[1]1 00000[1] then 64 data zeros + CRC's 00: 13 more stuff bits, one
    // per five zeros, with 0000 left before the CRC's 1. 16 stuff; 98+13+16 = 127.
    QTest::newRow("std data id 000 dlc 8: all zero")
        << frame(0x000, false, false, 8, 0x00)
        << "0 00000000000 0 00 1000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
           "00000000 | 001010001011011"
        << 16u << 127u;
    // 0 11111111111 0 00 1000 (11111111)x8 | CRC 0x4C89 = 100110010001001
    // 011111[0]11111[0]1 000 1 000 11111[0] then the 64 data ones with the CRC's leading 1:
    // 65 ones after the DLC's 1 gives 66 ones = 13 runs of five. 2+13 = 15 stuff; 98+13+15 = 126.
    QTest::newRow("std data id 7FF dlc 8: all ones")
        << frame(0x7FF, false, false, 8, 0xFF)
        << "0 11111111111 0 00 1000 11111111 11111111 11111111 11111111 11111111 11111111 11111111 "
           "11111111 | 100110010001001"
        << 15u << 126u;

    // --- Standard remote frames: the DLC is sent, no data ---
    // 0 10101010101 1 00 0010 | CRC 0x5A22 = 101101000100010: 0 stuff; 34+13 = 47.
    QTest::newRow("std remote id 555 dlc 2: no stuffing")
        << frame(0x555, false, true, 2, 0) << "0 10101010101 1 00 0010 | 101101000100010" << 0u
        << 47u;
    // 0 11111111111 1 00 0000 | CRC 0x54EA = 101010011101010
    // 011111[0]11111[0]11 00000[1]0101010011101010: 3 stuff; 34+13+3 = 50.
    QTest::newRow("std remote id 7FF dlc 0")
        << frame(0x7FF, false, true, 0, 0) << "0 11111111111 1 00 0000 | 101010011101010" << 3u
        << 50u;
    // 0 00000000000 1 00 1000 | CRC 0x07C2 = 000011111000010
    // 00000[1]00000[1]00 1 00 1 00000[1]00 11111[0]0000[1]10: the last stuff bit follows four
    // CRC zeros and the 0 stuff bit before them. 5 stuff; 34+13+5 = 52.
    QTest::newRow("std remote id 000 dlc 8: no data sent")
        << frame(0x000, false, true, 8, 0) << "0 00000000000 1 00 1000 | 000011111000010" << 5u
        << 52u;
    // 0 11111111111 1 00 1001 | CRC 0x6574 = 110010101110100: a remote frame's DLC 9 is sent as
    // 1001. 011111[0]11111[0]1 1001001110010101110100: 2 stuff; 34+13+2 = 49.
    QTest::newRow("std remote id 7FF dlc 9")
        << frame(0x7FF, false, true, 9, 0) << "0 11111111111 1 00 1001 | 110010101110100" << 2u
        << 49u;

    // --- Extended data frames ---
    // 0 00000000000 1 1 000000000000000000 0 00 0000 | CRC 0x4610 = 100011000010000
    // 00000[1]00000[1]0 11 00000[1]00000[1]00000[1]00000[1]00000[1]1 00011000010000:
    // 7 stuff; 54+13+7 = 74.
    QTest::newRow("ext data id 0 dlc 0: all zero")
        << frame(0, true, false, 0, 0)
        << "0 00000000000 1 1 000000000000000000 0 00 0000 | 100011000010000" << 7u << 74u;
    // 0 00000000000 1 1 000000000000000000 0 00 1000 (00000000)x8 | CRC 0x3DAF
    // = 011110110101111: as above up to the DLC's 1 (6 stuff), then 3+64+1 zeros after it
    // = 68 zeros: 13 stuff, 3 left before the CRC's 1111 0. 19 stuff; 118+13+19 = 150.
    QTest::newRow("ext data id 0 dlc 8: all zero")
        << frame(0, true, false, 8, 0)
        << "0 00000000000 1 1 000000000000000000 0 00 1000 00000000 00000000 00000000 00000000 "
           "00000000 00000000 00000000 00000000 | 011110110101111"
        << 19u << 150u;
    // 0 10101010101 1 1 010101010101010101 0 00 0100 (01010101)x4 | CRC 0x0DB5
    // = 000110110110101: longest runs 111 and 0000. 0 stuff; 86+13 = 99.
    QTest::newRow("ext data id 15555555 dlc 4: 55: no stuffing")
        << frame(0x15555555, true, false, 4, 0x55)
        << "0 10101010101 1 1 010101010101010101 0 00 0100 01010101 01010101 01010101 01010101 | "
           "000110110110101"
        << 0u << 99u;
    // 0 10101010101 1 1 010101010101010101 0 00 1000 (01010101)x8 | CRC 0x4F1C
    // = 100111100011100: 0 stuff; 118+13 = 131.
    QTest::newRow("ext data id 15555555 dlc 8: 55: no stuffing")
        << frame(0x15555555, true, false, 8, 0x55)
        << "0 10101010101 1 1 010101010101010101 0 00 1000 01010101 01010101 01010101 01010101 "
           "01010101 01010101 01010101 01010101 | 100111100011100"
        << 0u << 131u;
    // 0 11111111111 1 1 111111111111111111 0 00 1000 (11111111)x8 | CRC 0x1B69
    // = 001101101101001: SOF then 31 ones = 6 runs of five and 1 left (6 stuff); 0 00 1 000;
    // then 64 data ones = 12 runs of five and 4 left, before the CRC's 00. 18 stuff;
    // 118+13+18 = 149.
    QTest::newRow("ext data id 1FFFFFFF dlc 8: all ones")
        << frame(0x1FFFFFFF, true, false, 8, 0xFF)
        << "0 11111111111 1 1 111111111111111111 0 00 1000 11111111 11111111 11111111 11111111 "
           "11111111 11111111 11111111 11111111 | 001101101101001"
        << 18u << 149u;

    // --- Extended remote frames ---
    // 0 11111111111 1 1 111111111111111111 1 00 0000 | CRC 0x6F4D = 110111101001101
    // SOF then 32 ones: 6 stuff and 2 left; 00 0000 = 6 zeros after a 1: one stuff [1] after
    // five; then 0 110111101001101. 7 stuff; 54+13+7 = 74.
    QTest::newRow("ext remote id 1FFFFFFF dlc 0")
        << frame(0x1FFFFFFF, true, true, 0, 0)
        << "0 11111111111 1 1 111111111111111111 1 00 0000 | 110111101001101" << 7u << 74u;
    // 0 10101010101 1 1 010101010101010101 1 00 1000 | CRC 0x3654 = 011011001010100
    // 0 stuff; 54+13 = 67.
    QTest::newRow("ext remote id 15555555 dlc 8: no stuffing")
        << frame(0x15555555, true, true, 8, 0)
        << "0 10101010101 1 1 010101010101010101 1 00 1000 | 011011001010100" << 0u << 67u;
}

void TestCanBits::frameLength()
{
    QFETCH(CanFrame, frame);
    QFETCH(QString, span);
    QFETCH(unsigned, stuff);
    QFETCH(unsigned, total);
    QVERIFY(talvex::protocol::isValidFrame(frame));

    const std::vector<bool> bits = talvex::protocol::stuffedSpanBits(frame);
    {
        QString got;
        for (const bool b : bits)
            got += b ? QLatin1Char('1') : QLatin1Char('0');
        span.remove(QLatin1Char(' ')).remove(QLatin1Char('|'));
        QCOMPARE(got, span);
    }
    const auto counted = talvex::protocol::frameBits(frame);
    QCOMPARE(counted.stuff, stuff);
    QCOMPARE(counted.unstuffed, static_cast<unsigned>(bits.size()) + 13u);
    QCOMPARE(talvex::protocol::frameBitLength(frame), total);
}

void TestCanBits::stuffRuns_data()
{
    QTest::addColumn<QString>("bits");
    QTest::addColumn<unsigned>("stuff");

    QTest::newRow("empty") << "" << 0u;
    QTest::newRow("four equal bits") << "0000" << 0u;
    // A run of five at the very end still takes its stuff bit (it follows the CRC's last bit).
    QTest::newRow("five at the end") << "00000" << 1u;
    // 00000[1]1111: the stuff bit and four ones are five equal bits.
    QTest::newRow("stuff bit opens the next run") << "000001111" << 2u;
    // 0000 11111[0]0000: the 0 stuff bit and four zeros make five again.
    QTest::newRow("stuff bit then four equal") << "0000111110000" << 2u;
    // 00000[1]0 needs five fresh zeros after the 1.
    QTest::newRow("zeros after a 1 stuff bit start afresh") << "000000000" << 1u;
    QTest::newRow("alternating") << "0101010101010101" << 0u;
    QTest::newRow("ten ones") << "1111111111" << 2u;
}

void TestCanBits::stuffRuns()
{
    QFETCH(QString, bits);
    QFETCH(unsigned, stuff);
    QCOMPARE(talvex::protocol::stuffBitCount(bitsOf(bits.toLatin1().constData())), stuff);
}

void TestCanBits::crc()
{
    // The CRC-15/CAN check value: "123456789" as bytes, most significant bit first, gives 0x059E.
    std::vector<bool> text;
    for (const char c : std::string("123456789")) {
        for (int i = 7; i >= 0; --i)
            text.push_back(((static_cast<unsigned char>(c) >> i) & 1) != 0);
    }
    QCOMPARE(talvex::protocol::crc15(text), std::uint16_t{0x059E});
    QCOMPARE(talvex::protocol::crc15({}), std::uint16_t{0});
    // A standard data frame, id 123, DLC 2, data 11 22 (the table's row), ends in CRC 0x04B7.
    const std::vector<bool> span = talvex::protocol::stuffedSpanBits(
        CanFrame{0x123, false, false, 2, {0x11, 0x22, 0, 0, 0, 0, 0, 0}});
    QCOMPARE(span.size(), std::size_t{50});
    const std::vector<bool> head(span.begin(), span.end() - 15);
    QCOMPARE(talvex::protocol::crc15(head), std::uint16_t{0x04B7});
}

void TestCanBits::busArithmetic()
{
    using namespace talvex::protocol;
    // 111-bit frames at 500 kbit/s: 111 / 500000 s = 222 us each.
    QCOMPARE(frameDurationNs(111, 500'000), std::uint64_t{222'000});
    // 125 kbit/s, 53 bits: 424 us. 1 Mbit/s, 127 bits: 127 us.
    QCOMPARE(frameDurationNs(53, 125'000), std::uint64_t{424'000});
    QCOMPARE(frameDurationNs(127, 1'000'000), std::uint64_t{127'000});
    // 3 bits at 7 bit/s: 428571428.57 ns, rounded to nearest.
    QCOMPARE(frameDurationNs(3, 7), std::uint64_t{428'571'429});
    QCOMPARE(frameDurationNs(111, 0), std::uint64_t{0});

    // 1000 frames/s of 111 bits = 111000 bit/s; at 500 kbit/s that is 22.2 %.
    QCOMPARE(busLoadPercent(111'000.0, 500'000), 22.2);
    // 4504 such frames/s = 499944 bit/s = 99.9888 %.
    QCOMPARE(busLoadPercent(4504.0 * 111, 500'000), 99.9888);
    QCOMPARE(busLoadPercent(1000.0, 0), 0.0);

    // 500000 / 111 = 4504.5: 4504 whole frames. 500000 / 127 = 3937.007: 3937.
    QCOMPARE(maxFramesPerSecond(500'000, 111), 4504u);
    QCOMPARE(maxFramesPerSecond(500'000, 127), 3937u);
    // 125000 / 53 = 2358.49: 2358. 1000000 / 150 = 6666.67: 6666.
    QCOMPARE(maxFramesPerSecond(125'000, 53), 2358u);
    QCOMPARE(maxFramesPerSecond(1'000'000, 150), 6666u);
    QCOMPARE(maxFramesPerSecond(500'000, 0), 0u);

    QCOMPARE(baudIndexBitRate(0), std::optional<std::uint32_t>(10'000));
    QCOMPARE(baudIndexBitRate(6), std::optional<std::uint32_t>(500'000));
    QCOMPARE(baudIndexBitRate(8), std::optional<std::uint32_t>(1'000'000));
    QVERIFY(!baudIndexBitRate(9)); // "User Defined"
    QVERIFY(!baudIndexBitRate(-1));
}

QTEST_APPLESS_MAIN(TestCanBits)
#include "tst_can_bits.moc"
