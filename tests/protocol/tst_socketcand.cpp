// SPDX-License-Identifier: MIT
// socketcand's elements: the stream cut at every byte, each command a client sends, and the
// literal frame texts both ways.
#include "protocol/can_frame_dialects.h"
#include "protocol/socketcand.h"

#include <QTest>

using namespace talvex::protocol;

// Registers the enum so QTest data columns can hold SocketcandCommandKind values.
Q_DECLARE_METATYPE(SocketcandCommandKind)

namespace {

std::string_view view(const QByteArray &text)
{
    return {text.constData(), std::size_t(text.size())};
}

// Frames written in the gateway's text, for short tables.
CanFrame gateway(const char *text)
{
    // A table text that doesn't parse aborts the run through qFatal, instead of testing a wrong
    // frame.
    const auto frame = parseGatewayFrame(text);
    if (!frame)
        qFatal("not a gateway frame text: %s", text);
    return *frame;
}

QByteArray gatewayText(const CanFrame &frame)
{
    return QByteArray::fromStdString(formatGatewayFrame(frame));
}

QByteArrayList texts(const std::vector<SocketcandReader::Element> &elements)
{
    QByteArrayList list;
    // Truncated elements get a suffix, so comparing texts also checks the truncated flag.
    for (const auto &element : elements)
        list << QByteArray::fromStdString(element.text) + (element.truncated ? " (truncated)" : "");
    return list;
}

// Microseconds, written by appendSocketcandFrame as 1700000000.123456 seconds.
constexpr std::int64_t kTime = 1700000000123456;

} // namespace

class TestSocketcand : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readerAtEverySplit();
    void readerBoundsAnElement();
    void commands_data();
    void commands();
    void serverFrames_data();
    void serverFrames();
    void clientSide_data();
    void clientSide();
    void clientReadsOtherForms();
};

void TestSocketcand::readerAtEverySplit()
{
    // python-can's handshake and a send, another client's two commands in one write, bytes
    // outside brackets, an empty element and a '<' that restarts a broken element.
    const QByteArray stream = "< open talvex0 >< rawmode >\r\nnoise< send 1ABCDEF0 2 1 f1 >"
                              "<>< send 12 <  echo  >>";
    // Spaces inside the brackets are trimmed, and "\r\nnoise" outside brackets is dropped. "<>"
    // gives an empty element. The '<' inside "< send 12 " throws that element away and starts
    // "echo", and the last '>' falls outside any element.
    const QByteArrayList expected{"open talvex0", "rawmode", "send 1ABCDEF0 2 1 f1", "", "echo"};
    for (qsizetype at = 0; at <= stream.size(); ++at) {
        // Each first cut `at` is paired with second cuts every 7 bytes after it, giving three
        // feeds per run. The failure message shows `at`.
        for (qsizetype second = at; second <= stream.size(); second += 7) {
            SocketcandReader reader;
            std::vector<SocketcandReader::Element> out;
            reader.feed(view(stream.left(at)), out);
            reader.feed(view(stream.mid(at, second - at)), out);
            reader.feed(view(stream.mid(second)), out);
            QVERIFY2(texts(out) == expected, qPrintable(QString::number(at)));
        }
    }
}

void TestSocketcand::readerBoundsAnElement()
{
    SocketcandReader reader;
    std::vector<SocketcandReader::Element> out;
    // 100 bytes past kMaxElementLength, fed twice after "< ": the element is cut to exactly
    // kMaxElementLength, and the rest is skipped up to the '>'.
    const QByteArray endless(SocketcandReader::kMaxElementLength + 100, 'x');
    reader.feed("< ", out);
    reader.feed(view(endless), out);
    reader.feed(view(endless), out);
    reader.feed(" > < echo >", out);
    QCOMPARE(out.size(), 2u);
    QVERIFY(out[0].truncated);
    QCOMPARE(out[0].text.size(), SocketcandReader::kMaxElementLength);
    QCOMPARE(out[1], (SocketcandReader::Element{"echo", false}));
    // A truncated element is not parsed as a command, whatever its text.
    QCOMPARE(parseSocketcandCommand(out[0]).kind, SocketcandCommandKind::Malformed);
}

