// SPDX-License-Identifier: MIT
// Checks the data channel's stream reader: each frame line, timestamps, what is not a frame,
// every split of a mixed stream, and the bound on what it keeps.
#include "protocol/frame_stream.h"

#include <QTest>

using namespace talvex::protocol;
using namespace std::string_literals;

// Registers CanFrame with Qt's meta-type system so frameText_data can use it as a data column.
Q_DECLARE_METATYPE(talvex::protocol::CanFrame)

namespace {

// Copies the listed bytes into data from index 0, with dlc set separately. Remote frames can
// therefore have dlc 8 or 9 with no bytes, and fields not set here keep their defaults.
CanFrame frame(std::uint32_t id, bool extended, bool remote, int dlc,
               std::initializer_list<std::uint8_t> data = {})
{
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.remote = remote;
    f.dlc = std::uint8_t(dlc);
    std::size_t i = 0;
    for (const auto byte : data)
        f.data[i++] = byte;
    return f;
}

// A std::nullopt stamp means the line carried no timestamp.
StreamItem frameItem(const CanFrame &f, std::optional<std::uint16_t> stamp = std::nullopt)
{
    StreamItem item;
    item.kind = StreamItemKind::Frame;
    item.frame = f;
    item.timestampMs = stamp;
    return item;
}

// Builds Text or Noise items. describe shows truncated only for Noise.
StreamItem textItem(StreamItemKind kind, std::string text, bool truncated = false)
{
    StreamItem item;
    item.kind = kind;
    item.text = std::move(text);
    item.truncated = truncated;
    return item;
}

StreamItem bellItem()
{
    StreamItem item;
    item.kind = StreamItemKind::Bell;
    return item;
}

// Renders each item on its own line so that failures print a readable diff. Frames are written
// back in the gateway's form (upper-case hex, or "?" when not expressible), timestamps are shown
// in decimal after '@' (0xEA5F shows as @59999), and text is percent-encoded so control and high
// bytes stay printable.
QByteArray describe(const std::vector<StreamItem> &items)
{
    QByteArray text;
    for (const StreamItem &item : items) {
        switch (item.kind) {
        case StreamItemKind::Frame: {
            const auto line = gatewayFrameText(item.frame);
            text += "frame " + QByteArray::fromStdString(line.value_or("?"));
            if (item.timestampMs)
                text += " @" + QByteArray::number(*item.timestampMs);
            break;
        }
        case StreamItemKind::Bell:
            text += "bell";
            break;
        case StreamItemKind::Text:
            text += "text " + QByteArray::fromStdString(item.text).toPercentEncoding();
            break;
        case StreamItemKind::Noise:
            text += "noise " + QByteArray::fromStdString(item.text).toPercentEncoding();
            text += item.truncated ? " (truncated)" : "";
            break;
        }
        text += '\n';
    }
    return text;
}

// Every kind the gateway sends, with and without timestamps, between BELs, an echoed command,
// binary noise, empty lines and each line end it may use.
const std::string kMixedStream = "t12321122\r"
                                 "T7FF8\r"
                                 "e01ABCDEF3010203\r"
                                 "E1FFFFFFF9\r"
                                 "t0000EA5F\r"
                                 "e000000018000102030405FEFF0000\r"
                                 "T1009abcd\n"
                                 "\a"
                                 "99$P1141800000000FFFFFFFF00\r\n"
                                 "\x00\x80\xff\r"
                                 "\n\r"
                                 "t7ff2abcd\r"
                                 "t1232112\r"
                                 "\at1230\r"s;

// These are the items expected from kMixedStream, in order. The lines "\n\r" and the empty lines
// produce nothing. The echoed command and "t1232112", which is one data byte short, come out as
// Text, while the NUL and high-byte line comes out as Noise. Each BEL becomes a Bell item of its
// own, even directly before a frame.
std::vector<StreamItem> mixedStreamItems()
{
    return {
        frameItem(frame(0x123, false, false, 2, {0x11, 0x22})),
        frameItem(frame(0x7FF, false, true, 8)),
        frameItem(frame(0x1ABCDEF, true, false, 3, {1, 2, 3})),
        frameItem(frame(0x1FFFFFFF, true, true, 9)),
        frameItem(frame(0, false, false, 0), 0xEA5F),
        frameItem(frame(1, true, false, 8, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0xFE, 0xFF}), 0),
        frameItem(frame(0x100, false, true, 9), 0xABCD),
        bellItem(),
        textItem(StreamItemKind::Text, "99$P1141800000000FFFFFFFF00"),
        textItem(StreamItemKind::Noise, std::string("\x00\x80\xff", 3)),
        frameItem(frame(0x7FF, false, false, 2, {0xAB, 0xCD})),
        textItem(StreamItemKind::Text, "t1232112"),
        bellItem(),
        frameItem(frame(0x123, false, false, 0)),
    };
}

