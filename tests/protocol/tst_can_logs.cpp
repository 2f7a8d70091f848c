// SPDX-License-Identifier: MIT
// Checks the candump and ASC log formats: literal lines both ways, round trips, dates, and the
// files python-can and can-utils wrote (tests/protocol/fixtures, made by make_fixtures.sh).
#include "protocol/asc_log.h"
#include "protocol/candump_log.h"
#include "protocol/text.h"
#include "tree_paths.h"

#include <QFile>
#include <QTest>
#include <ctime>

using namespace talvex::protocol;

// Registers the two types so they can be data columns; LogRecord rows carry whole records into
// candumpWrite.
Q_DECLARE_METATYPE(talvex::protocol::LogEntryKind)
Q_DECLARE_METATYPE(talvex::protocol::LogRecord)

namespace {

// Copies the listed bytes into data from index 0 and leaves the rest at their defaults; every call
// here lists at most eight bytes.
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

// Received direction and channel "talvex0" are the defaults, which the candump writer rows rely
// on.
LogRecord record(std::int64_t timeUs, const CanFrame &f, Direction direction = Direction::Rx,
                 std::string channel = "talvex0")
{
    return LogRecord{timeUs, f, direction, std::move(channel)};
}

// "1700000000123456 Rx S D 123 2 1122": time, direction, standard/extended, data/remote,
// identifier, DLC, data ("-" when none).
QByteArray describe(const LogRecord &r)
{
    // The id gets 3 digits for standard and 8 for extended, and only the bytes up to the DLC are
    // printed, so "-" marks both remote frames and DLC 0. A remote DLC 9 frame prints "9 -".
    std::string text = std::to_string(r.timeUs);
    text += r.direction == Direction::Tx ? " Tx " : " Rx ";
    text += r.frame.extended ? "X " : "S ";
    text += r.frame.remote ? "R " : "D ";
    appendHexUpper(text, r.frame.id, r.frame.extended ? 8 : 3);
    text += ' ' + std::to_string(r.frame.dlc) + ' ';
    if (r.frame.remote || r.frame.dlc == 0)
        text += '-';
    for (std::size_t i = 0; !r.frame.remote && i < r.frame.dlc; ++i)
        appendHexUpper(text, r.frame.data[i], 2);
    return QByteArray::fromStdString(text);
}

// Frames of every kind, DLC and direction, for round trips.
std::vector<LogRecord> allKinds()
{
    std::vector<LogRecord> records;
    // Each record moves time forward by 1 µs, 999 µs, one second or 7 µs, so the gaps test both
    // sub-millisecond and whole-second digits. The first record is at 1700000000123457.
    std::int64_t time = 1700000000123456;
    for (int dlc = 0; dlc <= 8; ++dlc) {
        CanFrame data = frame(std::uint32_t(0x100 + dlc), false, false, dlc);
        CanFrame extended = frame(std::uint32_t(0x1FFFFF00 + dlc), true, false, dlc);
        for (int i = 0; i < dlc; ++i) {
            // Standard frames carry 00, 11, 22, … and extended frames carry FF, FE, FD, …, so the
            // bytes differ by position and by kind.
            data.data[std::size_t(i)] = std::uint8_t(0x11 * i);
            extended.data[std::size_t(i)] = std::uint8_t(0xFF - i);
        }
        records.push_back(record(time += 1, data, Direction::Rx));
        records.push_back(record(time += 999, extended, Direction::Tx));
        records.push_back(record(time += 1000000, frame(0x7FF, false, true, dlc), Direction::Tx));
        records.push_back(record(time += 7, frame(0, true, true, dlc), Direction::Rx));
    }
    records.push_back(record(time += 12345678, frame(0x7FF, false, true, 9)));
    return records;
}

// Setting TZ and calling tzset makes the C library's local time equal to UTC, so the local dates
// the ASC code writes and reads have fixed expected values.
void useUtc()
{
    qputenv("TZ", "UTC");
    tzset();
}

// Looks up the fixture in the directory that TALVEX_LOG_FIXTURES names. It returns an empty array
// when the file cannot be opened, and the fixture tests report that as a failure.
QByteArray fixture(const char *name)
{
    QFile file(talvex::tree::sourceFile(TALVEX_LOG_FIXTURES) + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Counts what a whole file yields: descriptions of classic frames in order, and counts of FD,
// error and unreadable lines. Meta lines are not counted.
struct ReadResult {
    QByteArrayList frames;
    int fd = 0, error = 0, other = 0;
};

// Splits only at '\n', so a CRLF file hands each line to the reader with its '\r' still on it, and
// a file ending in a newline also yields one empty last line.
template<typename ReadLine> ReadResult readLines(const QByteArray &text, ReadLine readLine)
{
    ReadResult result;
    for (const QByteArray &line : text.split('\n')) {
        const LogEntry entry = readLine(line.toStdString());
        switch (entry.kind) {
        case LogEntryKind::Frame:
            result.frames << describe(entry.record);
            break;
        case LogEntryKind::FdFrame:
            ++result.fd;
            break;
        case LogEntryKind::ErrorFrame:
            ++result.error;
            break;
        case LogEntryKind::Other:
            ++result.other;
            break;
        case LogEntryKind::Meta:
            break;
        }
    }
    return result;
}

} // namespace

class TestCanLogs : public QObject {
    Q_OBJECT

private slots:
    void candumpWrite_data();
    void candumpWrite();
    void candumpRead_data();
    void candumpRead();
    void candumpRoundTrip();
    void logSeconds_data();
    void logSeconds();
    void ascDateText_data();
    void ascDateText();
    void ascDateParse_data();
    void ascDateParse();
    void ascLocalDate();
    void ascWriter();
    void ascRead_data();
    void ascRead();
    void ascDecimalRelative();
    void ascRoundTrip();
    void fixtures_data();
    void fixtures();
    void fixtureAscDates();
};

// The rows give the candump form "(seconds.micro) channel id#data". " R" or " T" is added only
// when withDirection is set. Remote frames are written as "#R", followed by the DLC when it is not
// zero. A negative time is written as zero. An empty channel, or one with a blank, becomes
// "talvex0".
void TestCanLogs::candumpWrite_data()
{
    QTest::addColumn<LogRecord>("record");
    QTest::addColumn<bool>("withDirection");
    QTest::addColumn<QByteArray>("line");

    const std::int64_t t = 1700000000123456;
    QTest::newRow("standard data") << record(t, frame(0x123, false, false, 2, {0x11, 0x22}))
                                   << false << QByteArray("(1700000000.123456) talvex0 123#1122\n");
    QTest::newRow("received") << record(t, frame(0x123, false, false, 2, {0x11, 0x22})) << true
                              << QByteArray("(1700000000.123456) talvex0 123#1122 R\n");
    QTest::newRow("sent") << record(t, frame(0x123, false, false, 2, {0x11, 0x22}), Direction::Tx)
                          << true << QByteArray("(1700000000.123456) talvex0 123#1122 T\n");
    QTest::newRow("no data") << record(t, frame(0x5, false, false, 0)) << false
                             << QByteArray("(1700000000.123456) talvex0 005#\n");
    QTest::newRow("extended, eight digits")
        << record(t, frame(0x1ABCDEF, true, false, 3, {1, 2, 0xFE})) << false
        << QByteArray("(1700000000.123456) talvex0 01ABCDEF#0102FE\n");
    QTest::newRow("remote DLC 0") << record(t, frame(0x7FF, false, true, 0)) << false
                                  << QByteArray("(1700000000.123456) talvex0 7FF#R\n");
    QTest::newRow("remote DLC 8") << record(t, frame(0x7FF, false, true, 8)) << false
                                  << QByteArray("(1700000000.123456) talvex0 7FF#R8\n");
    QTest::newRow("remote DLC 9, extended") << record(t, frame(0x1FFFFFFF, true, true, 9)) << true
                                            << QByteArray("(1700000000.123456) talvex0 "
                                                          "1FFFFFFF#R9 R\n");
    // A time of 1000001 µs splits into 1 second and 000001, always with six decimals.
    QTest::newRow("time zero") << record(0, frame(0, false, false, 0)) << false
                               << QByteArray("(0.000000) talvex0 000#\n");
    QTest::newRow("one microsecond") << record(1000001, frame(0, false, false, 0)) << false
                                     << QByteArray("(1.000001) talvex0 000#\n");
    QTest::newRow("negative time is 0") << record(-5, frame(0, false, false, 0)) << false
                                        << QByteArray("(0.000000) talvex0 000#\n");
    QTest::newRow("other interface") << record(t, frame(0, false, false, 0), Direction::Rx, "can1")
                                     << false << QByteArray("(1700000000.123456) can1 000#\n");
    QTest::newRow("no interface") << record(t, frame(0, false, false, 0), Direction::Rx, "")
                                  << false << QByteArray("(1700000000.123456) talvex0 000#\n");
    QTest::newRow("interface with a blank")
        << record(t, frame(0, false, false, 0), Direction::Rx, "my can") << false
        << QByteArray("(1700000000.123456) talvex0 000#\n");
}

void TestCanLogs::candumpWrite()
{
    QFETCH(LogRecord, record);
    QFETCH(bool, withDirection);
    QFETCH(QByteArray, line);
    // Starts from text that is already there, so the check also proves the line is appended and
    // ends with '\n' rather than replacing the string.
    std::string out = "before\n";
    appendCandumpLine(out, record, withDirection);
    QCOMPARE(QByteArray::fromStdString(out), "before\n" + line);
}

// The rows show how lenient the reader is: lower-case hex, a lower "r", dotted bytes, tabs, CR LF
// and fractions of one to nine digits. For example, "(1.5)" gives 1500000 µs, and nine decimals
// are cut to microseconds. "R" and "T" set the direction, and no suffix means received.
void TestCanLogs::candumpRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<LogEntryKind>("kind");
    QTest::addColumn<QByteArray>("frame"); // describe() of a Frame's record
    QTest::addColumn<QByteArray>("channel");

    const auto f = LogEntryKind::Frame;
    const auto other = LogEntryKind::Other;
    QTest::newRow("candump -L") << QByteArray("(1700000000.123456) can0 123#1122") << f
                                << QByteArray("1700000000123456 Rx S D 123 2 1122")
                                << QByteArray("can0");
    QTest::newRow("python-can, received")
        << QByteArray("(1700000000.123456) vcan0 01ABCDEF#010203 R") << f
        << QByteArray("1700000000123456 Rx X D 01ABCDEF 3 010203") << QByteArray("vcan0");
    QTest::newRow("python-can, sent")
        << QByteArray("(1700000000.123456) vcan0 000# T") << f
        << QByteArray("1700000000123456 Tx S D 000 0 -") << QByteArray("vcan0");
    QTest::newRow("remote, no DLC") << QByteArray("(1.000000) can0 7FF#R") << f
                                    << QByteArray("1000000 Rx S R 7FF 0 -") << QByteArray("can0");
    QTest::newRow("remote DLC 8") << QByteArray("(1.000000) can0 7FF#R8") << f
                                  << QByteArray("1000000 Rx S R 7FF 8 -") << QByteArray("can0");
    QTest::newRow("remote DLC 9") << QByteArray("(1.000000) can0 00000001#R9 T") << f
                                  << QByteArray("1000000 Tx X R 00000001 9 -")
                                  << QByteArray("can0");
    QTest::newRow("remote lower r") << QByteArray("(1.000000) can0 123#r2") << f
                                    << QByteArray("1000000 Rx S R 123 2 -") << QByteArray("can0");
    QTest::newRow("lower-case hex")
        << QByteArray("(1.000000) can0 1abcdef0#a0ff") << f
        << QByteArray("1000000 Rx X D 1ABCDEF0 2 A0FF") << QByteArray("can0");
    QTest::newRow("dotted bytes") << QByteArray("(1.000000) can0 123#11.22.33") << f
                                  << QByteArray("1000000 Rx S D 123 3 112233")
                                  << QByteArray("can0");
    QTest::newRow("eight bytes") << QByteArray("(1.000000) can0 123#0011223344556677") << f
                                 << QByteArray("1000000 Rx S D 123 8 0011223344556677")
                                 << QByteArray("can0");
    QTest::newRow("CR LF") << QByteArray("(1.5) can0 123#11\r\n") << f
                           << QByteArray("1500000 Rx S D 123 1 11") << QByteArray("can0");
    QTest::newRow("tabs") << QByteArray("(1.000000)\tcan0\t123#11") << f
                          << QByteArray("1000000 Rx S D 123 1 11") << QByteArray("can0");
    QTest::newRow("nine decimals cut to microseconds")
        << QByteArray("(1.123456789) c 123#") << f << QByteArray("1123456 Rx S D 123 0 -")
        << QByteArray("c");

    // A "##" line is reported as FD and keeps its channel, but its frame stays default, so the
    // caller can count it without replaying it.
    QTest::newRow("CAN FD") << QByteArray("(1.000000) vcan0 00000123##1000102030405060708090A0B R")
                            << LogEntryKind::FdFrame << QByteArray() << QByteArray("vcan0");
    QTest::newRow("CAN FD, no data") << QByteArray("(1.000000) can0 123##0")
                                     << LogEntryKind::FdFrame << QByteArray() << QByteArray("can0");
    // These eight-digit ids both begin 2000 and come back as error frames, not as extended frames
    // out of range; 40000000 below is refused as Other.
    QTest::newRow("python-can error frame")
        << QByteArray("(1.000000) vcan0 20000080#") << LogEntryKind::ErrorFrame << QByteArray()
        << QByteArray("vcan0");
    QTest::newRow("can-utils error frame")
        << QByteArray("(1.000000) can0 20000004#0000000000000000") << LogEntryKind::ErrorFrame
        << QByteArray() << QByteArray("can0");
    QTest::newRow("blank") << QByteArray("  \r") << LogEntryKind::Meta << QByteArray()
                           << QByteArray();

    // A classic line may hold at most eight data bytes and an even number of digits. A DLC suffix,
    // an id that is too long or too large, or a two-digit remote DLC all make the line Other.
    QTest::newRow("nine bytes") << QByteArray("(1.000000) can0 123#001122334455667788") << other
                                << QByteArray() << QByteArray();
    QTest::newRow("DLC 9 suffix") << QByteArray("(1.000000) can0 123#0011223344556677_9") << other
                                  << QByteArray() << QByteArray();
    QTest::newRow("odd digits") << QByteArray("(1.000000) can0 123#112") << other << QByteArray()
                                << QByteArray();
    QTest::newRow("standard id 800")
        << QByteArray("(1.000000) can0 800#") << other << QByteArray() << QByteArray();
    QTest::newRow("extended id 40000000")
        << QByteArray("(1.000000) can0 40000000#") << other << QByteArray() << QByteArray();
    QTest::newRow("four id digits")
        << QByteArray("(1.000000) can0 1234#11") << other << QByteArray() << QByteArray();
    QTest::newRow("remote DLC two digits")
        << QByteArray("(1.000000) can0 123#R10") << other << QByteArray() << QByteArray();
    QTest::newRow("FD without flags")
        << QByteArray("(1.000000) can0 123##") << other << QByteArray() << QByteArray();
    QTest::newRow("no parentheses")
        << QByteArray("1.000000 can0 123#") << other << QByteArray() << QByteArray();
    QTest::newRow("no fraction") << QByteArray("(1) can0 123#") << other << QByteArray()
                                 << QByteArray();
    QTest::newRow("letters in time")
        << QByteArray("(1.0x) can0 123#") << other << QByteArray() << QByteArray();
    QTest::newRow("no hash") << QByteArray("(1.000000) can0 1231122") << other << QByteArray()
                             << QByteArray();
    QTest::newRow("unknown direction")
        << QByteArray("(1.000000) can0 123# X") << other << QByteArray() << QByteArray();
    // A line may have at most four words, so a second direction letter makes it unreadable.
    QTest::newRow("five words") << QByteArray("(1.000000) can0 123# R R") << other << QByteArray()
                                << QByteArray();
    QTest::newRow("comment") << QByteArray("# a comment") << other << QByteArray() << QByteArray();
}

// Every entry is checked for its channel, so an Other entry must leave the channel empty. Only
// Frame entries may fill the frame.
void TestCanLogs::candumpRead()
{
    QFETCH(QByteArray, line);
    QFETCH(LogEntryKind, kind);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, channel);
    const LogEntry entry = parseCandumpLine(line.toStdString());
    QCOMPARE(entry.kind, kind);
    if (kind == LogEntryKind::Frame)
        QCOMPARE(describe(entry.record), frame);
    QCOMPARE(QByteArray::fromStdString(entry.record.channel), channel);
    if (kind != LogEntryKind::Frame)
        QVERIFY(entry.record.frame == CanFrame{});
}