void TestSocketcand::commands_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<SocketcandCommandKind>("kind");
    QTest::addColumn<QByteArray>("result"); // Send: the frame as gateway text; else word or error
    using K = SocketcandCommandKind;
    QTest::newRow("open") << QByteArray("open talvex0") << K::Open << QByteArray("talvex0");
    QTest::newRow("rawmode") << QByteArray("rawmode") << K::RawMode << QByteArray();
    QTest::newRow("bcmmode") << QByteArray("bcmmode") << K::BcmMode << QByteArray();
    QTest::newRow("echo") << QByteArray("echo") << K::Echo << QByteArray();
    QTest::newRow("send standard")
        << QByteArray("send 123 2 11 22") << K::Send << QByteArray("t12321122");
    QTest::newRow("send no data") << QByteArray("send 123 0") << K::Send << QByteArray("t1230");
    QTest::newRow("send eight bytes") << QByteArray("send 7FF 8 0 1 2 3 4 5 6 ff") << K::Send
                                      << QByteArray("t7FF800010203040506FF");
    // Eight identifier digits make the frame extended even though the value would fit 11 bits.
    QTest::newRow("send extended by 8 digits")
        << QByteArray("send 00000123 1 5") << K::Send << QByteArray("e00000123105");
    QTest::newRow("send extended above 7FF, python-can's way")
        << QByteArray("send 1abcdef0 2 1 f1") << K::Send << QByteArray("e1ABCDEF0201F1");
    // Three digits above 7FF are taken as an extended identifier.
    QTest::newRow("send 800 short is extended")
        << QByteArray("send 800 0") << K::Send << QByteArray("e000008000");
    QTest::newRow("sendrtr standard")
        << QByteArray("sendrtr 123 4") << K::Send << QByteArray("T1234");
    // A DLC of 9 is accepted for a remote frame, while "send 123 9" below is Malformed.
    QTest::newRow("sendrtr extended DLC 9")
        << QByteArray("sendrtr 1FFFFFFF 9") << K::Send << QByteArray("E1FFFFFFF9");
    QTest::newRow("unknown") << QByteArray("subscribe 0 0 123") << K::Unknown
                             << QByteArray("subscribe");
    QTest::newRow("empty") << QByteArray() << K::Malformed << QByteArray("empty");
    QTest::newRow("open without bus")
        << QByteArray("open") << K::Malformed << QByteArray("bus name");
    QTest::newRow("rawmode with words")
        << QByteArray("rawmode now") << K::Malformed << QByteArray("no arguments");
    QTest::newRow("send without DLC")
        << QByteArray("send 123") << K::Malformed << QByteArray("identifier and a DLC");
    // The number of data words must match the DLC. A remote frame sent as "send" with no bytes is
    // refused.
    QTest::newRow("send too few bytes, python-can's remote frame")
        << QByteArray("send 123 2") << K::Malformed << QByteArray("DLC 2 with 0 data bytes");
    QTest::newRow("send too many bytes")
        << QByteArray("send 123 1 11 22") << K::Malformed << QByteArray("DLC 1 with 2 data bytes");
    QTest::newRow("send DLC 9") << QByteArray("send 123 9") << K::Malformed
                                << QByteArray("no DLC: 9");
    QTest::newRow("sendrtr DLC A")
        << QByteArray("sendrtr 123 A") << K::Malformed << QByteArray("no DLC: A");
    QTest::newRow("identifier above 29 bits")
        << QByteArray("send 20000000 0") << K::Malformed << QByteArray("no CAN identifier");
    // Nine digits are refused even when the value fits 29 bits.
    QTest::newRow("identifier of 9 digits")
        << QByteArray("send 000000123 0") << K::Malformed << QByteArray("no CAN identifier");
    QTest::newRow("identifier not hex")
        << QByteArray("send 12G 0") << K::Malformed << QByteArray("no CAN identifier: 12G");
    QTest::newRow("byte of three digits")
        << QByteArray("send 123 1 111") << K::Malformed << QByteArray("no data byte: 111");
    QTest::newRow("byte not hex") << QByteArray("send 123 1 x") << K::Malformed
                                  << QByteArray("no data byte: x");
}

void TestSocketcand::commands()
{
    QFETCH(QByteArray, element);
    QFETCH(SocketcandCommandKind, kind);
    QFETCH(QByteArray, result);
    // The element is built directly with truncated set to false, skipping the reader.
    const SocketcandCommand command = parseSocketcandCommand({element.toStdString(), false});
    QCOMPARE(command.kind, kind);
    // The result column is read differently by kind: the frame for Send, a substring of the error
    // for Malformed, and otherwise the word (the bus name for open, the first word for unknown,
    // empty for the modes).
    switch (kind) {
    case SocketcandCommandKind::Send:
        QCOMPARE(gatewayText(command.frame), result);
        break;
    case SocketcandCommandKind::Malformed:
        QVERIFY2(QByteArray::fromStdString(command.error).contains(result), command.error.c_str());
        break;
    default:
        QCOMPARE(QByteArray::fromStdString(command.word), result);
    }
}

