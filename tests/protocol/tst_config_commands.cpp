// SPDX-License-Identifier: MIT
// Checks the literal texts of every setting command and of the CAN parameter payloads.
#include "protocol/can_parameters.h"
#include "protocol/config_commands.h"
#include "protocol/config_replies.h"

#include <QTest>

using namespace talvex::protocol;

namespace {

// Copies exactly text.size() bytes, so an embedded NUL or a text without a terminator still
// compares in full against the expected QByteArray.
QByteArray bytes(const std::string &text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string str(const QByteArray &text)
{
    return text.toStdString();
}

// Splits an "aa,bb,cc,dd" column into the four acceptance code or mask texts; value() yields an
// empty array for a missing index, so fewer than four parts give empty fields instead of reading
// past the list. Spaces are left in place so that the command builder's own trimming is what gets
// tested.
std::array<std::string, 4> fourTexts(const QByteArray &joined)
{
    const QList<QByteArray> parts = joined.split(',');
    return {str(parts.value(0)), str(parts.value(1)), str(parts.value(2)), str(parts.value(3))};
}

} // namespace

// Each slot whose name ends in _data fills a table whose rows Qt Test feeds one by one to the slot
// of the same name without the suffix.
class TestConfigCommands : public QObject {
    Q_OBJECT

private slots:
    void canParameters_data();
    void canParameters();
    void canDefaults();
    void payloadReadBackReproduced();
    void bitTiming_data();
    void bitTiming();
    void serialPort_data();
    void serialPort();
    void serialRecord_data();
    void serialRecord();
    void serialDisplayOutsideList();
    void webLogin_data();
    void webLogin();
    void pairLinkAndReset();
    void statusQueries_data();
    void statusQueries();
    void address_data();
    void address();
    void addressRefused_data();
    void addressRefused();
};

void TestConfigCommands::canParameters_data()
{
    QTest::addColumn<int>("canStandard");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("acc");
    QTest::addColumn<QByteArray>("acm");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("timestamp");
    QTest::addColumn<QByteArray>("command");

    // The command is "99$P114" followed by the payload: standard digit, baud digit, eight
    // acceptance code characters, eight mask characters, error digit and timestamp digit, so
    // standard 0 with baud 3 starts the payload with "03".
    QTest::newRow("2.0A 100K") << 0 << 3 << QByteArray("00,00,00,00") << QByteArray("FF,FF,FF,FF")
                               << 0 << 0 << QByteArray("99$P1140300000000FFFFFFFF00");
    QTest::newRow("2.0A 125K yes no")
        << 0 << 4 << QByteArray("12,34,56,78") << QByteArray("00,00,00,FF") << 1 << 0
        << QByteArray("99$P1140412345678000000FF10");
    // Trimmed fields are joined with nothing between them, and the empty third field adds nothing,
    // so the payload "19" "1A2B4D" "FFFFFFFF" "01" is 18 characters instead of 20.
    QTest::newRow("user defined, fields trimmed")
        << 1 << 9 << QByteArray(" 1A,2B ,  , 4D") << QByteArray("FF,FF,FF,FF") << 0 << 1
        << QByteArray("99$P114191A2B4DFFFFFFFF01");
}

void TestConfigCommands::canParameters()
{
    QFETCH(int, canStandard);
    QFETCH(int, baud);
    QFETCH(QByteArray, acc);
    QFETCH(QByteArray, acm);
    QFETCH(int, error);
    QFETCH(int, timestamp);
    QFETCH(QByteArray, command);

    const CanParameters p{canStandard, baud, fourTexts(acc), fourTexts(acm), error, timestamp};
    QCOMPARE(bytes(canParameterCommand(p)), command);
    // The payload alone is the command with its first seven characters, "99$P114", removed.
    QCOMPARE(bytes(canParameterPayload(p)), command.mid(7));
}

void TestConfigCommands::canDefaults()
{
    // The stored defaults command ends in a carriage return that canParameterCommand does not add,
    // so the second check appends it before comparing.
    QCOMPARE(QByteArray(kCanDefaultsCommand.data(), qsizetype(kCanDefaultsCommand.size())),
             QByteArray("99$P1141800000000FFFFFFFF00\r"));
    QCOMPARE(bytes(canParameterCommand(canDefaultParameters())) + '\r',
             QByteArray("99$P1141800000000FFFFFFFF00\r"));
}

// A payload read from the gateway and sent back unchanged keeps its 20 characters.
void TestConfigCommands::payloadReadBackReproduced()
{
    // Standard 1, baud 7, acceptance code 12 AB 34 CD, mask 0F four times, error 0 and timestamp
    // 1.
    const std::string payload = "1712AB34CD0F0F0F0F01";
    CanParameters p;
    // The reply is given as "14" followed by the payload; each parsed update names one field, and
    // the four code and mask bytes carry their position in update.index.
    for (const auto &update : parseConfigReply(kReplyCanParameters, "14" + payload).updates) {
        switch (update.field) {
        case GatewayField::CanSpecification:
            p.canStandard = update.number;
            break;
        case GatewayField::CanBaudRate:
            p.baudRate = update.number;
            break;
        case GatewayField::ErrorResponse:
            p.errorResponse = update.number;
            break;
        case GatewayField::TimestampResponse:
            p.timestampResponse = update.number;
            break;
        case GatewayField::AcceptanceCode:
            p.acceptanceCode[std::size_t(update.index)] = update.text;
            break;
        case GatewayField::AcceptanceMask:
            p.acceptanceMask[std::size_t(update.index)] = update.text;
            break;
        // Any other field the parser reports is not part of the CAN payload and is ignored.
        default:
            break;
        }
    }
    QCOMPARE(bytes(canParameterPayload(p)), bytes(payload));
}

void TestConfigCommands::bitTiming_data()
{
    QTest::addColumn<QByteArray>("btr0");
    QTest::addColumn<QByteArray>("btr1");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("plain") << QByteArray("03") << QByteArray("1C") << QByteArray("99$P1B04031C");
    // Surrounding spaces are dropped, so the result is identical to the plain row and the "04"
    // ahead of the timing bytes does not follow the untrimmed length.
    QTest::newRow("trimmed") << QByteArray(" 03 ") << QByteArray("1C  ")
                             << QByteArray("99$P1B04031C");
}

void TestConfigCommands::bitTiming()
{
    QFETCH(QByteArray, btr0);
    QFETCH(QByteArray, btr1);
    QFETCH(QByteArray, command);
    QCOMPARE(bytes(bitTimingCommand(str(btr0), str(btr1))), command);
}

void TestConfigCommands::serialPort_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("display");