// A full write-then-read cycle over every kind. Without the direction suffix the reader falls back
// to received, so sent records are expected back as Rx. Channel and microsecond time must survive
// unchanged.
void TestCanLogs::candumpRoundTrip()
{
    for (const bool withDirection : {true, false}) {
        for (const LogRecord &original : allKinds()) {
            std::string line;
            appendCandumpLine(line, original, withDirection);
            const LogEntry entry = parseCandumpLine(line);
            LogRecord expected = original;
            if (!withDirection)
                expected.direction = Direction::Rx;
            QCOMPARE(entry.kind, LogEntryKind::Frame);
            QVERIFY2(entry.record == expected, line.c_str());
        }
    }
}

// The rows give the seconds format. It needs one to twelve digits, a point, and one to nine
// decimals. It takes no sign, and the point must have digits on both sides. For example, "1.8765"
// reads as 1 s plus 876500 µs.
void TestCanLogs::logSeconds_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("us"); // -1: unreadable
    QTest::newRow("six decimals") << QByteArray("1700000000.123456") << qint64(1700000000123456);
    QTest::newRow("four decimals") << QByteArray("1.8765") << qint64(1876500);
    QTest::newRow("one decimal") << QByteArray("0.5") << qint64(500000);
    // Twelve integer digits with six decimals is the largest value the format takes; it still fits
    // in a 64-bit count of microseconds.
    QTest::newRow("twelve digits")
        << QByteArray("999999999999.999999") << qint64(999999999999999999);
    QTest::newRow("thirteen digits") << QByteArray("1000000000000.0") << qint64(-1);
    QTest::newRow("ten decimals") << QByteArray("1.0000000000") << qint64(-1);
    QTest::newRow("no point") << QByteArray("12") << qint64(-1);
    QTest::newRow("nothing before point") << QByteArray(".5") << qint64(-1);
    QTest::newRow("nothing after point") << QByteArray("5.") << qint64(-1);
    QTest::newRow("sign") << QByteArray("-1.0") << qint64(-1);
}