void TestSocketcand::serverFrames_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<qint64>("timeUs");
    QTest::addColumn<QByteArray>("element"); // after a space
    QTest::newRow("standard data") << QByteArray("t12321122") << qint64(kTime)
                                   << QByteArray(" < frame 123 1700000000.123456 1122 >");
    // With no data the hex field is empty, which leaves two spaces before '>'.
    QTest::newRow("no data keeps an empty field")
        << QByteArray("t0050") << qint64(kTime) << QByteArray(" < frame 005 1700000000.123456  >");
    // A time of 1 us is written as 0.000001: whole seconds, then six zero-padded fraction digits.
    QTest::newRow("extended, eight bytes")
        << QByteArray("e1FFFFFFF80011223344556677") << qint64(1)
        << QByteArray(" < frame 1FFFFFFF 0.000001 0011223344556677 >");
    QTest::newRow("extended low identifier keeps eight digits")
        << QByteArray("e000000050") << qint64(kTime)
        << QByteArray(" < frame 00000005 1700000000.123456  >");
    QTest::newRow("standard remote")
        << QByteArray("T7FF8") << qint64(kTime) << QByteArray(" < rtr 7FF 1700000000.123456 8 >");
    // Remote frames are written as rtr with their DLC in place of data bytes.
    QTest::newRow("extended remote DLC 9") << QByteArray("E01ABCDEF9") << qint64(kTime)
                                           << QByteArray(" < rtr 01ABCDEF 1700000000.123456 9 >");
}

void TestSocketcand::serverFrames()
{
    QFETCH(QByteArray, frame);
    QFETCH(qint64, timeUs);
    QFETCH(QByteArray, element);
    // The "before" prefix shows the element is appended, with a leading space, and the existing
    // text is kept.
    std::string out = "before";
    appendSocketcandFrame(out, gateway(frame.constData()), timeUs);
    QCOMPARE(QByteArray::fromStdString(out), "before" + element);
    // What a client reads back is the same frame and time.
    std::vector<SocketcandReader::Element> elements;
    // The written element is read back through a reader and parseSocketcandFrame to check it gives
    // the same frame and time.
    SocketcandReader().feed(view(element), elements);
    QCOMPARE(elements.size(), 1u);
    const auto read = parseSocketcandFrame(elements[0].text);
    QVERIFY(read);
    QCOMPARE(gatewayText(read->frame), frame);
    QCOMPARE(read->timeUs, timeUs);
}

void TestSocketcand::clientSide_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("element");
    QTest::newRow("send") << QByteArray("t12321122") << QByteArray("< send 123 2 11 22 >");
    QTest::newRow("send no data") << QByteArray("t0000") << QByteArray("< send 000 0 >");
    QTest::newRow("send extended")
        << QByteArray("e000000011FF") << QByteArray("< send 00000001 1 FF >");
    QTest::newRow("sendrtr") << QByteArray("T1232") << QByteArray("< sendrtr 123 2 >");
    QTest::newRow("sendrtr extended")
        << QByteArray("E1FFFFFFF0") << QByteArray("< sendrtr 1FFFFFFF 0 >");
}

void TestSocketcand::clientSide()
{
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, element);
    const CanFrame canFrame = gateway(frame.constData());
    QCOMPARE(QByteArray::fromStdString(socketcandSendElement(canFrame)), element);
    std::vector<SocketcandReader::Element> elements;
    SocketcandReader().feed(view(element), elements);
    // The element socketcandSendElement produced is parsed as a server would, and must give back
    // the same frame.
    const SocketcandCommand command = parseSocketcandCommand(elements.at(0));
    QCOMPARE(command.kind, SocketcandCommandKind::Send);
    QCOMPARE(gatewayText(command.frame), frame);
}

void TestSocketcand::clientReadsOtherForms()
{
    // One word per data byte, as the protocol's own description writes frames.
    const auto spaced = parseSocketcandFrame("frame 123 23.424242 11 22 33 44");
    // Data written one word per byte is also accepted, and 23.424242 s becomes 23424242 us.
    QVERIFY(spaced);
    QCOMPARE(gatewayText(spaced->frame), QByteArray("t123411223344"));
    QCOMPARE(spaced->timeUs, 23424242);
    // A three-digit data word, a time that isn't a number, an rtr element with no DLC, and an
    // unknown element kind are all rejected.
    QVERIFY(!parseSocketcandFrame("frame 123 23.424242 112"));
    QVERIFY(!parseSocketcandFrame("frame 123 soon 11"));
    QVERIFY(!parseSocketcandFrame("rtr 123 1.0"));
    QVERIFY(!parseSocketcandFrame("error 123"));
}

QTEST_GUILESS_MAIN(TestSocketcand)
#include "tst_socketcand.moc"
