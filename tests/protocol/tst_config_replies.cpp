// SPDX-License-Identifier: MIT
// Checks the reply parser: outcome and ordered field updates for every reply code.
#include "protocol/config_replies.h"

#include <QStringList>
#include <QTest>
#include <algorithm>
#include <iterator>

using namespace talvex::protocol;

namespace {

QString fieldName(GatewayField field)
{
    // The index is the enumerator's integer value, so these 21 names must stay in the enum's
    // order, and any field passed in must have a value below 21.
    static const char *const kNames[] = {"Gateway",
                                         "Mask",
                                         "Mac",
                                         "ComStatus",
                                         "CanSpecification",
                                         "CanBaudRate",
                                         "AcceptanceCode",
                                         "AcceptanceMask",
                                         "ErrorResponse",
                                         "TimestampResponse",
                                         "BitTiming",
                                         "Firmware",
                                         "FirmwareCode",
                                         "Mode",
                                         "SerialRecord",
                                         "WebId",
                                         "WebPassword",
                                         "PairEnabled",
                                         "PairProtocol",
                                         "PairRole",
                                         "PairRemoteIp"};
    return QString::fromLatin1(kNames[int(field)]);
}

// One readable line per field, so a table row states the expected list literally: a text field
// as name[index]="text", a number as name=number (with [index] on array fields).
QString describe(const FieldUpdate &update)
{
    // Only these fields print their index. Any other field with a non-zero index prints
    // "[unexpected n]", so a stray index fails the comparison instead of passing silently.
    static const GatewayField kArrays[] = {GatewayField::ComStatus, GatewayField::AcceptanceCode,
                                           GatewayField::AcceptanceMask, GatewayField::BitTiming,
                                           GatewayField::SerialRecord};
    // These fields carry their value in number; every other field carries it in text. A number
    // field with non-empty text gets " and text" appended, and a text field with a non-zero number
    // gets " and number", so an update filled on the wrong side cannot match a row.
    static const GatewayField kNumbers[] = {
        GatewayField::CanSpecification,  GatewayField::CanBaudRate,  GatewayField::ErrorResponse,
        GatewayField::TimestampResponse, GatewayField::FirmwareCode, GatewayField::Mode,
        GatewayField::PairEnabled,       GatewayField::PairProtocol, GatewayField::PairRole};
    QString line = fieldName(update.field);
    // Example: ComStatus with index 1 and text "115200,8,E,1" becomes ComStatus[1]="115200,8,E,1".
    if (std::find(std::begin(kArrays), std::end(kArrays), update.field) != std::end(kArrays))
        line += QStringLiteral("[%1]").arg(update.index);
    else if (update.index != 0)
        line += QStringLiteral("[unexpected %1]").arg(update.index);
    // Example: CanBaudRate with number 8 and empty text becomes CanBaudRate=8, with no index
    // because it is not an array field.
    if (std::find(std::begin(kNumbers), std::end(kNumbers), update.field) != std::end(kNumbers))
        return line + QStringLiteral("=%1").arg(update.number) +
               (update.text.empty() ? QString() : QStringLiteral(" and text"));
    // The text is copied by explicit length as Latin-1, so tabs, CR and other bytes appear
    // literally between the quotes, which rows such as the untrimmed gateway reply compare
    // against.
    return line +
           QStringLiteral("=\"%1\"").arg(
               QString::fromLatin1(update.text.data(), qsizetype(update.text.size()))) +
           (update.number == 0 ? QString() : QStringLiteral(" and number"));
}

// Order is kept, so the list comparison checks the order of updates as well as their content.
QStringList describe(const std::vector<FieldUpdate> &updates)
{
    QStringList lines;
    for (const auto &update : updates)
        lines << describe(update);
    return lines;
}

// Expected list for rows where the parser must emit no field update at all.
const QStringList kNoUpdates;

// Builds the eight acceptance lines in the interleaved order the parser emits: code then mask for
// index 0, then for 1, 2 and 3. canPanel("00", "FF") gives AcceptanceCode[0]="00",
// AcceptanceMask[0]="FF" and so on to index 3. Empty arguments give the empty-text form expected
// when the reply is too short to hold these bytes.
QStringList canPanel(const char *acc, const char *acm)
{
    QStringList lines;
    for (int m = 0; m < 4; ++m)
        lines << QStringLiteral("AcceptanceCode[%1]=\"%2\"").arg(m).arg(QLatin1String(acc))
              << QStringLiteral("AcceptanceMask[%1]=\"%2\"").arg(m).arg(QLatin1String(acm));
    return lines;
}

} // namespace