void TestCanLogs::logSeconds()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, us);
    const auto parsed = parseLogSeconds(text.toStdString());
    QCOMPARE(parsed.has_value(), us >= 0);
    if (parsed)
        QCOMPARE(qint64(*parsed), us);
    // Whatever was read must be written and read back to the same microsecond count, whatever
    // number of decimals the input had.
    if (parsed) {
        std::string written;
        appendLogSeconds(written, *parsed);
        QCOMPARE(parseLogSeconds(written), parsed);
    }
}

// The ASC date text has the weekday, the month, a two-digit day, a 12-hour clock with am or pm,
// milliseconds and the year. Hour 0 is written as 12 am and hour 12 as 12 pm, as the midnight and
// noon rows show.
void TestCanLogs::ascDateText_data()
{
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("ms");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("evening") << 2023 << 11 << 14 << 22 << 13 << 20 << 123
                             << QByteArray("Tue Nov 14 10:13:20.123 pm 2023");
    QTest::newRow("midnight") << 2024 << 2 << 29 << 0 << 0 << 0 << 5
                              << QByteArray("Thu Feb 29 12:00:00.005 am 2024");
    QTest::newRow("noon") << 1970 << 1 << 1 << 12 << 0 << 59 << 999
                          << QByteArray("Thu Jan 01 12:00:59.999 pm 1970");
    QTest::newRow("morning") << 2026 << 12 << 3 << 9 << 5 << 7 << 40
                             << QByteArray("Thu Dec 03 09:05:07.040 am 2026");
}

