// SPDX-License-Identifier: MIT
// The DBC reader and the signal arithmetic: sections, bit layouts worked out by hand, encodings,
// refusals with their place in the file, and values out of range.
#include "protocol/dbc_reader.h"
#include "tree_paths.h"

#include <QFile>
#include <QTest>

using namespace talvex::protocol;

namespace {

// Builds a data frame whose DLC is the number of bytes given, copied into data from byte 0; other
// fields keep CanFrame's defaults. data has eight slots and the loop does not check, so callers
// pass at most eight bytes.
CanFrame frameOf(std::uint32_t id, bool extended, std::initializer_list<std::uint8_t> bytes)
{
    CanFrame f;
    f.id = id;
    f.extended = extended;
    f.dlc = std::uint8_t(bytes.size());
    std::size_t i = 0;
    for (const auto b : bytes)
        f.data[i++] = b;
    return f;
}

// Parses the text as if it came from "test.dbc"; if it does not load, qFatal stops the whole run
// with the reader's message, so a broken fixture shows up once rather than as a failure in every
// row.
CanDatabase load(const std::string &text)
{
    DbcLoad l = readDbc(text, "test.dbc");
    if (!l.database)
        qFatal("fixture does not load: %s", l.error.text().c_str());
    return std::move(*l.database);
}

// vehicle.dbc holds the sections real files carry, some of them only skipped by this reader.
std::string vehicleText()
{
    // The fixture directory comes from TALVEX_DBC_FIXTURES, resolved through sourceFile; the bytes
    // are handed on without decoding, so the reader sees the file exactly as stored.
    QFile file(talvex::tree::sourceFile(TALVEX_DBC_FIXTURES) + QStringLiteral("/vehicle.dbc"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the vehicle fixture");
    return file.readAll().toStdString();
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the rows that the slot of
// the same name fetches with QFETCH, once per row.
class TestCanDatabase : public QObject {
    Q_OBJECT
private slots:
    void readsSections();
    void motorolaByHand();
    void decodes_data();
    void decodes();
    void encodes_data();
    void encodes();
    void refusesValues_data();
    void refusesValues();
    void refusesFiles_data();
    void refusesFiles();
    void windows1252();
    void multiplexedEncodeSkipsOtherPages();
    void closestNames();
};

void TestCanDatabase::readsSections()
{
    const CanDatabase db = load(vehicleText());
    QCOMPARE(db.version, std::string("1.2"));
    QCOMPARE(db.nodes, (std::vector<std::string>{"Engine", "Gateway", "Dash"}));
    QCOMPARE(db.messages.size(), std::size_t(4));

    // Lookups take the identifier and the extended flag together, so the same number can name
    // different messages in the two spaces.
    const DbcMessage *engine = db.find(256, false);
    QVERIFY(engine);
    QCOMPARE(engine->name, std::string("EngineData"));
    QCOMPARE(engine->transmitter, std::string("Engine"));
    QCOMPARE(engine->comment, std::string("Sent every 10 ms"));
    QCOMPARE(engine->cycleTimeMs, std::optional<double>(10));
    const DbcSignal &speed = engine->signalList[0];
    QCOMPARE(speed.comment, std::string("Crankshaft speed"));
    QCOMPARE(speed.receivers, (std::vector<std::string>{"Gateway", "Dash"}));
    QCOMPARE(speed.factor, 0.125);
    QCOMPARE(speed.maximum, 8031.875);
    QCOMPARE(speed.startRaw, std::optional<double>(6400));
    QCOMPARE(engine->signalList[1].unit, std::string("°C"));
    QVERIFY(engine->signalList[1].isSigned);
    QCOMPARE(engine->signalList[2].byteOrder, ByteOrder::Motorola);
    QCOMPARE(engine->signalList[2].values.size(), std::size_t(4));
    QCOMPARE(engine->signalList[1].startRaw, std::optional<double>(0)); // the default

    // Bit 31 marks an extended identifier; the rest is the identifier.
    QVERIFY(!db.find(0x18FEF1FE, false));
    const DbcMessage *body = db.find(0x18FEF1FE, true);
    QVERIFY(body);
    QCOMPARE(body->name, std::string("BodyStatus"));
    QCOMPARE(body->cycleTimeMs, std::optional<double>(100));
    // Both lookups must return the very same stored message, not an equal copy.
    QCOMPARE(db.findByName("BodyStatus"), body);

    const DbcMessage *multi = db.findByName("Multi");
    QVERIFY(multi->signalList[0].isMultiplexer);
    QCOMPARE(multi->signalList[1].multiplexer, 0);
    // signalList[3] is Always, which the decodes rows show on every page, and it carries -1.
    QCOMPARE(multi->signalList[3].multiplexer, -1);
    QCOMPARE(db.findByName("Floats")->signalList[0].valueType, SignalValueType::Float32);
}

// Gear: Motorola, start bit 27, 4 bits. Sawtooth numbering counts bit 7 of byte 0 as 7 and bit 0
// of byte 1 as 8, so bit 27 is byte 3's bit 3, the signal's most significant bit, and the other
// three follow downwards: byte 3 bits 3, 2, 1, 0. Raw 3 (0b0011) sets bits 1 and 0: byte 3 = 0x03.
// Raw 9 (0b1001) sets bits 3 and 0: 0x09.
// Pressure: Motorola, start bit 39 (byte 4's bit 7), 12 bits: byte 4 bits 7..0 are the high
// eight, then byte 5 bits 7..4 the low four. Raw 0xABC: byte 4 = 0xAB, byte 5 = 0xC0.
void TestCanDatabase::motorolaByHand()
{
    const CanDatabase db = load(vehicleText());
    const DbcMessage &m = *db.find(256, false);
    // One value per signal, in signalList order: 0 EngineSpeed, 1 CoolantTemp, 2 Gear, 3 Pressure.
    auto values = startValues(m);
    values[2] = 3;
    // The expected bytes 0xAB 0xC0 make this value raw 0xABC, so Pressure's factor is 0.5 with no
    // offset.
    values[3] = 0xABC * 0.5;
    // EngineSpeed starts at raw 6400 = 0x1900, which would put 00 19 into bytes 0 and 1; zero
    // keeps every byte outside the Motorola signals clear.
    values[0] = 0;
    const EncodeResult r = encodeFrame(m, values);
    QVERIFY2(r.frame, r.error.c_str());
    QCOMPARE(r.frame->data, (std::array<std::uint8_t, 8>{0, 0, 0, 0x03, 0xAB, 0xC0, 0, 0}));

    std::vector<DecodedSignal> out;
    decodeFrame(m, frameOf(256, false, {0, 0, 0, 0x09, 0xAB, 0xC0, 0, 0}), out);
    QCOMPARE(out[2].raw, std::int64_t(9));
    QCOMPARE(out[3].value, 0xABC * 0.5);
    // Bits next to the signalList do not leak into them.
    decodeFrame(m, frameOf(256, false, {0, 0, 0, 0xF0, 0, 0x0F, 0, 0}), out);
    // 0xF0 sets only bits 7..4 of byte 3, above Gear's bits 3..0, and 0x0F sets only bits 3..0 of
    // byte 5, below Pressure's bits 7..4, so both raws must stay 0.
    QCOMPARE(out[2].raw, std::int64_t(0));
    QCOMPARE(out[3].raw, std::int64_t(0));
}

void TestCanDatabase::decodes_data()
{
    QTest::addColumn<QByteArray>("frame");     // id (hex, 'x' suffix extended) then data bytes
    QTest::addColumn<QStringList>("expected"); // "Signal=value" or "Signal=value|text"

    // C0 2F read Intel-first is 0x2FC0 = 12224, times 0.125 gives 1528; 0x7F = 127 plus the offset
    // -40 gives 87; Gear 0 has the value text Park.
    QTest::newRow("intel, signed offset, unit")
        << QByteArray("100 C0 2F 7F 00 00 00 00 00")
        << QStringList{"EngineSpeed=1528", "CoolantTemp=87", "Gear=0|Park", "Pressure=0"};
    // 0xD8 as a signed byte is -40, and the offset -40 makes it -80.
    QTest::newRow("negative") << QByteArray("100 00 00 D8 00 00 00 00 00")
                              << QStringList{"EngineSpeed=0", "CoolantTemp=-80", "Gear=0|Park",
                                             "Pressure=0"};
    QTest::newRow("extended id") << QByteArray("18FEF1FEx 01 00 00 00") << QStringList{"Door=1"};
    // Byte 0 picks the page: on page 1, bytes 10 27 are raw 0x2710 = 10000, shown as 100, and Amp
    // is not decoded at all; Always comes from byte 7 on every page.
    QTest::newRow("page 1: volt, not amp") << QByteArray("200 01 10 27 00 00 00 00 05")
                                           << QStringList{"Page=1|Voltage", "Volt=100", "Always=5"};
    // On page 2 the same bytes 1 and 2 are read as Amp: 18 FC is 0xFC18, -1000 as a signed 16-bit
    // number, shown as -100.
    QTest::newRow("page 2: amp, signed") << QByteArray("200 02 18 FC 00 00 00 00 05")
                                         << QStringList{"Page=2|Current", "Amp=-100", "Always=5"};
    // No signal belongs to page 7, and 7 has no value text, so Page prints bare and only Always
    // follows.
    QTest::newRow("page 7: only the switch")
        << QByteArray("200 07 FF FF 00 00 00 00 00") << QStringList{"Page=7", "Always=0"};
    // 00 00 C0 BF little-endian is 0xBFC00000, the IEEE-754 single for -1.5.
    QTest::newRow("float") << QByteArray("300 00 00 C0 BF 00 00 00 00")
                           << QStringList{"Ratio=-1.5"};
    // DLC 3 holds EngineSpeed (00 01 = raw 256, times 0.125 = 32) and CoolantTemp (0, so -40);
    // Gear in byte 3 and Pressure in bytes 4 and 5 lie past the data and are left out of the
    // result.
    QTest::newRow("short frame drops what it lacks")
        << QByteArray("100 00 01 00") << QStringList{"EngineSpeed=32", "CoolantTemp=-40"};
}

void TestCanDatabase::decodes()
{
    QFETCH(QByteArray, frame);
    QFETCH(QStringList, expected);
    const CanDatabase db = load(vehicleText());
    const QList<QByteArray> words = frame.split(' ');
    CanFrame f;
    // A trailing 'x' marks an extended identifier; it is stripped from a copy before the hex
    // parse, since replace changes its object in place.
    f.extended = words[0].endsWith('x');
    f.id = QByteArray(words[0]).replace("x", "").toUInt(nullptr, 16);
    // Every word after the identifier is one data byte, so the DLC is their count.
    f.dlc = std::uint8_t(words.size() - 1);
    for (int i = 1; i < words.size(); ++i)
        f.data[std::size_t(i - 1)] = std::uint8_t(words[i].toUInt(nullptr, 16));
    const DbcMessage *m = db.find(f.id, f.extended);
    QVERIFY(m);
    std::vector<DecodedSignal> out;
    decodeFrame(*m, f, out);
    QStringList got;
    // out holds only the signals that were decoded, so d.index, not the position in out, names the
    // signal.
    for (const DecodedSignal &d : out) {
        QString text = QString::fromStdString(m->signalList[d.index].name) + '=' +
                       QString::fromStdString(formatNumber(d.value));
        if (d.text)
            text += '|' + QString::fromStdString(*d.text);
        got << text;
    }
    QCOMPARE(got, expected);
}

void TestCanDatabase::encodes_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("values"); // Signal=value over the start values
    QTest::addColumn<QByteArray>("data");

    // Only EngineSpeed has a non-zero start, raw 6400 = 0x1900, written Intel-first as 00 19.
    QTest::newRow("start values") << "EngineData" << QStringList{}
                                  << QByteArray("0019000000000000");
    // 1528.06 / 0.125 = 12224.48 rounds to 12224 = 0x2FC0, bytes C0 2F; -39.6 less the offset -40
    // is 0.4, which rounds to raw 0.
    QTest::newRow("rounds to nearest raw")
        << "EngineData" << QStringList{"EngineSpeed=1528.06", "CoolantTemp=-39.6"}
        << QByteArray("C02F000000000000");
    // Page 2 makes Amp's -100 into FC18 in bytes 1 and 2; Volt's 50 shares those bytes but belongs
    // to page 1, so it is not written.
    QTest::newRow("page 2 writes amp only")
        << "Multi" << QStringList{"Page=2", "Amp=-100", "Volt=50", "Always=5"}
        << QByteArray("0218FC0000000005");
    QTest::newRow("float") << "Floats" << QStringList{"Ratio=-1.5"}
                           << QByteArray("0000C0BF00000000");
}

void TestCanDatabase::encodes()
{
    QFETCH(QString, message);
    QFETCH(QStringList, values);
    QFETCH(QByteArray, data);
    const CanDatabase db = load(vehicleText());
    const DbcMessage *m = db.findByName(message.toStdString());
    std::vector<double> v = startValues(*m);
    for (const QString &pair : values) {
        // signalIndex returns a negative number for a name the message lacks; the row fails rather
        // than writing outside v.
        const int i = m->signalIndex(pair.section('=', 0, 0).toStdString());
        QVERIFY(i >= 0);
        v[std::size_t(i)] = pair.section('=', 1).toDouble();
    }
    const EncodeResult r = encodeFrame(*m, v);
    QVERIFY2(r.frame, r.error.c_str());
    QCOMPARE(r.frame->id, m->id);
    QCOMPARE(r.frame->extended, m->extended);
    // The encoded frame takes the message's declared length as its DLC, and only those bytes are
    // compared.
    QCOMPARE(int(r.frame->dlc), int(m->length));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(r.frame->data.data()), r.frame->dlc)
                 .toHex()
                 .toUpper(),
             data);
}

void TestCanDatabase::refusesValues_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("error");

