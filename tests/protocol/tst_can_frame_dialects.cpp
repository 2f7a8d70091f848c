// SPDX-License-Identifier: MIT
// Checks the CAN frame dialects: literal texts of every frame kind in both directions, timestamps,
// refused lines and what is written for out-of-range frames.
#include "protocol/can_frame_dialects.h"

#include <QTest>

using namespace talvex::protocol;

Q_DECLARE_METATYPE(FrameDialect)

namespace {

// Wraps the array's bytes in a string_view without copying, so the view stays usable only while
// the QByteArray it was made from is alive; each caller here passes a fetched local that outlives
// the call.
std::string_view view(const QByteArray &text)
{
    return {text.constData(), std::size_t(text.size())};
}

// Turns an optional line into something QCOMPARE can print, with "(none)" standing for an empty
// optional, so a refused translation and a produced one differ visibly in a failure message.
QByteArray bytes(const std::optional<std::string> &text)
{
    return text ? QByteArray::fromStdString(*text) : QByteArray("(none)");
}

// "1122" -> a frame's data bytes; the rest zero.
CanFrame frameOf(quint32 id, bool extended, bool remote, int dlc, const QByteArray &dataHex)
{
    // Starts from a default CanFrame so bytes not named in dataHex keep its default value, which
    // the comment above gives as zero.
    CanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.remote = remote;
    // The DLC is narrowed to a byte without checking, so rows can build out-of-range frames such
    // as DLC 12 or 255 to test validity and cut formatting.
    frame.dlc = std::uint8_t(dlc);
    const QByteArray data = QByteArray::fromHex(dataHex);
    // fromHex turns "1122" into two bytes, 0x11 and 0x22, which land in data[0] and data[1]; every
    // row here passes at most eight bytes.
    for (qsizetype i = 0; i < data.size(); ++i)
        frame.data[std::size_t(i)] = std::uint8_t(data[i]);
    return frame;
}

// Prints every data byte, including those past the DLC, so a parser that leaves stray bytes behind
// fails the comparison even when the DLC matches. For example, frameOf(0x123, false, false, 2,
// "1122") starts "123 std data dlc 2 [1122" and is followed by the zero bytes.
QByteArray describe(const std::optional<CanFrame> &frame)
{
    if (!frame)
        return "(none)";
    // QByteArray::number with base 16 writes lower-case hex with no padding, so id 0x7FF prints as
    // "7ff"; only equality of the two descriptions matters.
    QByteArray text = QByteArray::number(frame->id, 16) + (frame->extended ? " ext" : " std") +
                      (frame->remote ? " remote" : " data") + " dlc " +
                      QByteArray::number(frame->dlc) + " [";
    for (const std::uint8_t b : frame->data)
        text += QByteArray::number(b, 16).rightJustified(2, '0');
    return text + ']';
}

} // namespace

// Each test is a QtTest data-driven pair: the _data slot adds named rows, and the matching slot
// runs once per row, reading its columns with QFETCH.
class TestCanFrameDialects : public QObject {
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void lowerCaseHexIsWrittenUpper_data();
    void lowerCaseHexIsWrittenUpper();
    void refused_data();
    void refused();
    void timestamps_data();
    void timestamps();
    void outOfRangeFramesAreWrittenCut_data();
    void outOfRangeFramesAreWrittenCut();
    void validity_data();
    void validity();
};