void TestCanLogs::ascDateText()
{
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(int, ms);
    QFETCH(QByteArray, text);
    const AscDate date{year, month, day, hour, minute, second, ms};
    QCOMPARE(QByteArray::fromStdString(talvex::protocol::ascDateText(date)), text);
    // The written date text must read back to the same fields, so writer and reader agree on the
    // 12-hour form.
    QVERIFY(parseAscDate(text.toStdString()) == date);
}

// The rows show the reader taking am or pm in either case, or leaving it out for a 24-hour clock.
// The weekday is optional, and German month names are accepted. A fraction of any length is read
// as milliseconds, so ".5" gives 500 and ".123456" is cut to 123. With am or pm the hour must be 1
// to 12.
void TestCanLogs::ascDateParse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("date"); // "YYYY-MM-DD hh:mm:ss.mmm"; empty: unreadable
    QTest::newRow("python-can") << QByteArray("Tue Nov 14 10:13:20.123 PM 2023")
                                << QByteArray("2023-11-14 22:13:20.123");
    QTest::newRow("log2asc") << QByteArray("Tue Nov 14 22:13:20 2023")
                             << QByteArray("2023-11-14 22:13:20.000");
    QTest::newRow("24 hours with milliseconds")
        << QByteArray("Tue Nov 14 22:13:20.5 2023") << QByteArray("2023-11-14 22:13:20.500");
    QTest::newRow("no weekday") << QByteArray("Nov 14 12:00:00 am 2023")
                                << QByteArray("2023-11-14 00:00:00.000");
    QTest::newRow("German month") << QByteArray("Mo Okt 02 08:00:00.250 2023")
                                  << QByteArray("2023-10-02 08:00:00.250");
    QTest::newRow("microseconds cut") << QByteArray("Tue Nov 14 10:13:20.123456 am 2023")
                                      << QByteArray("2023-11-14 10:13:20.123");
    QTest::newRow("hour 13 with pm") << QByteArray("Tue Nov 14 13:00:00 pm 2023") << QByteArray();
    QTest::newRow("hour 0 with am") << QByteArray("Tue Nov 14 00:00:00 am 2023") << QByteArray();
    QTest::newRow("no seconds") << QByteArray("Tue Nov 14 22:13 2023") << QByteArray();
    QTest::newRow("unknown month") << QByteArray("Tue Foo 14 22:13:20 2023") << QByteArray();
    QTest::newRow("day 32") << QByteArray("Tue Nov 32 22:13:20 2023") << QByteArray();
    QTest::newRow("neither am nor pm") << QByteArray("Tue Nov 14 10:13:20 xm 2023") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void TestCanLogs::ascDateParse()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, date);
    const auto parsed = parseAscDate(text.toStdString());
    QCOMPARE(parsed.has_value(), !date.isEmpty());
    if (!parsed)
        return;
    // Formats the parsed fields as zero-padded "YYYY-MM-DD hh:mm:ss.mmm" so one string comparison
    // checks all seven.
    const QByteArray got = QStringLiteral("%1-%2-%3 %4:%5:%6.%7")
                               .arg(parsed->year)
                               .arg(parsed->month, 2, 10, QLatin1Char('0'))
                               .arg(parsed->day, 2, 10, QLatin1Char('0'))
                               .arg(parsed->hour, 2, 10, QLatin1Char('0'))
                               .arg(parsed->minute, 2, 10, QLatin1Char('0'))
                               .arg(parsed->second, 2, 10, QLatin1Char('0'))
                               .arg(parsed->millisecond, 3, 10, QLatin1Char('0'))
                               .toLatin1();
    QCOMPARE(got, date);
}