// All chunks go through one reader into one vector, and finish is never called, so a line without
// an end produces nothing here.
std::vector<StreamItem> readChunks(const std::vector<std::string_view> &chunks)
{
    FrameStreamReader reader;
    std::vector<StreamItem> items;
    for (const auto chunk : chunks)
        reader.feed(chunk, items);
    return items;
}

} // namespace

class TestFrameStream : public QObject {
    Q_OBJECT

private slots:
    void parseLine_data();
    void parseLine();
    void frameText_data();
    void frameText();
    void everySplit();
    void everyPairOfSplits();
    void byteByByte();
    void bellEndsALine();
    void lineEndVariants_data();
    void lineEndVariants();
    void longestLineIsKept();
    void overlongLineIsNoise();
    void endlessLineStaysBounded();
    void finishReportsUnfinishedLine();
    void resetForgetsPartialLine();
};

// The frame column is the canonical rewrite, so "t7ff2abcd" must come back as "t7FF2ABCD". A
// timestamp is exactly four hex digits after the data: three or five digits mean no frame.
void TestFrameStream::parseLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("frame"); // the frame as the gateway writes it; empty: no frame
    QTest::addColumn<int>("stamp");        // -1: none

    QTest::newRow("standard data") << QByteArray("t12321122") << QByteArray("t12321122") << -1;
    QTest::newRow("standard remote") << QByteArray("T7FF8") << QByteArray("T7FF8") << -1;
    QTest::newRow("extended data")
        << QByteArray("e01ABCDEF3010203") << QByteArray("e01ABCDEF3010203") << -1;
    QTest::newRow("extended remote") << QByteArray("E1FFFFFFF0") << QByteArray("E1FFFFFFF0") << -1;
    QTest::newRow("remote DLC 9") << QByteArray("T1009") << QByteArray("T1009") << -1;
    QTest::newRow("eight bytes") << QByteArray("t7FF80011223344556677")
                                 << QByteArray("t7FF80011223344556677") << -1;
    QTest::newRow("lower-case hex") << QByteArray("t7ff2abcd") << QByteArray("t7FF2ABCD") << -1;
    QTest::newRow("stamped data") << QByteArray("t123211221234") << QByteArray("t12321122")
                                  << 0x1234;
    // 0xEA5F is 59999. An empty frame can still carry a stamp.
    QTest::newRow("stamped empty") << QByteArray("t0000EA5F") << QByteArray("t0000") << 59999;
    QTest::newRow("stamped remote")
        << QByteArray("E000000058FFFF") << QByteArray("E000000058") << 0xFFFF;
    QTest::newRow("stamp lower case") << QByteArray("T1230ea5f") << QByteArray("T1230") << 59999;
    QTest::newRow("standard id 800") << QByteArray("t8000") << QByteArray() << -1;
    QTest::newRow("extended id 20000000") << QByteArray("e200000000") << QByteArray() << -1;
    // DLC 9 is accepted only on remote frames, as the "remote DLC 9" row shows.
    QTest::newRow("data DLC 9") << QByteArray("t1239") << QByteArray() << -1;
    QTest::newRow("remote DLC letter") << QByteArray("T123A") << QByteArray() << -1;
    QTest::newRow("too few data") << QByteArray("t1232112") << QByteArray() << -1;
    QTest::newRow("one digit too many") << QByteArray("t123211223") << QByteArray() << -1;
    QTest::newRow("three stamp digits") << QByteArray("t12300AB") << QByteArray() << -1;
    QTest::newRow("five stamp digits") << QByteArray("t12300ABCD") << QByteArray() << -1;
    QTest::newRow("stamp not hex") << QByteArray("t1230XYZW") << QByteArray() << -1;
    QTest::newRow("data not hex") << QByteArray("t12311G") << QByteArray() << -1;
    QTest::newRow("id not hex") << QByteArray("t12G0") << QByteArray() << -1;
    QTest::newRow("short id") << QByteArray("t12") << QByteArray() << -1;
    QTest::newRow("letter only") << QByteArray("e") << QByteArray() << -1;
    QTest::newRow("slcan remote letter") << QByteArray("r1230") << QByteArray() << -1;
    QTest::newRow("command") << QByteArray("99$P1141800000000FFFFFFFF00") << QByteArray() << -1;
    QTest::newRow("space before") << QByteArray(" t1230") << QByteArray() << -1;
    QTest::newRow("empty") << QByteArray() << QByteArray() << -1;
}