// Registers ReplyOutcome with Qt's meta-type system so it can be a QTest data column and be read
// back with QFETCH.
Q_DECLARE_METATYPE(ReplyOutcome)

class TestConfigReplies : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void incompleteLength_data();
    void incompleteLength();
};

// Each row gives a reply code, the raw reply bytes, the expected outcome and the expected updates
// in describe's form. Together the rows show that Rejected comes with no updates, while Stopped
// can follow updates already emitted for the fields before the failing one.
void TestConfigReplies::parse_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ReplyOutcome>("outcome");
    QTest::addColumn<QStringList>("updates");

    // One-letter aliases keep each row's outcome short enough for the row to stay on one line.
    const auto A = ReplyOutcome::Accepted;
    const auto R = ReplyOutcome::Rejected;
    const auto S = ReplyOutcome::Stopped;
    const auto C = ReplyOutcome::Console;

    // Code 0 and a negative code both give Console with no updates, whatever the text.
    QTest::newRow("idle: console") << 0 << QByteArray("ABC") << C << kNoUpdates;
    QTest::newRow("negative code: console") << -3 << QByteArray("OK") << C << kNoUpdates;
    QTest::newRow("code 18 rejected") << 18 << QByteArray("OK") << R << kNoUpdates;
    QTest::newRow("code 32767 rejected") << 32767 << QByteArray("") << R << kNoUpdates;

    // Only spaces are trimmed from the gateway address: the next row keeps the inner tab and CR
    // once the outer spaces are gone.
    QTest::newRow("gateway trimmed")
        << 1 << QByteArray("  192.168.0.1  ") << A << QStringList{"Gateway=\"192.168.0.1\""};
    QTest::newRow("gateway keeps CR and tab")
        << 1 << QByteArray(" \t192.168.0.1\r ") << A << QStringList{"Gateway=\"\t192.168.0.1\r\""};
    QTest::newRow("gateway empty") << 1 << QByteArray("") << A << QStringList{"Gateway=\"\""};
    QTest::newRow("mask") << 2 << QByteArray("255.255.255.0 ") << A
                          << QStringList{"Mask=\"255.255.255.0\""};
    QTest::newRow("mac") << 3 << QByteArray(" 00-11-22-33-44-55") << A
                         << QStringList{"Mac=\"00-11-22-33-44-55\""};
    QTest::newRow("com1 status") << 4 << QByteArray(" 9600,8,N,1 ") << A
                                 << QStringList{"ComStatus[0]=\"9600,8,N,1\""};
    QTest::newRow("com2 status") << 5 << QByteArray("115200,8,E,1") << A
                                 << QStringList{"ComStatus[1]=\"115200,8,E,1\""};

    // A CAN reply reads as "14", then a standard digit, a baud digit, four acceptance-code bytes
    // as hex pairs, four mask bytes and then the error and timestamp digits. Here that is 1, 8,
    // 00×4, FF×4, 0, 0, which totals 22 characters.
    QTest::newRow("can defaults") << 6 << QByteArray("141800000000FFFFFFFF00") << A
                                  << (QStringList{"CanSpecification=1", "CanBaudRate=8"} +
                                      canPanel("00", "FF") +
                                      QStringList{"ErrorResponse=0", "TimestampResponse=0"});
    // Bytes come from "12345678" and "000000FF", paired by index, so the last mask is FF. The
    // final "10" sets ErrorResponse=1 and TimestampResponse=0.
    QTest::newRow("can bytes interleaved")
        << 6 << QByteArray("140412345678000000FF10") << A
        << QStringList{"CanSpecification=0",       "CanBaudRate=4",
                       "AcceptanceCode[0]=\"12\"", "AcceptanceMask[0]=\"00\"",
                       "AcceptanceCode[1]=\"34\"", "AcceptanceMask[1]=\"00\"",
                       "AcceptanceCode[2]=\"56\"", "AcceptanceMask[2]=\"00\"",
                       "AcceptanceCode[3]=\"78\"", "AcceptanceMask[3]=\"FF\"",
                       "ErrorResponse=1",          "TimestampResponse=0"};
    QTest::newRow("can user defined baud")
        << 6 << QByteArray("140900000000FFFFFFFF11") << A
        << (QStringList{"CanSpecification=0", "CanBaudRate=9"} + canPanel("00", "FF") +
            QStringList{"ErrorResponse=1", "TimestampResponse=1"});
    // A wrong "14" prefix or a single character is Rejected with no updates. A bad standard digit
    // is Stopped, also before any update.
    QTest::newRow("can wrong prefix")
        << 6 << QByteArray("151800000000FFFFFFFF00") << R << kNoUpdates;
    QTest::newRow("can one character") << 6 << QByteArray("1") << R << kNoUpdates;
    QTest::newRow("can prefix only: standard missing") << 6 << QByteArray("14") << S << kNoUpdates;
    QTest::newRow("can standard not a digit")
        << 6 << QByteArray("14x800000000FFFFFFFF00") << S << kNoUpdates;
    QTest::newRow("can standard beyond list")
        << 6 << QByteArray("142800000000FFFFFFFF00") << S << kNoUpdates;
    // A non-digit baud character is read as 0 and parsing goes on, unlike a bad standard digit.
    QTest::newRow("can baud non-digit reads 0")
        << 6 << QByteArray("141X00000000FFFFFFFF00") << A
        << (QStringList{"CanSpecification=1", "CanBaudRate=0"} + canPanel("00", "FF") +
            QStringList{"ErrorResponse=0", "TimestampResponse=0"});
    // With only "1418", the acceptance fields are emitted with empty text, and the missing error
    // digit then stops the parse.
    QTest::newRow("can short: fields empty, error response stops")
        << 6 << QByteArray("1418") << S
        << (QStringList{"CanSpecification=1", "CanBaudRate=8"} + canPanel("", ""));
    // The error digit 2 is outside the allowed values, so the parse stops without emitting
    // ErrorResponse, after the earlier fields were already emitted.
    QTest::newRow("can error response beyond list")
        << 6 << QByteArray("141800000000FFFFFFFF20") << S
        << (QStringList{"CanSpecification=1", "CanBaudRate=8"} + canPanel("00", "FF"));
    // A space as timestamp digit stops the parse after ErrorResponse=1 was emitted.
    QTest::newRow("can timestamp not a digit")
        << 6 << QByteArray("141800000000FFFFFFFF1 ") << S
        << (QStringList{"CanSpecification=1", "CanBaudRate=8"} + canPanel("00", "FF") +
            QStringList{"ErrorResponse=1"});

    // The firmware text is reported unchanged, trailing bytes included, followed by a derived
    // FirmwareCode. It needs a lower-case leading 'v'.
    QTest::newRow("firmware") << 7 << QByteArray("v1.0.5[x]") << A
                              << QStringList{"Firmware=\"v1.0.5[x]\"", "FirmwareCode=10005"};
    QTest::newRow("firmware shown unchanged")
        << 7 << QByteArray("v2.13.4[build 7]\r\n") << A
        << QStringList{"Firmware=\"v2.13.4[build 7]\r\n\"", "FirmwareCode=30304"};
    QTest::newRow("firmware capital V") << 7 << QByteArray("V1.0.5") << R << kNoUpdates;
    QTest::newRow("firmware empty") << 7 << QByteArray("") << R << kNoUpdates;
    // When the derived code is too large, the text update is still emitted but FirmwareCode is
    // not, and the outcome is Stopped.
    QTest::newRow("firmware code too large")
        << 7 << QByteArray("v99999.0.0[x]") << S << QStringList{"Firmware=\"v99999.0.0[x]\""};

    // After the '!' mark, any non-zero digit gives Mode=1. '0', a non-digit or a missing character
    // gives Mode=0. A reply without the mark is Rejected.
    QTest::newRow("mode operation") << 8 << QByteArray("!1") << A << QStringList{"Mode=1"};
    QTest::newRow("mode any nonzero digit") << 8 << QByteArray("!7") << A << QStringList{"Mode=1"};
    QTest::newRow("mode configuration") << 8 << QByteArray("!0") << A << QStringList{"Mode=0"};
    QTest::newRow("mode non-digit") << 8 << QByteArray("!x") << A << QStringList{"Mode=0"};
    QTest::newRow("mode digit missing") << 8 << QByteArray("!") << A << QStringList{"Mode=0"};
    QTest::newRow("mode without mark") << 8 << QByteArray("1") << R << kNoUpdates;

    // A serial record must start with "06". The whole reply is stored untrimmed, trailing text
    // included, while a leading space or another count rejects it.
    QTest::newRow("com1 record") << 9 << QByteArray("06107100") << A
                                 << QStringList{"SerialRecord[0]=\"06107100\""};
    QTest::newRow("com2 record leading space") << 10 << QByteArray(" 0620B101") << R << kNoUpdates;
    QTest::newRow("com2 record keeps trailing text")
        << 10 << QByteArray("0620B101 \r") << A << QStringList{"SerialRecord[1]=\"0620B101 \r\""};
    QTest::newRow("com1 record wrong count") << 9 << QByteArray("05107100") << R << kNoUpdates;

    // An acknowledgement needs upper-case "OK" at the start. Whatever follows, such as "AY", a
    // second "OK" or CR LF, is ignored.
    QTest::newRow("ack OK") << 11 << QByteArray("OK") << A << kNoUpdates;
    QTest::newRow("ack OKAY") << 11 << QByteArray("OKAY") << A << kNoUpdates;
    QTest::newRow("ack two in one arrival") << 11 << QByteArray("OKOK") << A << kNoUpdates;
    QTest::newRow("ack lower case") << 11 << QByteArray("ok") << R << kNoUpdates;
    QTest::newRow("ack ERR") << 11 << QByteArray("ERR") << R << kNoUpdates;
    QTest::newRow("ack half") << 11 << QByteArray("O") << R << kNoUpdates;
    QTest::newRow("address ack OK") << 12 << QByteArray("OK\r\n") << A << kNoUpdates;
    QTest::newRow("address ack NG") << 12 << QByteArray("NG") << R << kNoUpdates;

    // The count "06" is followed by two characters that are skipped, then two hex pairs. When the
    // second pair is missing, BitTiming[1] is emitted empty rather than failing.
    QTest::newRow("bit timing") << 13 << QByteArray("06xx031C") << A
                                << QStringList{"BitTiming[0]=\"03\"", "BitTiming[1]=\"1C\""};
    QTest::newRow("bit timing short") << 13 << QByteArray("06xx03") << A
                                      << QStringList{"BitTiming[0]=\"03\"", "BitTiming[1]=\"\""};
    QTest::newRow("bit timing wrong count") << 13 << QByteArray("04031C") << R << kNoUpdates;

    // A Web ID is a two-character hex count followed by exactly that many characters. A count
    // larger than the rest, or text left over after the count ("03abc03xyz"), is Rejected.
    QTest::newRow("web id") << 14 << QByteArray("03abc") << A << QStringList{"WebId=\"abc\""};
    QTest::newRow("web id count too large") << 14 << QByteArray("04abc") << R << kNoUpdates;
    QTest::newRow("web id empty") << 14 << QByteArray("00") << A << QStringList{"WebId=\"\""};
    QTest::newRow("web id two replies") << 14 << QByteArray("03abc03xyz") << R << kNoUpdates;
    QTest::newRow("web id nothing") << 14 << QByteArray("") << R << kNoUpdates;
    // "0A" is hex for 10, so the ten digits after it form the ID.
    QTest::newRow("web id count hex")
        << 14 << QByteArray("0A0123456789") << A << QStringList{"WebId=\"0123456789\""};
    // The count field is still two characters wide: "1x" reads as count 1, since 'x' ends the
    // number, and the one following character "y" is the ID. With "zz" the count is 0 and the ID
    // is empty.
    QTest::newRow("web id count stops at non-hex")
        << 14 << QByteArray("1xy") << A << QStringList{"WebId=\"y\""};
    QTest::newRow("web id no count digit")
        << 14 << QByteArray("zz") << A << QStringList{"WebId=\"\""};
    // The password keeps its spaces. "1E" is hex 30, matching the 30 characters of the next row.
    QTest::newRow("web password untrimmed")
        << 15 << QByteArray("04 pw ") << A << QStringList{"WebPassword=\" pw \""};
    QTest::newRow("web password 30 characters")
        << 15 << QByteArray("1E" + QByteArray(30, 'p')) << A
        << QStringList{"WebPassword=\"" + QString(30, QLatin1Char('p')) + "\""};

    // After "03" come three digits: enabled, protocol and role. Going by the rows, enabled accepts
    // 0 to 2, and protocol and role accept 0 or 1.
    QTest::newRow("pair off, UDP, client")
        << 16 << QByteArray("03011") << A
        << QStringList{"PairEnabled=0", "PairProtocol=1", "PairRole=1"};
    QTest::newRow("pair on, TCP, server")
        << 16 << QByteArray("03100") << A
        << QStringList{"PairEnabled=1", "PairProtocol=0", "PairRole=0"};
    QTest::newRow("pair undecided") << 16 << QByteArray("03201") << A
                                    << QStringList{"PairEnabled=2", "PairProtocol=0", "PairRole=1"};
    // Missing digits are read as 0 and the reply is still Accepted.
    QTest::newRow("pair digits missing read 0")
        << 16 << QByteArray("03") << A
        << QStringList{"PairEnabled=0", "PairProtocol=0", "PairRole=0"};
    // Unlike the CAN error digit, an out-of-range pair digit is itself emitted before the parse
    // stops, so later digits produce nothing.
    QTest::newRow("pair enabled beyond 2")
        << 16 << QByteArray("03311") << S << QStringList{"PairEnabled=3"};
    QTest::newRow("pair protocol beyond group")
        << 16 << QByteArray("03121") << S << QStringList{"PairEnabled=1", "PairProtocol=2"};
    QTest::newRow("pair role beyond group")
        << 16 << QByteArray("03019") << S
        << QStringList{"PairEnabled=0", "PairProtocol=1", "PairRole=9"};
    QTest::newRow("pair wrong count") << 16 << QByteArray("04011") << R << kNoUpdates;

    // The remote address is kept untrimmed, leading space and CR included, unlike the gateway
    // address.
    QTest::newRow("pair remote ip untrimmed") << 17 << QByteArray(" 192.168.255.2\r") << A
                                              << QStringList{"PairRemoteIp=\" 192.168.255.2\r\""};
    QTest::newRow("pair remote ip empty")
        << 17 << QByteArray("") << A << QStringList{"PairRemoteIp=\"\""};
}