void TestCanLogs::ascLocalDate()
{
    useUtc();
    // Under UTC, 1700000000123456 µs falls on 2023-11-14 22:13:20. The 456 µs are dropped because
    // the date holds whole milliseconds, so the way back gives 1700000000123000.
    const AscDate date = localAscDate(1700000000123456);
    QVERIFY(date == (AscDate{2023, 11, 14, 22, 13, 20, 123}));
    QCOMPARE(epochUsFromLocal(date), std::optional<std::int64_t>(1700000000123000));
}

// The writer's start is the given time cut to milliseconds, 1700000000123000. Each frame's time is
// written relative to it with six decimals, so 1700000000123456 gives 0.000456, and the last
// frame, which is earlier than the start, is written as 0.000000.
void TestCanLogs::ascWriter()
{
    useUtc();
    const AscWriter writer(1700000000123456);
    QCOMPARE(writer.startUs(), std::int64_t(1700000000123000));
    QCOMPARE(QByteArray::fromStdString(writer.header()),
             QByteArray("date Tue Nov 14 10:13:20.123 pm 2023\n"
                        "base hex  timestamps absolute\n"
                        "internal events logged\n"
                        "Begin Triggerblock Tue Nov 14 10:13:20.123 pm 2023\n"
                        "   0.000000 Start of measurement\n"));
    std::string lines;
    writer.appendFrame(lines,
                       record(1700000000123456, frame(0x123, false, false, 2, {0x11, 0x22})));
    writer.appendFrame(lines,
                       record(1700000000223000, frame(0x7FF, false, true, 8), Direction::Tx));
    writer.appendFrame(lines,
                       record(1700000000323456, frame(0x1ABCDEF, true, false, 3, {1, 2, 3})));
    writer.appendFrame(lines, record(1700000000423456, frame(0x5, true, true, 0), Direction::Tx));
    writer.appendFrame(lines, record(1700000000523456, frame(0, false, false, 0)));
    // This frame is 12345400457 µs after the start and is written as "12345.400457". The time
    // column widens past its usual three-digit padding.
    writer.appendFrame(
        lines, record(1700012345523457, frame(0x1FFFFFFF, true, false, 8,
                                              {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77})));
    writer.appendFrame(lines, record(1700000000000000, frame(0x1, false, true, 9)));
    // The id column is padded to 16 characters. Extended ids get an 'x' and no zero padding, and
    // remote lines end after the DLC.
    QCOMPARE(QByteArray::fromStdString(lines),
             QByteArray("   0.000456 1  123             Rx   d 2 11 22\n"
                        "   0.100000 1  7FF             Tx   r 8\n"
                        "   0.200456 1  1ABCDEFx        Rx   d 3 01 02 03\n"
                        "   0.300456 1  5x              Tx   r 0\n"
                        "   0.400456 1  0               Rx   d 0\n"
                        "12345.400457 1  1FFFFFFFx       Rx   d 8 00 11 22 33 44 55 66 77\n"
                        "   0.000000 1  1               Rx   r 9\n"));
    QCOMPARE(AscWriter::footer(), std::string_view("End TriggerBlock\n"));

    std::string second;
    // The second constructor argument sets the channel number, which is 1 in the writer above;
    // 1700000001123456 minus the start gives 1.000456.
    AscWriter(1700000000123456, 2)
        .appendFrame(second, record(1700000001123456, frame(1, false, false, 0)));
    QCOMPARE(QByteArray::fromStdString(second),
             QByteArray("   1.000456 2  1               Rx   d 0\n"));
}