// value() is only reached when parsing succeeded, so each parsed frame must also be writable back
// as text.
void TestFrameStream::parseLine()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, frame);
    QFETCH(int, stamp);
    const auto parsed = parseGatewayFrameLine(line.toStdString());
    QCOMPARE(parsed.has_value(), !frame.isEmpty());
    if (!parsed)
        return;
    QCOMPARE(QByteArray::fromStdString(gatewayFrameText(parsed->frame).value()), frame);
    QCOMPARE(parsed->timestampMs.has_value(), stamp >= 0);
    if (stamp >= 0)
        QCOMPARE(int(*parsed->timestampMs), stamp);
}

// IDs are zero-filled to 3 or 8 hex digits ("t00510A"). An ID beyond 0x7FF or 0x1FFFFFFF, a data
// DLC of 9 or a remote DLC of 10 cannot be written.
void TestFrameStream::frameText_data()
{
    QTest::addColumn<CanFrame>("frame");
    QTest::addColumn<QByteArray>("text"); // empty: the gateway cannot express it

    QTest::newRow("standard data")
        << frame(0x123, false, false, 2, {0x11, 0x22}) << QByteArray("t12321122");
    QTest::newRow("zero-filled id") << frame(0x5, false, false, 1, {0x0A}) << QByteArray("t00510A");
    QTest::newRow("extended data") << frame(0x1ABCDEF, true, false, 0) << QByteArray("e01ABCDEF0");
    QTest::newRow("standard remote") << frame(0x7FF, false, true, 8) << QByteArray("T7FF8");
    QTest::newRow("extended remote 9")
        << frame(0x1FFFFFFF, true, true, 9) << QByteArray("E1FFFFFFF9");
    QTest::newRow("standard id 800") << frame(0x800, false, false, 0) << QByteArray();
    QTest::newRow("extended id 20000000") << frame(0x20000000, true, false, 0) << QByteArray();
    QTest::newRow("data DLC 9") << frame(0x1, false, false, 9) << QByteArray();
    QTest::newRow("remote DLC 10") << frame(0x1, false, true, 10) << QByteArray();
}

void TestFrameStream::frameText()
{
    QFETCH(CanFrame, frame);
    QFETCH(QByteArray, text);
    const auto written = gatewayFrameText(frame);
    QCOMPARE(written.has_value(), !text.isEmpty());
    if (written)
        QCOMPARE(QByteArray::fromStdString(*written), text);
}

// Splits the stream at every position, including the empty first and last chunks. describe is
// compared first so a failure shows the items, then the items themselves are compared, which also
// covers fields describe does not print.
void TestFrameStream::everySplit()
{
    const std::string_view stream = kMixedStream;
    const QByteArray expected = describe(mixedStreamItems());
    QCOMPARE(describe(readChunks({stream})), expected);
    for (std::size_t at = 0; at <= stream.size(); ++at) {
        const auto items = readChunks({stream.substr(0, at), stream.substr(at)});
        if (describe(items) != expected)
            QFAIL(qPrintable(QStringLiteral("split at %1:\n%2")
                                 .arg(at)
                                 .arg(QString::fromLatin1(describe(items)))));
        QVERIFY(items == mixedStreamItems());
    }
}

// Tries every pair of cut points, empty middle chunks included, so a line may be spread over three
// feeds.
void TestFrameStream::everyPairOfSplits()
{
    const std::string_view stream = kMixedStream;
    const auto expected = mixedStreamItems();
    for (std::size_t first = 0; first <= stream.size(); ++first) {
        for (std::size_t second = first; second <= stream.size(); ++second) {
            const auto items =
                readChunks({stream.substr(0, first), stream.substr(first, second - first),
                            stream.substr(second)});
            if (items != expected)
                QFAIL(qPrintable(QStringLiteral("splits at %1 and %2").arg(first).arg(second)));
        }
    }
}

// One byte per feed, so every line end, BEL and stamp arrives alone.
void TestFrameStream::byteByByte()
{
    std::vector<std::string_view> chunks;
    const std::string_view stream = kMixedStream;
    for (std::size_t i = 0; i < stream.size(); ++i)
        chunks.push_back(stream.substr(i, 1));
    QCOMPARE(describe(readChunks(chunks)), describe(mixedStreamItems()));
}

void TestFrameStream::bellEndsALine()
{
    // A BEL inside a line cuts it: the part before is reported, then the bell, then what follows.
    const auto items = readChunks({"t12\a", "t1230\r"});
    // "t12" is Text, not a frame, because the BEL ended it before the rest arrived.
    QCOMPARE(describe(items), QByteArray("text t12\nbell\nframe t1230\n"));
}