// Each row gives one frame in both dialects. The rows show gateway using t and T for standard data
// and remote and e and E for extended, while slcan uses t and r for standard and T and R for
// extended, so "T" means a standard remote frame in one dialect and an extended data frame in the
// other.
void TestCanFrameDialects::frames_data()
{
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<QByteArray>("slcan");
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("dlc");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("standard data") << QByteArray("t12321122") << QByteArray("t12321122") << 0x123u
                                   << false << false << 2 << QByteArray("1122");
    QTest::newRow("standard remote") << QByteArray("T7FF8") << QByteArray("r7FF8") << 0x7FFu
                                     << false << true << 8 << QByteArray();
    // Remote frames accept DLC 9 in both dialects; the validity rows accept remote DLC 9 but
    // refuse DLC 10.
    QTest::newRow("standard remote DLC 9") << QByteArray("T1009") << QByteArray("r1009") << 0x100u
                                           << false << true << 9 << QByteArray();
    // Extended ids are always written with eight hex digits, so 0x1ABCDEF becomes "01ABCDEF",
    // followed by the DLC digit "0" and no data.
    QTest::newRow("extended data, no bytes") << QByteArray("e01ABCDEF0") << QByteArray("T01ABCDEF0")
                                             << 0x1ABCDEFu << true << false << 0 << QByteArray();
    QTest::newRow("extended data, top id")
        << QByteArray("e1FFFFFFF105") << QByteArray("T1FFFFFFF105") << 0x1FFFFFFFu << true << false
        << 1 << QByteArray("05");
    QTest::newRow("extended data, eight bytes")
        << QByteArray("e000000018000102030405FEFF") << QByteArray("T000000018000102030405FEFF")
        << 0x1u << true << false << 8 << QByteArray("000102030405FEFF");
    QTest::newRow("extended remote") << QByteArray("E1FFFFFFF3") << QByteArray("R1FFFFFFF3")
                                     << 0x1FFFFFFFu << true << true << 3 << QByteArray();
    QTest::newRow("extended remote DLC 9") << QByteArray("E000000009") << QByteArray("R000000009")
                                           << 0u << true << true << 9 << QByteArray();
    QTest::newRow("standard id 000")
        << QByteArray("t0000") << QByteArray("t0000") << 0u << false << false << 0 << QByteArray();

    // Every kind with every DLC from 0 to 8.
    const QByteArray bytes8 = "0123456789ABCDEF";
    // Adds four rows per DLC from 0 to 8, 36 in all. Each data row takes the first 2 × dlc digits
    // of bytes8, so DLC 3 carries "012345", and the DLC digit goes right after the id.
    for (int dlc = 0; dlc <= 8; ++dlc) {
        const QByteArray digit = QByteArray::number(dlc);
        const QByteArray data = bytes8.left(2 * dlc);
        QTest::addRow("standard data DLC %d", dlc) << "t5A5" + digit + data << "t5A5" + digit + data
                                                   << 0x5A5u << false << false << dlc << data;
        QTest::addRow("standard remote DLC %d", dlc)
            << "T5A5" + digit << "r5A5" + digit << 0x5A5u << false << true << dlc << QByteArray();
        QTest::addRow("extended data DLC %d", dlc)
            << "e15A5A5A5" + digit + data << "T15A5A5A5" + digit + data << 0x15A5A5A5u << true
            << false << dlc << data;
        QTest::addRow("extended remote DLC %d", dlc)
            << "E15A5A5A5" + digit << "R15A5A5A5" + digit << 0x15A5A5A5u << true << true << dlc
            << QByteArray();
    }
}

// Checks all six conversions for one row: parse in both dialects, format in both, and translate
// both ways, so the gateway and slcan code paths must agree on every frame.
void TestCanFrameDialects::frames()
{
    QFETCH(QByteArray, gateway);
    QFETCH(QByteArray, slcan);
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(int, dlc);
    QFETCH(QByteArray, data);
    const CanFrame frame = frameOf(id, extended, remote, dlc, data);
    // Guards the row itself: a frame outside the valid ranges would be written cut, and the exact
    // round trip below would then fail for the wrong reason.
    QVERIFY(isValidFrame(frame));

    QCOMPARE(describe(parseGatewayFrame(view(gateway))), describe(frame));
    QCOMPARE(describe(parseSlcanFrame(view(slcan))), describe(frame));
    QCOMPARE(QByteArray::fromStdString(formatGatewayFrame(frame)), gateway);
    QCOMPARE(QByteArray::fromStdString(formatSlcanFrame(frame)), slcan);
    QCOMPARE(bytes(gatewayToSlcan(view(gateway))), slcan);
    QCOMPARE(bytes(slcanToGateway(view(slcan))), gateway);

    // A plain line without the four trailing timestamp digits still parses as a stamped line, and
    // it must come back with an empty timestampMs, not zero.
    const auto stamped = parseStampedFrame(FrameDialect::Gateway, view(gateway));
    QVERIFY(stamped);
    QCOMPARE(describe(stamped->frame), describe(frame));
    QVERIFY(!stamped->timestampMs);
}