// The rows cover the classic form and the CANFD form, with or without a symbolic name after the
// id. CANFD-form lines holding classic frames come back as Frame, and true FD lines as FdFrame.
// Trailing "Length = …" fields are ignored. Old remote lines without a DLC read as DLC 0. TxRq,
// status, statistic and CANXL lines are Other.
void TestCanLogs::ascRead_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<LogEntryKind>("kind");
    QTest::addColumn<QByteArray>("frame"); // describe() of a Frame's record

    const auto f = LogEntryKind::Frame;
    const auto other = LogEntryKind::Other;
    const auto meta = LogEntryKind::Meta;
    QTest::newRow("python-can data") << QByteArray(" 0.100000 1  123             Rx   d 2 11 22")
                                     << f << QByteArray("100000 Rx S D 123 2 1122");
    QTest::newRow("python-can remote") << QByteArray(" 0.100000 1  7FF             Tx   r 8 ") << f
                                       << QByteArray("100000 Tx S R 7FF 8 -");
    QTest::newRow("log2asc extended")
        << QByteArray("   0.200000 1  1ABCDEFx       Rx   d 3 01 02 03") << f
        << QByteArray("200000 Rx X D 01ABCDEF 3 010203");
    QTest::newRow("remote before 8.5") << QByteArray("   1.000000 1  5x   Rx   r") << f
                                       << QByteArray("1000000 Rx X R 00000005 0 -");
    QTest::newRow("remote before 8.5, more fields")
        << QByteArray("   1.000000 1  5x   Rx   r Length = 0 BitCount = 0 ID = 5x") << f
        << QByteArray("1000000 Rx X R 00000005 0 -");
    QTest::newRow("data, more fields")
        << QByteArray("  12.345678 2  100  Tx   d 1 FF  Length = 228000 BitCount = 118 ID = 256")
        << f << QByteArray("12345678 Tx S D 100 1 FF");
    QTest::newRow("lower-case hex") << QByteArray("0.5 1 7ffx Rx d 2 ab cd") << f
                                    << QByteArray("500000 Rx X D 000007FF 2 ABCD");
    QTest::newRow("four decimals, CR") << QByteArray("   1.8765 1  456             Rx   r 3\r") << f
                                       << QByteArray("1876500 Rx S R 456 3 -");
    QTest::newRow("CANFD classic data")
        << QByteArray("   0.000000 CANFD   1 Rx        123                                   0 0 "
                      "2  2 11 22   130000  130        0 0 0 0 0 0")
        << f << QByteArray("0 Rx S D 123 2 1122");
    QTest::newRow("CANFD classic remote")
        << QByteArray("   0.100000 CANFD   1 Tx        7FF                                   0 0 "
                      "8  0   130000  130       10 0 0 0 0 0")
        << f << QByteArray("100000 Tx S R 7FF 8 -");
    QTest::newRow("CANFD classic, symbolic name")
        << QByteArray("0.1 CANFD 1 Rx 1ABx EngineData 0 0 1 1 AA 130000 130 0 0 0 0 0 0") << f
        << QByteArray("100000 Rx X D 000001AB 1 AA");
    QTest::newRow("CANFD FD frame")
        << QByteArray(" 0.600000 CANFD   1 Rx        123x                                   1 0 9 "
                      "12 00 01 02 03 04 05 06 07 08 09 0A 0B        0    0     3000        0   "
                      "     0        0        0        0")
        << LogEntryKind::FdFrame << QByteArray();
    QTest::newRow("CANFD FD frame, symbolic name")
        << QByteArray("21.671796 CANFD 1 Tx 11 msgCanFdFr1 1 0 a 16 00 00 00 00 00 00 00 00 00 "
                      "00 00 00 00 00 59 c0 100000 214 223040 80000000 46500250 460a0250 "
                      "20011736 20010205")
        << LogEntryKind::FdFrame << QByteArray();
    QTest::newRow("error frame") << QByteArray("   0.700000 1  ErrorFrame")
                                 << LogEntryKind::ErrorFrame << QByteArray();
    QTest::newRow("start of measurement")
        << QByteArray(" 0.000000 Start of measurement") << meta << QByteArray();
    QTest::newRow("comment") << QByteArray("// version 13.0.0") << meta << QByteArray();
    QTest::newRow("no internal events")
        << QByteArray("no internal events logged") << meta << QByteArray();
    QTest::newRow("end") << QByteArray("End TriggerBlock") << meta << QByteArray();
    QTest::newRow("blank") << QByteArray("\r") << meta << QByteArray();
    QTest::newRow("TxRq") << QByteArray("   1.000000 1  123  TxRq d 1 11") << other << QByteArray();
    QTest::newRow("chip status") << QByteArray("   1.000000 CAN 1 Status:chip status error active")
                                 << other << QByteArray();
    QTest::newRow("statistic") << QByteArray("   1.000000 1  Statistic: D 0 R 0 XD 0 XR 0") << other
                               << QByteArray();
    QTest::newRow("CANXL") << QByteArray("59.171614 CANXL 2 Rx CBFF 243215 176 432 f 8 e1 89")
                           << other << QByteArray();
    // A data frame needs a DLC of at most 8 and exactly that many bytes, so DLC 9 and a short list
    // of bytes are both refused.
    QTest::newRow("data DLC 9") << QByteArray("1.0 1 123 Rx d 9 00 11 22 33 44 55 66 77 88")
                                << other << QByteArray();
    QTest::newRow("fewer bytes than DLC")
        << QByteArray("1.0 1 123 Rx d 3 11 22") << other << QByteArray();
    QTest::newRow("standard id 800") << QByteArray("1.0 1 800 Rx d 0") << other << QByteArray();
    QTest::newRow("byte not hex") << QByteArray("1.0 1 123 Rx d 1 GG") << other << QByteArray();
    QTest::newRow("no time") << QByteArray("1 123 Rx d 0") << other << QByteArray();
    // A remote frame's DLC is kept as read, for the replay to skip beyond 9, never taken as 0.
    QTest::newRow("remote DLC F") << QByteArray("1.0 1 123 Rx r F") << f
                                  << QByteArray("1000000 Rx S R 123 15 -");
    // The remote DLC is read as a single hex digit, so "F" gives 15 while "10", "xyz" and "-1" are
    // refused.
    QTest::newRow("remote DLC 10 (hex: 16)")
        << QByteArray("1.0 1 123 Rx r 10") << other << QByteArray();
    QTest::newRow("remote DLC xyz") << QByteArray("1.0 1 123 Rx r xyz") << other << QByteArray();
    QTest::newRow("remote DLC -1") << QByteArray("1.0 1 123 Rx r -1") << other << QByteArray();
}