// CR, LF, either pair order and runs of blank lines must all end a line, and none of them may
// produce an item.
void TestFrameStream::lineEndVariants_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::newRow("CR") << QByteArray("t1230\rt4560\r");
    QTest::newRow("LF") << QByteArray("t1230\nt4560\n");
    QTest::newRow("CR LF") << QByteArray("t1230\r\nt4560\r\n");
    QTest::newRow("LF CR") << QByteArray("t1230\n\rt4560\n\r");
    QTest::newRow("blank lines around") << QByteArray("\r\n\r\nt1230\r\r\n\nt4560\r\n\r\n");
}

void TestFrameStream::lineEndVariants()
{
    QFETCH(QByteArray, stream);
    const std::string bytes = stream.toStdString();
    QCOMPARE(describe(readChunks({bytes})), QByteArray("frame t1230\nframe t4560\n"));
}

// A line of exactly kMaxLineLength bytes is still a normal Text item. Splitting at 100 puts the
// limit check across two feeds.
void TestFrameStream::longestLineIsKept()
{
    const std::string line(FrameStreamReader::kMaxLineLength, 'x');
    const std::string stream = line + "\r";
    const auto items =
        readChunks({std::string_view(stream).substr(0, 100), std::string_view(stream).substr(100)});
    QVERIFY(items == std::vector<StreamItem>{textItem(StreamItemKind::Text, line)});
}

void TestFrameStream::overlongLineIsNoise()
{
    // Reported as soon as it is too long, the first kMaxLineLength bytes only; the rest up to the
    // line end is dropped and the next line reads normally.
    const std::string head(FrameStreamReader::kMaxLineLength, 'x');
    // The "yyyy" past the limit is dropped with the rest of the line.
    const std::string stream = head + "yyyy\rt1230\r";
    const std::vector<StreamItem> expected = {textItem(StreamItemKind::Noise, head, true),
                                              frameItem(frame(0x123, false, false, 0))};
    // Every split is tried, so the limit must hold whether it is crossed inside one feed or at a
    // feed boundary.
    for (std::size_t at = 0; at <= stream.size(); ++at) {
        const auto items = readChunks(
            {std::string_view(stream).substr(0, at), std::string_view(stream).substr(at)});
        if (items != expected)
            QFAIL(qPrintable(QStringLiteral("split at %1").arg(at)));
    }
}

// 256 chunks of 4096 bytes with no line end. pending must stay within the limit after each feed,
// and the whole run yields a single truncated Noise item.
void TestFrameStream::endlessLineStaysBounded()
{
    FrameStreamReader reader;
    std::vector<StreamItem> items;
    const std::string chunk(4096, 'A');
    for (int i = 0; i < 256; ++i) {
        reader.feed(chunk, items);
        QVERIFY(reader.pending() <= FrameStreamReader::kMaxLineLength);
    }
    QCOMPARE(items.size(), std::size_t(1));
    QVERIFY(items[0].truncated);
    // "AAAA" still belongs to the dropped tail, so the next item is the frame.
    reader.feed("AAAA\rt1230\r", items);
    QCOMPARE(items.size(), std::size_t(2));
    QVERIFY(items[1] == frameItem(frame(0x123, false, false, 0)));
}

// finish reports the unended "t4560" as Noise, even though the text is a valid frame, and empties
// pending. A second finish adds nothing, and the reader then reads "0\r" as a fresh Text line.
void TestFrameStream::finishReportsUnfinishedLine()
{
    FrameStreamReader reader;
    std::vector<StreamItem> items;
    reader.feed("t1230\rt4560", items);
    QCOMPARE(reader.pending(), std::size_t(5));
    reader.finish(items);
    QCOMPARE(describe(items), QByteArray("frame t1230\nnoise t4560\n"));
    QCOMPARE(reader.pending(), std::size_t(0));
    items.clear();
    reader.finish(items);
    QVERIFY(items.empty());
    reader.feed("0\r", items);
    QCOMPARE(describe(items), QByteArray("text 0\n"));
}

// The first feed crosses the limit, so one Noise item exists and the reader is dropping the tail.
// Two items in total afterwards also shows that reset itself emits nothing.
void TestFrameStream::resetForgetsPartialLine()
{
    FrameStreamReader reader;
    std::vector<StreamItem> items;
    reader.feed(std::string(FrameStreamReader::kMaxLineLength + 10, 'x'), items);
    QCOMPARE(items.size(), std::size_t(1));
    reader.feed("t12", items);
    reader.reset();
    // Neither the dropped tail of the over-long line nor the partial one survives the reset.
    reader.feed("t4560\r", items);
    QCOMPARE(items.size(), std::size_t(2));
    QVERIFY(items[1] == frameItem(frame(0x456, false, false, 0)));
}

// Unlike the parser tests, this file creates a Qt application object through QTEST_MAIN.
QTEST_MAIN(TestFrameStream)
#include "tst_frame_stream.moc"