    // The command holds the port as "01" or "02", then "05", the baud index as two hex digits,
    // then the data bits, stop bits and parity indexes; the record holds "06", one port digit,
    // then the same five characters. Display indexes: baud 7 is 9600, data bits 1 is 8, parity 0
    // is N.
    QTest::newRow("COM1 9600 8N1") << 0 << 7 << 1 << 0 << 0 << QByteArray("99$P010507100")
                                   << QByteArray("06107100") << QByteArray("9600,8,N,1");
    QTest::newRow("COM2 115200 8N1") << 1 << 11 << 1 << 0 << 0 << QByteArray("99$P02050B100")
                                     << QByteArray("0620B100") << QByteArray("115200,8,N,1");
    QTest::newRow("COM2 115200 8E1") << 1 << 11 << 1 << 0 << 1 << QByteArray("99$P02050B101")
                                     << QByteArray("0620B101") << QByteArray("115200,8,E,1");
    QTest::newRow("COM1 57600 7O1") << 0 << 10 << 0 << 0 << 2 << QByteArray("99$P01050A002")
                                    << QByteArray("0610A002") << QByteArray("57600,7,O,1");
    QTest::newRow("COM1 110 7N1") << 0 << 0 << 0 << 0 << 0 << QByteArray("99$P010500000")
                                  << QByteArray("06100000") << QByteArray("110,7,N,1");
}

void TestConfigCommands::serialPort()
{
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, display);

    const SerialSettings s{baud, dataBits, stopBits, parity};
    QCOMPARE(bytes(serialPortCommand(port, s)), command);
    QCOMPARE(bytes(serialPortRecord(port, s)), record);
    QCOMPARE(bytes(serialPortDisplayText(s)), display);

    // Parsing the record just built must give back the four indexes, so record building and record
    // parsing stay inverses.
    const SerialSettings back = serialSettingsFromRecord(str(record));
    QCOMPARE(back.baudRate, baud);
    QCOMPARE(back.dataBits, dataBits);
    QCOMPARE(back.stopBits, stopBits);
    QCOMPARE(back.parity, parity);
}

void TestConfigCommands::serialRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");

    // Characters 3 and 4 hold the baud index in hex, then characters 5, 6 and 7 hold data bits,
    // stop bits and parity, one digit each.
    QTest::newRow("from gateway") << QByteArray("06107100") << 7 << 1 << 0 << 0;
    QTest::newRow("lower-case hex") << QByteArray("0610b101") << 11 << 1 << 0 << 1;
    // An empty or too short record leaves every missing field at zero: "06107" still yields baud
    // 7.
    QTest::newRow("never read") << QByteArray("") << 0 << 0 << 0 << 0;
    QTest::newRow("short") << QByteArray("06107") << 7 << 0 << 0 << 0;
    // The baud digits "1x" stop at the x and give 1, while the fields after them are still read
    // from their fixed places.
    QTest::newRow("baud stops at non-hex") << QByteArray("0611x100") << 1 << 1 << 0 << 0;
    // A stop bits index of 1 is taken from the record even though the display list has no entry
    // for it.
    QTest::newRow("stop bits beyond list") << QByteArray("06107110") << 7 << 1 << 1 << 0;
}