void TestCanLogs::ascRead()
{
    QFETCH(QByteArray, line);
    QFETCH(LogEntryKind, kind);
    QFETCH(QByteArray, frame);
    // A fresh reader per row means the defaults apply: hex base and absolute times, which is why
    // "0.100000" reads as exactly 100000 µs.
    AscReader reader;
    const LogEntry entry = reader.readLine(line.toStdString());
    QCOMPARE(entry.kind, kind);
    if (kind == LogEntryKind::Frame)
        QCOMPARE(describe(entry.record), frame);
    else
        QVERIFY(entry.record.frame == CanFrame{});
}

void TestCanLogs::ascDecimalRelative()
{
    // "base dec": identifiers and data in decimal; "timestamps relative": each time counts from
    // the timed line before it, and a new trigger block starts from zero again.
    AscReader reader;
    QCOMPARE(reader.readLine("date Tue Nov 14 22:13:20 2023").kind, LogEntryKind::Meta);
    QCOMPARE(reader.readLine("base dec  timestamps relative").kind, LogEntryKind::Meta);
    QCOMPARE(reader.readLine("Begin Triggerblock Tue Nov 14 10:13:21.500 pm 2023").kind,
             LogEntryKind::Meta);
    QCOMPARE(reader.readLine("   0.500000 Start of measurement").kind, LogEntryKind::Meta);
    // In relative mode each timed line counts from the one before. The Start of measurement line
    // at 0.5 makes this 0.5 + 0.25 = 750000 µs, and decimal 291 and 255 are 0x123 and 0xFF.
    const auto first = reader.readLine("   0.250000 1  291             Rx   d 2 17 255");
    QCOMPARE(describe(first.record), QByteArray("750000 Rx S D 123 2 11FF"));
    QCOMPARE(reader.readLine("   0.100000 1  Statistic: D 0").kind, LogEntryKind::Other);
    // The statistic line above is Other but its 0.1 s still counts, so this frame is at 750000 +
    // 100000 + 1000000 = 1850000 µs. Decimal 536870911 is 0x1FFFFFFF.
    const auto second = reader.readLine("   1.000000 1  536870911x      Tx   r 3");
    QCOMPARE(describe(second.record), QByteArray("1850000 Tx X R 1FFFFFFF 3 -"));
    // Decimal 2048 is 0x800, too large for a standard id, so the line is unreadable.
    QCOMPARE(reader.readLine("1.0 1 2048 Rx d 0").kind, LogEntryKind::Other);
    QCOMPARE(reader.readLine("End TriggerBlock").kind, LogEntryKind::Meta);
    QCOMPARE(reader.readLine("Begin Triggerblock").kind, LogEntryKind::Meta);
    QCOMPARE(describe(reader.readLine("0.5 1 1 Rx d 0").record),
             QByteArray("500000 Rx S D 001 0 -"));

    // The date line's date is kept, while the trigger date follows the most recent Begin
    // Triggerblock line, which here has none.
    QVERIFY(reader.date() == (AscDate{2023, 11, 14, 22, 13, 20, 0}));
    QVERIFY(!reader.triggerDate().has_value()); // the last trigger block gave no date
}

// Writing with AscWriter and reading with AscReader must keep every kind and DLC. Times come back
// relative to the writer's start, and the channel comes back as "1", the writer's default channel
// number.
void TestCanLogs::ascRoundTrip()
{
    useUtc();
    const auto records = allKinds();
    const AscWriter writer(records.front().timeUs);
    std::string text = writer.header();
    for (const LogRecord &r : records)
        writer.appendFrame(text, r);
    text += AscWriter::footer();

    AscReader reader;
    std::vector<LogRecord> read;
    for (const QByteArray &line : QByteArray::fromStdString(text).split('\n')) {
        const LogEntry entry = reader.readLine(line.toStdString());
        // Header lines, Start of measurement, the footer and the empty piece after the last
        // newline must all read as Meta, so nothing the writer emits is unreadable.
        QVERIFY2(entry.kind == LogEntryKind::Frame || entry.kind == LogEntryKind::Meta,
                 line.constData());
        if (entry.kind == LogEntryKind::Frame)
            read.push_back(entry.record);
    }
    QCOMPARE(read.size(), records.size());
    // The start of measurement is recovered from the header's date text under UTC. Because the
    // text has whole milliseconds, it equals the writer's startUs exactly.
    const auto start = epochUsFromLocal(reader.triggerDate().value());
    QCOMPARE(start, std::optional<std::int64_t>(writer.startUs()));
    QCOMPARE(epochUsFromLocal(reader.date().value()), start);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Each expected time is the original minus the start: the first record, at
        // 1700000000123457, comes back as 457 µs.
        const LogRecord expected = record(records[i].timeUs - writer.startUs(), records[i].frame,
                                          records[i].direction, "1");
        QCOMPARE(describe(read[i]), describe(expected));
        QVERIFY(read[i] == expected);
    }
}