    // The range 0 to 8031.875 and the unit come from the file; the error echoes both.
    QTest::newRow("above maximum") << "EngineData"
                                   << "EngineSpeed" << 9000.0
                                   << "signal EngineSpeed: 9000 is outside its range 0 to "
                                      "8031.875 rpm";
    QTest::newRow("below minimum")
        << "EngineData"
        << "CoolantTemp" << -41.0 << "signal CoolantTemp: -41 is outside its range -40 to 87 °C";
    // With no range given, the value is checked against what the raw field itself can hold: 8
    // unsigned bits, 0 to 255.
    QTest::newRow("no range, beyond the bits")
        << "Multi"
        << "Always" << 256.0 << "signal Always: 256 does not fit its 8 bits (0 to 255)";
    QTest::newRow("no range, negative unsigned")
        << "Multi"
        << "Always" << -1.0 << "signal Always: -1 does not fit its 8 bits (0 to 255)";
}

void TestCanDatabase::refusesValues()
{
    QFETCH(QString, message);
    QFETCH(QString, signal);
    QFETCH(double, value);
    QFETCH(QString, error);
    const CanDatabase db = load(vehicleText());
    const DbcMessage *m = db.findByName(message.toStdString());
    std::vector<double> v = startValues(*m);
    v[std::size_t(m->signalIndex(signal.toStdString()))] = value;
    const EncodeResult r = encodeFrame(*m, v);
    QVERIFY(!r.frame);
    QCOMPARE(QString::fromStdString(r.error), error);
}