// The parsers accept lower-case hex, but both writers emit upper case. In the "slcan timestamp"
// row, "r1230abcd" is a standard remote frame with id 123 and DLC 0, followed by the timestamp
// abcd, which survives into both outputs as "ABCD".
void TestCanFrameDialects::lowerCaseHexIsWrittenUpper_data()
{
    QTest::addColumn<FrameDialect>("from");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<QByteArray>("slcan");
    QTest::newRow("gateway standard") << FrameDialect::Gateway << QByteArray("t7ff2abcd")
                                      << QByteArray("t7FF2ABCD") << QByteArray("t7FF2ABCD");
    QTest::newRow("gateway extended remote")
        << FrameDialect::Gateway << QByteArray("E01abcdef0") << QByteArray("E01ABCDEF0")
        << QByteArray("R01ABCDEF0");
    QTest::newRow("slcan extended") << FrameDialect::Slcan << QByteArray("T0000abcd1ef")
                                    << QByteArray("e0000ABCD1EF") << QByteArray("T0000ABCD1EF");
    QTest::newRow("slcan timestamp") << FrameDialect::Slcan << QByteArray("r1230abcd")
                                     << QByteArray("T1230ABCD") << QByteArray("r1230ABCD");
}

void TestCanFrameDialects::lowerCaseHexIsWrittenUpper()
{
    QFETCH(FrameDialect, from);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, gateway);
    QFETCH(QByteArray, slcan);
    // Parses in the row's own dialect and then formats in both dialects, passing the timestamp on
    // so that stamped lines keep their four trailing digits.
    const auto parsed = parseStampedFrame(from, view(line));
    QVERIFY(parsed);
    QCOMPARE(QByteArray::fromStdString(
                 formatFrame(FrameDialect::Gateway, parsed->frame, parsed->timestampMs)),
             gateway);
    QCOMPARE(QByteArray::fromStdString(
                 formatFrame(FrameDialect::Slcan, parsed->frame, parsed->timestampMs)),
             slcan);
    // Direct translation must give the same text as parsing followed by formatting in the other
    // dialect.
    const auto translated =
        from == FrameDialect::Gateway ? gatewayToSlcan(view(line)) : slcanToGateway(view(line));
    QCOMPARE(bytes(translated), from == FrameDialect::Gateway ? slcan : gateway);
}

// both() files each bad line once per dialect. The shared rows cover bad lengths, bad digits,
// stray whitespace and control bytes, and out-of-range ids or DLCs. The rows after them hold
// letters or lengths that are valid in one dialect only.
void TestCanFrameDialects::refused_data()
{
    QTest::addColumn<FrameDialect>("dialect");
    QTest::addColumn<QByteArray>("line");
    // Both rows come from the same line text, so a line that is refused by only one dialect fails
    // here.
    const auto both = [](const char *name, const QByteArray &line) {
        QTest::addRow("gateway: %s", name) << FrameDialect::Gateway << line;
        QTest::addRow("slcan: %s", name) << FrameDialect::Slcan << line;
    };
    both("empty", QByteArray());
    both("unknown letter", "x1230");
    both("letter only", "t");
    both("short id", "t12");
    both("no DLC", "t123");
    both("standard id 800", "t8000");
    both("data DLC 9", "t1239");
    both("DLC letter", "t123A");
    both("DLC sign", "t123-");
    both("too few data", "t1232112");
    both("too many data", "t123211223");
    both("odd data digit", "t12311");
    both("id not hex", "t12G0");
    both("id with sign", "t+120");
    both("data not hex", "t12311G");
    both("data with space", "t1231 1");
    // The parsers take the line exactly as given: a trailing carriage return, a leading line feed
    // or a leading blank all make it refused, so line endings must be removed before parsing.
    both("carriage return kept", "t1230\r");
    both("line feed before", "\nt1230");
    both("leading space", " t1230");
    // The explicit length 5 keeps the embedded NUL and the "30" after it in the array, which a
    // plain C-string literal would cut.
    both("NUL in id", QByteArray("t1\0"
                                 "30",
                                 5));
    both("high bytes", "t\x80\xFF\xFE"
                       "0");
    // A timestamp must be exactly four hex digits; after the DLC-0 frame "t0000", three or five
    // further digits, or a non-hex digit, leave the whole line refused.
    both("timestamp of three digits", "t0000123");
    both("timestamp of five digits", "t000012345");
    both("timestamp not hex", "t0000123G");
    // Eight id digits allow values above the 29-bit limit, so 0x20000000 must be refused by the
    // parser and cannot reach a frame.
    QTest::newRow("gateway: extended id 20000000")
        << FrameDialect::Gateway << QByteArray("e200000000");
    QTest::newRow("slcan: extended id 20000000") << FrameDialect::Slcan << QByteArray("T200000000");
    QTest::newRow("gateway: extended remote DLC letter")
        << FrameDialect::Gateway << QByteArray("E00000000A");
    // A remote frame carries a DLC but no data bytes, so any hex digits after its DLC make the
    // line refused.
    QTest::newRow("gateway: remote with data") << FrameDialect::Gateway << QByteArray("T1231AA");
    QTest::newRow("slcan: remote with data") << FrameDialect::Slcan << QByteArray("r1231AA");
    QTest::newRow("gateway: slcan's remote letter") << FrameDialect::Gateway << QByteArray("r1230");
    QTest::newRow("gateway: slcan's extended remote letter")
        << FrameDialect::Gateway << QByteArray("R000001230");
    QTest::newRow("slcan: gateway's extended letter")
        << FrameDialect::Slcan << QByteArray("e000001230");
    QTest::newRow("slcan: gateway's extended remote letter")
        << FrameDialect::Slcan << QByteArray("E000001230");
    // The letter fixes the id length: gateway's "e" needs eight id digits, so "e1230" is too
    // short. In slcan, "T" is extended, so "T1230" fails the same way.
    QTest::newRow("gateway: extended id as standard")
        << FrameDialect::Gateway << QByteArray("e1230");
    QTest::newRow("slcan: standard data as extended") << FrameDialect::Slcan << QByteArray("T1230");
}