// Each fixture must give exactly the listed frames in order, plus the given numbers of FD and
// error lines. The ASC files count from their first frame, so the last frame is 1700000002000001 −
// 1700000000123456 = 1876545 µs.
void TestCanLogs::fixtures_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("frames");
    QTest::addColumn<int>("fd");
    QTest::addColumn<int>("error");

    // frames.log is ours: the frames every tool below was given.
    const QByteArrayList frames = {
        "1700000000123456 Rx S D 123 2 1122",
        "1700000000223456 Tx S R 7FF 8 -",
        "1700000000323456 Rx X D 01ABCDEF 3 010203",
        "1700000000423456 Tx X R 00000005 0 -",
        "1700000000523456 Rx S D 000 0 -",
        "1700000000623456 Tx X D 1FFFFFFF 8 0011223344556677",
        "1700000002000001 Rx S R 456 3 -",
    };
    // Each fixture also holds one FD line and one error line, which are counted rather than
    // listed.
    QTest::newRow("frames.log") << QByteArray("frames.log") << frames << 1 << 1;
    // python-can's candump writer keeps no remote DLC.
    QByteArrayList pythonCan = frames;
    pythonCan[1] = "1700000000223456 Tx S R 7FF 0 -";
    pythonCan[6] = "1700000002000001 Rx S R 456 0 -";
    QTest::newRow("python-can candump") << QByteArray("python_can.log") << pythonCan << 1 << 1;
    // The ASC writers count from the first frame.
    const QByteArrayList relative = {
        "0 Rx S D 123 2 1122",
        "100000 Tx S R 7FF 8 -",
        "200000 Rx X D 01ABCDEF 3 010203",
        "300000 Tx X R 00000005 0 -",
        "400000 Rx S D 000 0 -",
        "500000 Tx X D 1FFFFFFF 8 0011223344556677",
        "1876545 Rx S R 456 3 -",
    };
    QTest::newRow("python-can ASC") << QByteArray("python_can.asc") << relative << 1 << 1;
    QTest::newRow("log2asc") << QByteArray("log2asc.asc") << relative << 1 << 1;
    QByteArrayList fourDecimals = relative;
    // With four decimals, 1.876545 s is written as 1.8765, so the read-back time is 1876500 µs.
    fourDecimals[6] = "1876500 Rx S R 456 3 -";
    QTest::newRow("log2asc -4 -n") << QByteArray("log2asc_4_crlf.asc") << fourDecimals << 1 << 1;
    // log2asc -f writes classic frames in the CANFD form, and the error frame as a data frame
    // with identifier 80.
    QByteArrayList canfdForm = relative;
    canfdForm.insert(6, "700000 Rx S D 080 8 0000000000000000");
    // In this form the error line reads as a data frame, so it appears among the frames and the
    // error count is 0.
    QTest::newRow("log2asc -f") << QByteArray("log2asc_canfd.asc") << canfdForm << 1 << 0;
    // asc2log from log2asc.asc: the date line's whole second plus each frame's time.
    QByteArrayList absolute;
    // Adds 1700000000000000 µs to each relative time, so "100000 Tx …" becomes "1700000000100000
    // Tx …".
    for (const QByteArray &line : relative) {
        const auto space = line.indexOf(' ');
        absolute << QByteArray::number(1700000000000000 + line.left(space).toLongLong()) +
                        line.mid(space);
    }
    QTest::newRow("asc2log") << QByteArray("asc2log.log") << absolute << 1 << 1;
}

void TestCanLogs::fixtures()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, frames);
    QFETCH(int, fd);
    QFETCH(int, error);
    const QByteArray text = fixture(file.constData());
    QVERIFY2(!text.isEmpty(), file.constData());
    // The ASC reader is declared outside the lambda so it keeps state, such as the base and time
    // mode, from one line to the next.
    AscReader asc;
    // The file's extension picks the reader: .asc lines go through the stateful reader, and any
    // other file is read as candump lines one at a time.
    const ReadResult result =
        file.endsWith(".asc")
            ? readLines(text, [&](const std::string &line) { return asc.readLine(line); })
            : readLines(text, [](const std::string &line) { return parseCandumpLine(line); });
    QCOMPARE(result.frames, frames);
    QCOMPARE(result.fd, fd);
    QCOMPARE(result.error, error);
    // No line of any fixture may be unreadable, so every line a tool writes is either a frame, an
    // FD or error line, or metadata.
    QCOMPARE(result.other, 0);
}

// python-can's file gives a trigger date with milliseconds. log2asc's file gives only a date line
// without milliseconds and no trigger date, so both fields must be checked separately.
void TestCanLogs::fixtureAscDates()
{
    AscReader python;
    readLines(fixture("python_can.asc"),
              [&](const std::string &line) { return python.readLine(line); });
    QVERIFY(python.date().has_value());
    QVERIFY(python.triggerDate() == (AscDate{2023, 11, 14, 22, 13, 20, 123}));

    AscReader log2asc;
    readLines(fixture("log2asc.asc"),
              [&](const std::string &line) { return log2asc.readLine(line); });
    QVERIFY(log2asc.date() == (AscDate{2023, 11, 14, 22, 13, 20, 0}));
    QVERIFY(!log2asc.triggerDate().has_value());
}

QTEST_MAIN(TestCanLogs)
#include "tst_can_logs.moc"