void TestCanDatabase::refusesFiles_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const QByteArray head = "VERSION \"\"\nBU_: A\nBO_ 1 M: 2 A\n";
    // Intel, 7 bits from bit 10, reaches bit 16, the first bit of byte 2, past a 2-byte message.
    QTest::newRow("signal beyond the message (intel)")
        << head + " SG_ S : 10|7@1+ (1,0) [0|0] \"\" A\n"
        << "test.dbc:4:10: signal S (7 bits from bit 10, Intel) does not fit message M's 2 bytes";
    // Motorola from bit 8, byte 1's bit 0, runs on into byte 2 after one bit.
    QTest::newRow("signal beyond the message (motorola)")
        << head + " SG_ S : 8|10@0+ (1,0) [0|0] \"\" A\n"
        << "test.dbc:4:10: signal S (10 bits from bit 8, Motorola) does not fit message M's 2 "
           "bytes";
    QTest::newRow("byte order missing")
        << head + " SG_ S : 0|8@+ (1,0) [0|0] \"\" A\n"
        << "test.dbc:4:14: expected the byte order, 1 (Intel) or 0 (Motorola), found \"+\"";
    QTest::newRow("factor not a number") << head + " SG_ S : 0|8@1+ (x,0) [0|0] \"\" A\n"
                                         << "test.dbc:4:18: expected the factor, found \"x\"";
    QTest::newRow("unterminated text")
        << head + " SG_ S : 0|8@1+ (1,0) [0|0] \"unit A\n"
        << "test.dbc:4:29: the text that starts here has no closing '\"'";
    // 2047 is the largest 11-bit identifier; column 5 is the number after "BO_ ".
    QTest::newRow("standard id too large") << QByteArray("BO_ 2048 M: 8 A\n")
                                           << "test.dbc:1:5: identifier 2048 is outside the "
                                              "11-bit range (extended ones have bit 31 set)";
    QTest::newRow("signal before any message") << QByteArray("SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\n")
                                               << "test.dbc:1:1: SG_ outside a message: a "
                                                  "signal follows its BO_ line";
    QTest::newRow("float of wrong length")
        << head + " SG_ S : 0|16@1+ (1,0) [0|0] \"\" A\nSIG_VALTYPE_ 1 S : 1;\n"
        << "test.dbc:5:1: signal S is 16 bits long; a float takes 32";
    QTest::newRow("multiplexed without a switch")
        << head + " SG_ S m1 : 0|8@1+ (1,0) [0|0] \"\" A\n"
        << "test.dbc:4:2: signal S is multiplexed but message M has no multiplexer switch (M)";
    QTest::newRow("unknown section never ended") << head + "EV_ X: 0 [0|1] \"\" 0 1 DUMMY\n"
                                                 << "test.dbc:4:1: expected ';' to end the EV_ "
                                                    "section that starts here";
    QTest::newRow("not a keyword") << QByteArray("BU_: A\nhello\n")
                                   << "test.dbc:2:1: expected a section keyword such as BO_, SG_, "
                                      "CM_ or BA_, found \"hello\"";
    QTest::newRow("duplicate identifier") << head + "BO_ 1 N: 8 A\n"
                                          << "test.dbc:4:5: identifier 1 is already used by "
                                             "message M";
    // The error is at the end, after good messages: none of them is kept.
    QTest::newRow("late error") << head + " SG_ S : 0|8@1+ (1,0) [0|0] \"\" A\nCM_ BO_ 1 \"x\"\n"
                                << "test.dbc:6:1: expected ';', found the end of the file";
}