// All three entry points, plain parse, stamped parse and translation, must refuse the same line,
// so none of them is more lenient than the others.
void TestCanFrameDialects::refused()
{
    QFETCH(FrameDialect, dialect);
    QFETCH(QByteArray, line);
    QCOMPARE(describe(parseFrame(dialect, view(line))), QByteArray("(none)"));
    QVERIFY(!parseStampedFrame(dialect, view(line)));
    const auto translated =
        dialect == FrameDialect::Gateway ? gatewayToSlcan(view(line)) : slcanToGateway(view(line));
    QCOMPARE(bytes(translated), QByteArray("(none)"));
}

// Each line is a valid frame followed by four hex timestamp digits, given here as an int. For
// example, "t12321122EA5F" is standard data 123 with bytes 11 22 and timestamp 0xEA5F.
void TestCanFrameDialects::timestamps_data()
{
    QTest::addColumn<QByteArray>("gateway");
    QTest::addColumn<QByteArray>("slcan");
    QTest::addColumn<int>("timestamp");
    QTest::newRow("standard data")
        << QByteArray("t12321122EA5F") << QByteArray("t12321122EA5F") << 0xEA5F;
    QTest::newRow("standard empty") << QByteArray("t00000000") << QByteArray("t00000000") << 0;
    QTest::newRow("standard remote DLC 9")
        << QByteArray("T10091234") << QByteArray("r10091234") << 0x1234;
    QTest::newRow("extended remote")
        << QByteArray("E1FFFFFFF3ABCD") << QByteArray("R1FFFFFFF3ABCD") << 0xABCD;
    QTest::newRow("extended eight bytes") << QByteArray("e000000018000102030405FEFFFFFF")
                                          << QByteArray("T000000018000102030405FEFFFFFF") << 0xFFFF;
}

void TestCanFrameDialects::timestamps()
{
    QFETCH(QByteArray, gateway);
    QFETCH(QByteArray, slcan);
    QFETCH(int, timestamp);
    // A client's line carries no timestamp: the same text is too long for a plain frame.
    QVERIFY(!parseGatewayFrame(view(gateway)));
    QVERIFY(!parseSlcanFrame(view(slcan)));

    const auto fromGateway = parseStampedFrame(FrameDialect::Gateway, view(gateway));
    const auto fromSlcan = parseStampedFrame(FrameDialect::Slcan, view(slcan));
    QVERIFY(fromGateway && fromSlcan);
    // Stamped parses in the two dialects must give equal results, frame and timestamp together.
    QVERIFY(*fromGateway == *fromSlcan);
    // value_or(-1) turns a missing timestamp into -1, which matches no row, so a dropped timestamp
    // fails the comparison instead of passing as zero.
    QCOMPARE(int(fromGateway->timestampMs.value_or(-1)), timestamp);
    QCOMPARE(QByteArray::fromStdString(
                 formatFrame(FrameDialect::Slcan, fromGateway->frame, fromGateway->timestampMs)),
             slcan);
    QCOMPARE(bytes(gatewayToSlcan(view(gateway))), slcan);
    QCOMPARE(bytes(slcanToGateway(view(slcan))), gateway);
    // The longest stamped line, "T000000018000102030405FEFFFFFF", has 1 letter, 8 id digits, 1 DLC
    // digit, 16 data digits and 4 timestamp digits, 30 characters in all, and it must still fit
    // kMaxFrameTextLength.
    QVERIFY(std::size_t(slcan.size()) <= kMaxFrameTextLength);
}