// The reply goes in as a string_view with explicit size, so empty replies and embedded bytes reach
// the parser unchanged. The updates are compared before the outcome, so a mismatch prints both
// line lists.
void TestConfigReplies::parse()
{
    QFETCH(int, code);
    QFETCH(QByteArray, reply);
    QFETCH(ReplyOutcome, outcome);
    QFETCH(QStringList, updates);

    const ReplyResult result =
        parseConfigReply(code, std::string_view(reply.constData(), std::size_t(reply.size())));
    QCOMPARE(describe(result.updates), updates);
    QCOMPARE(int(result.outcome), int(outcome));
}

// length is the total reply length the parser still wants before parsing; -1 stands for
// std::nullopt, meaning the text is parsed as it is. Fixed forms give their full length (MAC 17,
// CAN 22). Open forms ask for just one more character, so "192.168" (7) wants 8.
void TestConfigReplies::incompleteLength_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("length"); // -1: handled as it stands

    QTest::newRow("idle") << 0 << QByteArray("1") << -1;
    // Codes without a reply form (0, 18) never wait.
    QTest::newRow("code 18") << 18 << QByteArray("O") << -1;
    // A MAC address has its length; a version, an address or a COM status is cut while its form
    // is not whole.
    QTest::newRow("com1 status: baud rate alone") << 4 << QByteArray("9600") << 5;
    // "115200,8," is nine characters, so ten are asked for: one more after the comma.
    QTest::newRow("com2 status: cut after a comma") << 5 << QByteArray("115200,8,") << 10;
    QTest::newRow("com1 status: whole") << 4 << QByteArray("9600,8,N,1") << -1;
    QTest::newRow("com1 status: another form") << 4 << QByteArray("9600 8N1") << -1;
    // An endless run of letters is not waited for: the link would hold it as long as it came.
    QTest::newRow("com1 status: long, no comma") << 4 << QByteArray(300, 'A') << -1;
    QTest::newRow("com2 status: long second part")
        << 5 << QByteArray("9600," + QByteArray(40, '8')) << -1;
    QTest::newRow("gateway: two parts") << 1 << QByteArray("192.168") << 8;
    QTest::newRow("mask: one digit") << 2 << QByteArray("2") << 2;
    QTest::newRow("mac: two pairs") << 3 << QByteArray("00-0E") << 17;
    QTest::newRow("firmware: two numbers") << 7 << QByteArray("v1.1") << 5;
    QTest::newRow("pair remote ip: one part and its dot") << 17 << QByteArray("192.") << 5;

    // Any prefix still consistent with "14" asks for the full 22 characters; a wrong first or
    // second character gives -1 at once.
    QTest::newRow("can: one character") << 6 << QByteArray("1") << 22;
    QTest::newRow("can: half") << 6 << QByteArray("14180000000") << 22;
    QTest::newRow("can: one short") << 6 << QByteArray("141800000000FFFFFFFF0") << 22;
    QTest::newRow("can: complete") << 6 << QByteArray("141800000000FFFFFFFF00") << -1;
    QTest::newRow("can: longer") << 6 << QByteArray("141800000000FFFFFFFF00x") << -1;
    QTest::newRow("can: wrong first") << 6 << QByteArray("2") << -1;
    QTest::newRow("can: wrong second") << 6 << QByteArray("15180000") << -1;
    // Mode waits for 2 characters, acknowledgements for 2, serial records and bit timing for 8,
    // and the pair link for 5. A wrong count or a wrong first character stops the waiting.
    QTest::newRow("mode: mark") << 8 << QByteArray("!") << 2;
    QTest::newRow("mode: complete") << 8 << QByteArray("!1") << -1;
    QTest::newRow("mode: no mark") << 8 << QByteArray("1") << -1;
    QTest::newRow("com1 record: half") << 9 << QByteArray("0610") << 8;
    QTest::newRow("com2 record: one character") << 10 << QByteArray("0") << 8;
    QTest::newRow("com2 record: complete") << 10 << QByteArray("0620B100") << -1;
    QTest::newRow("com2 record: wrong count") << 10 << QByteArray("0520") << -1;
    QTest::newRow("ack: O") << 11 << QByteArray("O") << 2;
    QTest::newRow("ack: OK") << 11 << QByteArray("OK") << -1;
    QTest::newRow("ack: N") << 11 << QByteArray("N") << -1;
    QTest::newRow("ack: lower case o") << 11 << QByteArray("o") << -1;
    QTest::newRow("address ack: O") << 12 << QByteArray("O") << 2;
    QTest::newRow("bit timing: half") << 13 << QByteArray("0600") << 8;
    QTest::newRow("bit timing: wrong count") << 13 << QByteArray("04") << -1;
    QTest::newRow("pair link: half") << 16 << QByteArray("03") << 5;
    QTest::newRow("pair link: complete") << 16 << QByteArray("03011") << -1;
    QTest::newRow("pair link: one character") << 16 << QByteArray("0") << 5;
    QTest::newRow("pair link: wrong count") << 16 << QByteArray("04") << -1;

    // The count is in the first two characters; until then any text can still become a reply.
    QTest::newRow("web id: one digit") << 14 << QByteArray("0") << 2;
    QTest::newRow("web id: one non-digit") << 14 << QByteArray("z") << 2;
    // The length is 2 count characters plus the count: "05" wants 7, "0A" wants 12, "1x" wants 3,
    // and "1E" wants 32 for the password.
    QTest::newRow("web id: count only") << 14 << QByteArray("05") << 7;
    QTest::newRow("web id: part") << 14 << QByteArray("05adm") << 7;
    QTest::newRow("web id: complete") << 14 << QByteArray("05admin") << -1;
    QTest::newRow("web id: too long") << 14 << QByteArray("03abc03xyz") << -1;
    QTest::newRow("web id: empty id") << 14 << QByteArray("00") << -1;
    QTest::newRow("web id: hex count") << 14 << QByteArray("0A01234") << 12;
    QTest::newRow("web id: count stops at non-hex") << 14 << QByteArray("1x") << 3;
    QTest::newRow("web password: part") << 15 << QByteArray("1Eppp") << 32;

    QTest::newRow("mac: one character") << 3 << QByteArray("0") << 17;
    QTest::newRow("mac: complete") << 3 << QByteArray("00-0E-C6-12-34-56") << -1;
    // A colon-separated MAC is not the gateway's form, so it is not waited for.
    QTest::newRow("mac: not the gateway's form") << 3 << QByteArray("00:0E") << -1;
    // Firmware keeps asking for one more character while the version or its bracket is open:
    // "v1.1." wants 6 and "v1.1.1[si" wants 10.
    QTest::newRow("firmware: cut after a dot") << 7 << QByteArray("v1.1.") << 6;
    QTest::newRow("firmware: bracket open") << 7 << QByteArray("v1.1.1[si") << 10;
    QTest::newRow("firmware: whole") << 7 << QByteArray("v1.1.1[sim]") << -1;
    QTest::newRow("firmware: whole without bracket") << 7 << QByteArray("v1.1.1") << -1;
    QTest::newRow("firmware: not a version") << 7 << QByteArray("vx") << -1;
    QTest::newRow("gateway: three parts") << 1 << QByteArray("192.168.255") << 12;
    QTest::newRow("gateway: four parts") << 1 << QByteArray("192.168.255.2") << -1;
    QTest::newRow("mask: not an address") << 2 << QByteArray("255.x") << -1;
}

// Maps std::nullopt to -1 so the result compares with the integer column.
void TestConfigReplies::incompleteLength()
{
    QFETCH(int, code);
    QFETCH(QByteArray, text);
    QFETCH(int, length);

    const std::optional<std::size_t> wanted =
        incompleteReplyLength(code, std::string_view(text.constData(), std::size_t(text.size())));
    QCOMPARE(wanted ? int(*wanted) : -1, length);
}

// Runs the tests without creating an application object, since the parser tests need none.
QTEST_APPLESS_MAIN(TestConfigReplies)
#include "tst_config_replies.moc"