void TestConfigCommands::serialRecord()
{
    QFETCH(QByteArray, record);
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, parity);

    const SerialSettings s = serialSettingsFromRecord(str(record));
    QCOMPARE(s.baudRate, baud);
    QCOMPARE(s.dataBits, dataBits);
    QCOMPARE(s.stopBits, stopBits);
    QCOMPARE(s.parity, parity);
}

// A stored record may name a position its list lacks; the text then leaves that item empty.
void TestConfigCommands::serialDisplayOutsideList()
{
    // The display order is baud, data bits, parity, stop bits, so an out-of-list stop bits index
    // empties the last item.
    QCOMPARE(bytes(serialPortDisplayText(serialSettingsFromRecord("06107110"))),
             QByteArray("9600,8,N,"));
    // Baud 12, data bits 2 and parity 3 all lie outside their lists and come out empty, while stop
    // bits 0 still gives "1".
    QCOMPARE(bytes(serialPortDisplayText({12, 2, 0, 3})), QByteArray(",,,1"));
}

void TestConfigCommands::webLogin_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("command");

    // The text follows "99$PWID" or "99$PWPW" and its length in two upper-case hex digits, counted
    // after trimming: 16 gives "10", 15 gives "0F", 30 gives "1E".
    QTest::newRow("id abc") << 0 << QByteArray("abc") << QByteArray("99$PWID03abc");
    QTest::newRow("id trimmed, inner space kept")
        << 0 << QByteArray("  ab c  ") << QByteArray("99$PWID04ab c");
    // A text of only spaces trims to nothing and is sent with length "00".
    QTest::newRow("id empty") << 0 << QByteArray("   ") << QByteArray("99$PWID00");
    QTest::newRow("password 16") << 1 << QByteArray("0123456789abcdef")
                                 << QByteArray("99$PWPW100123456789abcdef");
    QTest::newRow("password 15") << 1 << QByteArray("0123456789abcde")
                                 << QByteArray("99$PWPW0F0123456789abcde");
    QTest::newRow("password 30") << 1 << QByteArray(30, 'x')
                                 << QByteArray("99$PWPW1E" + QByteArray(30, 'x'));
}

void TestConfigCommands::webLogin()
{
    QFETCH(int, field);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, command);
    QCOMPARE(bytes(webLoginCommand(WebField(field), str(text))), command);
}

void TestConfigCommands::pairLinkAndReset()
{
    // "03" is followed by the three arguments as digits in the order given.
    QCOMPARE(bytes(pairLinkCommand(1, 0, 1)), QByteArray("99$PPC03101"));
    QCOMPARE(bytes(pairLinkCommand(0, 1, 0)), QByteArray("99$PPC03010"));
    // The reset text carries no carriage return of its own.
    QCOMPARE(QByteArray(kResetCommand.data(), qsizetype(kResetCommand.size())),
             QByteArray("33reset"));
}

void TestConfigCommands::statusQueries_data()
{
    // Which queries a status read sends, given the firmware code and the selected baud rate.
    QTest::addColumn<int>("firmware");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("sent");
    // These ten queries are expected for every firmware code and baud rate in the table.
    const QByteArray always = "13 15 21 161 162 99#P1 99#PV 99#B 99#P01 99#P02";
    QTest::newRow("no firmware read, no baud rate") << 0 << -1 << always;
    // Only baud index 9 adds the bit timing query; index 8 and an unread rate of -1 do not.
    QTest::newRow("User Defined") << 0 << 9 << always + " 99#P1B";
    QTest::newRow("1000 kbit/s") << 0 << 8 << always;
    QTest::newRow("last firmware without the web login") << 10004 << 0 << always;
    // Web login queries start at firmware code 10005 and pair link queries at 10101; code 0, an
    // unread firmware, gets neither.
    QTest::newRow("web login, no pair link") << 10005 << 0 << always + " 99#PWID 99#PWPW";
    QTest::newRow("last firmware without the pair link")
        << 10100 << 0 << always + " 99#PWID 99#PWPW";
    QTest::newRow("everything") << 10101 << 9 << always + " 99#P1B 99#PWID 99#PWPW 99#PPC 99#PPIP";
}