// Out-of-range frames are still written as parseable gateway text, cut to fit. From the rows: the
// id is cut to its width, so 0x800 gives "000", 0xFFF gives "7FF" and 0xFFFFFFFF gives "1FFFFFFF".
// A data DLC of 12 is written as 8 with all eight bytes, and a remote DLC of 255 is written as 9.
void TestCanFrameDialects::outOfRangeFramesAreWrittenCut_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("dlc");
    QTest::addColumn<QByteArray>("gateway");
    QTest::newRow("standard id 800") << 0x800u << false << false << 0 << QByteArray("t0000");
    QTest::newRow("standard id FFF") << 0xFFFu << false << true << 1 << QByteArray("T7FF1");
    QTest::newRow("extended id FFFFFFFF")
        << 0xFFFFFFFFu << true << false << 0 << QByteArray("e1FFFFFFF0");
    QTest::newRow("data DLC 12") << 0x1u << false << false << 12
                                 << QByteArray("t0018A1A2A3A4A5A6A7A8");
    QTest::newRow("remote DLC 255") << 0x1u << false << true << 255 << QByteArray("T0019");
}

void TestCanFrameDialects::outOfRangeFramesAreWrittenCut()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(int, dlc);
    QFETCH(QByteArray, gateway);
    // All eight data bytes are always filled, so even the DLC-0 rows are invalid and must be
    // written without the bytes past the DLC, as "t0000" shows.
    const CanFrame frame = frameOf(id, extended, remote, dlc, "A1A2A3A4A5A6A7A8");
    QVERIFY(!isValidFrame(frame));
    const QByteArray text = QByteArray::fromStdString(formatGatewayFrame(frame));
    QCOMPARE(text, gateway);
    // The cut text must be accepted again by the parser, so a writer never produces a line its own
    // reader refuses.
    QVERIFY(parseGatewayFrame(view(text)));
}

// The rows give the validity rules: standard ids up to 0x7FF and extended ids up to 0x1FFFFFFF,
// data DLC up to 8 and remote DLC up to 9. No data byte may be set past the DLC, and a remote
// frame carries no data.
void TestCanFrameDialects::validity_data()
{
    QTest::addColumn<quint32>("id");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("dlc");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("valid");
    QTest::newRow("standard top id") << 0x7FFu << false << false << 0 << QByteArray() << true;
    QTest::newRow("standard id 800") << 0x800u << false << false << 0 << QByteArray() << false;
    QTest::newRow("extended top id") << 0x1FFFFFFFu << true << false << 0 << QByteArray() << true;
    QTest::newRow("extended id 20000000")
        << 0x20000000u << true << false << 0 << QByteArray() << false;
    QTest::newRow("data DLC 8") << 0u << false << false << 8 << QByteArray("0102030405060708")
                                << true;
    QTest::newRow("data DLC 9") << 0u << false << false << 9 << QByteArray() << false;
    QTest::newRow("remote DLC 9") << 0u << false << true << 9 << QByteArray() << true;
    QTest::newRow("remote DLC 10") << 0u << false << true << 10 << QByteArray() << false;
    // The DLC is 1 but a second byte, 0x02, is set, so the frame is invalid even though the DLC
    // itself is in range.
    QTest::newRow("byte beyond DLC") << 0u << false << false << 1 << QByteArray("0102") << false;
    QTest::newRow("remote with data") << 0u << false << true << 1 << QByteArray("01") << false;
}

void TestCanFrameDialects::validity()
{
    QFETCH(quint32, id);
    QFETCH(bool, extended);
    QFETCH(bool, remote);
    QFETCH(int, dlc);
    QFETCH(QByteArray, data);
    QFETCH(bool, valid);
    QCOMPARE(isValidFrame(frameOf(id, extended, remote, dlc, data)), valid);
}

// Uses the appless main: the tests work only on strings and frames, so no Qt application object is
// created.
QTEST_APPLESS_MAIN(TestCanFrameDialects)
#include "tst_can_frame_dialects.moc"