// A failed read leaves no database, and the error text carries file, line and column ahead of the
// message.
void TestCanDatabase::refusesFiles()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const DbcLoad l = readDbc(text.toStdString(), "test.dbc");
    QVERIFY(!l.database);
    QCOMPARE(QString::fromStdString(l.error.text()), error);
}

void TestCanDatabase::windows1252()
{
    // "°C" and "€" in Windows-1252 bytes; the same text in UTF-8 reads the same.
    const std::string cp1252 = "BO_ 1 M: 1 A\n SG_ T : 0|8@1+ (1,0) [0|0] \"\xB0"
                               "C\" A\nVAL_ 1 T 1 \"5 \x80\";\n";
    const std::string utf8 = "BO_ 1 M: 1 A\n SG_ T : 0|8@1+ (1,0) [0|0] \"°C\" A\n"
                             "VAL_ 1 T 1 \"5 €\";\n";
    // The third variant puts the UTF-8 byte-order mark EF BB BF in front; each of the three must
    // load to the same UTF-8 strings.
    for (const std::string &text : {cp1252, utf8, "\xEF\xBB\xBF" + utf8}) {
        const CanDatabase db = load(text);
        const DbcSignal &s = db.messages[0].signalList[0];
        QCOMPARE(s.unit, std::string("°C"));
        QCOMPARE(*s.textOf(1), std::string("5 €"));
    }
}