void TestConfigCommands::statusQueries()
{
    QFETCH(int, firmware);
    QFETCH(int, baud);
    QFETCH(QByteArray, sent);
    QByteArrayList texts;
    QList<int> codes;
    for (const StatusQuery &query : kStatusQueries) {
        if (statusQueryWanted(query.condition, firmware, baud))
            texts << QByteArray(query.text.data(), qsizetype(query.text.size()));
        // Reply codes are gathered for every query, sent or not, so the comparison below also
        // checks the count and order of all fifteen entries in kStatusQueries.
        codes << query.replyCode;
    }
    QCOMPARE(texts.join(' '), sent);
    // Each reply is read under its query's code.
    QCOMPARE(codes, (QList<int>{kReplyGateway, kReplyMask, kReplyMac, kReplyCom1Status,
                                kReplyCom2Status, kReplyCanParameters, kReplyFirmware, kReplyMode,
                                kReplyCom1Record, kReplyCom2Record, kReplyBitTiming, kReplyWebId,
                                kReplyWebPassword, kReplyPairLink, kReplyPairRemoteIp}));
}

void TestConfigCommands::address_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("dotted");
    QTest::addColumn<QByteArray>("command");

    // The prefix depends on the kind: "12" gateway, "14" mask, "08" address, "99$PPIP" pair remote
    // address, followed by each of the four parts as three zero-padded decimal digits.
    QTest::newRow("gateway") << 0 << QByteArray("192.168.0.1") << QByteArray("12192168000001");
    QTest::newRow("gateway .254") << 0 << QByteArray("192.168.0.254")
                                  << QByteArray("12192168000254");
    QTest::newRow("mask") << 1 << QByteArray("255.255.255.0") << QByteArray("14255255255000");
    QTest::newRow("ip") << 2 << QByteArray("10.0.0.7") << QByteArray("08010000000007");
    QTest::newRow("pair remote ip")
        << 3 << QByteArray("192.168.255.2") << QByteArray("99$PPIP192168255002");
    QTest::newRow("spaces around")
        << 0 << QByteArray("  10.0.0.1 ") << QByteArray("12010000000001");
    // Leading zeros are accepted while a part has at most three digits and stays within 255; "000"
    // becomes "000".
    QTest::newRow("leading zeros")
        << 2 << QByteArray("001.02.3.000") << QByteArray("08001002003000");
    QTest::newRow("all zero") << 1 << QByteArray("0.0.0.0") << QByteArray("14000000000000");
}

void TestConfigCommands::address()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, dotted);
    QFETCH(QByteArray, command);

    const AddressResult result = addressCommand(AddressKind(kind), str(dotted));
    QVERIFY(result.ok);
    QCOMPARE(bytes(result.text), command);
    QVERIFY(result.error.empty());
    // addressField returns only the twelve digits, which are the last twelve characters of every
    // command, whatever its prefix.
    QCOMPARE(bytes(addressField(str(dotted)).text), command.right(12));
}

void TestConfigCommands::addressRefused_data()
{
    QTest::addColumn<QByteArray>("dotted");
    // Each text is refused for all four kinds, with an empty command text and a non-empty error.
    QTest::newRow("part above 255") << QByteArray("999.999.999.999");
    QTest::newRow("256") << QByteArray("192.168.0.256");
    QTest::newRow("empty part") << QByteArray("10..0.1");
    QTest::newRow("empty last part") << QByteArray("10.0.0.");
    QTest::newRow("empty first part") << QByteArray(".10.0.0");
    QTest::newRow("fourth dot") << QByteArray("1.2.3.4.5");
    QTest::newRow("three parts") << QByteArray("1.2.3");
    QTest::newRow("no dot") << QByteArray("192168000001");
    QTest::newRow("empty") << QByteArray("");
    // "0001" has a value within range but four digits, and is refused for its length.
    QTest::newRow("four digits") << QByteArray("1.2.3.0001");
    QTest::newRow("letters") << QByteArray("a.b.c.d");
    // Spaces are trimmed only around the whole text; one inside a part, or a sign, makes that part
    // invalid.
    QTest::newRow("inner space") << QByteArray("1. 2.3.4");
    QTest::newRow("sign") << QByteArray("1.+2.3.4");
}

void TestConfigCommands::addressRefused()
{
    QFETCH(QByteArray, dotted);
    // Kinds 0 to 3 are the four address kinds used in the table above.
    for (int kind = 0; kind < 4; ++kind) {
        const AddressResult result = addressCommand(AddressKind(kind), str(dotted));
        QVERIFY(!result.ok);
        QVERIFY(result.text.empty());
        QVERIFY(!result.error.empty());
    }
}

// The tests need no application object, and the included moc output supplies the meta-object of
// the Q_OBJECT class declared in this file.
QTEST_APPLESS_MAIN(TestConfigCommands)
#include "tst_config_commands.moc"