void TestCanDatabase::multiplexedEncodeSkipsOtherPages()
{
    // An out-of-range value on a page the switch does not choose is not sent, so not refused.
    const CanDatabase db = load(vehicleText());
    const DbcMessage *m = db.findByName("Multi");
    // Values run Page, Volt, Amp, Always: page 1 sends Volt 12.34 as raw 1234, while Amp's 5000
    // belongs to page 2 and is never checked.
    const EncodeResult r = encodeFrame(*m, {1, 12.34, 5000, 0});
    QVERIFY2(r.frame, r.error.c_str());
    // Bytes 1 and 2 read little-endian give Volt's raw value.
    QCOMPARE(int(r.frame->data[1] | (r.frame->data[2] << 8)), 1234);
}

void TestCanDatabase::closestNames()
{
    const std::vector<std::string_view> names{"EngineSpeed", "EngineTorque", "Gear", "Pressure"};
    // A misspelt, lower-case query still ranks EngineSpeed first; the count argument caps the
    // list, two names here and one below.
    QCOMPARE(talvex::protocol::closestNames("enginespeeed", names, 2),
             (std::vector<std::string>{"EngineSpeed", "EngineTorque"}));
    QCOMPARE(talvex::protocol::closestNames("Gaer", names, 1), (std::vector<std::string>{"Gear"}));
}

// The main this macro builds runs every slot with a QCoreApplication; the included .moc supplies
// the meta-object code for the Q_OBJECT class in this file.
QTEST_GUILESS_MAIN(TestCanDatabase)
#include "tst_can_database.moc"
