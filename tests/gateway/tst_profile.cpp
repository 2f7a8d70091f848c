// SPDX-License-Identifier: MIT
// Profiles: every error names its key and what is allowed, a status read becomes a profile, the
// file round-trips, and differences name exactly the keys that differ.
#include "gateway/profile.h"
#include "protocol/config_replies.h"

#include <QtTest>

using talvex::gateway::GatewayStatus;
using talvex::gateway::parseProfile;
using talvex::gateway::Profile;
using talvex::gateway::profileDifferences;
using talvex::gateway::profileJson;
using talvex::gateway::profileOfStatus;

namespace {

// A profile that sets every key of every section; statusBecomesProfile expects the replies in
// kReplies to produce exactly this profile.
const QByteArray kFullProfile = R"({
  "can":  { "specification": "2.0B", "baud_rate": "User Defined", "bit_timing": "031C",
            "acceptance_code": "12345678", "acceptance_mask": "000000FF",
            "error_response": true, "timestamp_response": false },
  "com1": { "baud_rate": 9600,   "data_bits": 8, "parity": "None", "stop_bits": 1 },
  "com2": { "baud_rate": 115200, "data_bits": 8, "parity": "Even", "stop_bits": 1 },
  "web":  { "id": "admin", "password": "secret" },
  "pair": { "enabled": true, "protocol": "TCP", "role": "Client", "remote_ip": "192.168.255.2" },
  "network": { "gateway": "192.168.255.254", "mask": "255.255.255.0" }
})";

// A status as a gateway's replies fill it (the replies' own texts, through the reply parser).
GatewayStatus statusFromReplies(const QList<std::pair<int, QByteArray>> &replies)
{
    // Updates are applied in the order of the list, so a later reply that touches the same field
    // would overwrite an earlier one.
    GatewayStatus status;
    for (const auto &[code, text] : replies) {
        // The reply code chooses the parser, so each text is read as the reply it is paired with.
        const auto result = talvex::protocol::parseConfigReply(
            code, std::string_view(text.constData(), text.size()));
        for (const auto &update : result.updates)
            status.apply(update);
    }
    return status;
}

// One reply text for each code; together they fill every field that kFullProfile names.
const QList<std::pair<int, QByteArray>> kReplies = {
    {talvex::protocol::kReplyGateway, "192.168.255.254"},
    {talvex::protocol::kReplyMask, "255.255.255.0"},
    {talvex::protocol::kReplyMac, "00-0E-C6-12-34-56"},
    {talvex::protocol::kReplyCom1Status, "9600,8,N,1"},
    {talvex::protocol::kReplyCom2Status, "115200,8,E,1"},
    {talvex::protocol::kReplyCanParameters, "141912345678000000FF10"},
    {talvex::protocol::kReplyFirmware, "v1.1.1[sim]"},
    {talvex::protocol::kReplyMode, "!0"},
    {talvex::protocol::kReplyCom1Record, "06107100"},
    {talvex::protocol::kReplyCom2Record, "0620B101"},
    {talvex::protocol::kReplyBitTiming, "0600031C"},
    {talvex::protocol::kReplyWebId, "05admin"},
    {talvex::protocol::kReplyWebPassword, "06secret"},
    {talvex::protocol::kReplyPairLink, "03101"},
    {talvex::protocol::kReplyPairRemoteIp, "192.168.255.2"},
};

} // namespace

// Covers profile parsing errors, accepted input, conversion from a status, the written form,
// differences and leaving out secrets.
class TestProfile : public QObject {
    Q_OBJECT
private slots:
    void errorsNameKeyAndAllowedValues_data();
    void errorsNameKeyAndAllowedValues();
    void acceptedValues_data();
    void acceptedValues();
    void statusBecomesProfile();
    void fileRoundTrips();
    void differencesNameTheKeys();
    void secretsLeftOut();
};

// Each row holds the input, the key the error must name (empty for errors about the whole
// document), and a piece of text the error message must contain.
void TestProfile::errorsNameKeyAndAllowedValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("errorPart");
    QTest::newRow("not JSON") << QByteArray("{ \"can\": ") << ""
                              << "not valid JSON";
    QTest::newRow("not an object") << QByteArray("[1]") << ""
                                   << "one JSON object";
    QTest::newRow("unknown section") << QByteArray(R"({"cans": {}})") << "cans"
                                     << "sections are can, com1, com2, web, pair, network";
    QTest::newRow("section not an object") << QByteArray(R"({"web": "admin"})") << "web"
                                           << "must be an object";
    QTest::newRow("unknown key") << QByteArray(R"({"can": {"baud": "500K"}})") << "can.baud"
                                 << "unknown key";
    // This row checks the complete message, with the quoted key, the given value and the full list
    // of allowed values.
    QTest::newRow("baud rate not in the list")
        << QByteArray(R"({"can": {"baud_rate": "501K"}})") << "can.baud_rate"
        << "\"can.baud_rate\" is 501K; allowed: one of 10K, 20K, 50K, 100K, 125K, 250K, 500K, "
           "800K, 1000K, User Defined";
    QTest::newRow("specification")
        << QByteArray(R"({"can": {"specification": "2.0C"}})") << "can.specification"
        << "one of 2.0A, 2.0B";
    QTest::newRow("serial baud as text")
        << QByteArray(R"({"com1": {"baud_rate": "9600"}})") << "com1.baud_rate"
        << "one of 110, 150, 300";
    QTest::newRow("serial baud unknown")
        << QByteArray(R"({"com2": {"baud_rate": 250000}})") << "com2.baud_rate"
        << "is 250000";
    QTest::newRow("data bits") << QByteArray(R"({"com1": {"data_bits": 9}})") << "com1.data_bits"
                               << "one of 7, 8";
    QTest::newRow("parity") << QByteArray(R"({"com1": {"parity": "none"}})") << "com1.parity"
                            << "one of None, Even, Odd";
    QTest::newRow("stop bits") << QByteArray(R"({"com1": {"stop_bits": 2}})") << "com1.stop_bits"
                               << "one of 1";
    QTest::newRow("bool as text") << QByteArray(R"({"can": {"error_response": "yes"}})")
                                  << "can.error_response"
                                  << "true or false";
    QTest::newRow("acceptance code short")
        << QByteArray(R"({"can": {"acceptance_code": "1234"}})") << "can.acceptance_code"
        << "8 hexadecimal digits";
    QTest::newRow("acceptance mask not hex")
        << QByteArray(R"({"can": {"acceptance_mask": "0000GGFF"}})") << "can.acceptance_mask"
        << "8 hexadecimal digits";
    // A bit timing is accepted only together with a User Defined baud rate, whether another rate
    // is named or no rate is given at all.
    QTest::newRow("bit timing without user defined")
        << QByteArray(R"({"can": {"baud_rate": "500K", "bit_timing": "031C"}})") << "can.bit_timing"
        << "belongs only with";
    QTest::newRow("bit timing alone")
        << QByteArray(R"({"can": {"bit_timing": "031C"}})") << "can.bit_timing"
        << "belongs only with";
    QTest::newRow("pair protocol")
        << QByteArray(R"({"pair": {"protocol": "SCTP"}})") << "pair.protocol"
        << "one of TCP, UDP";
    QTest::newRow("pair role") << QByteArray(R"({"pair": {"role": "client"}})") << "pair.role"
                               << "one of Server, Client";
    QTest::newRow("remote ip") << QByteArray(R"({"pair": {"remote_ip": "192.168.1.256"}})")
                               << "pair.remote_ip"
                               << "a dotted address";
    // Forms the C library reads as another address.
    QTest::newRow("remote ip with a leading zero")
        << QByteArray(R"({"pair": {"remote_ip": "127.0.42.01"}})") << "pair.remote_ip"
        << "a dotted address";
    QTest::newRow("gateway in short form")
        << QByteArray(R"({"network": {"gateway": "127.1"}})") << "network.gateway"
        << "a dotted address";
    QTest::newRow("mask as one number")
        << QByteArray(R"({"network": {"mask": "0xffffff00"}})") << "network.mask"
        << "a dotted address";
    QTest::newRow("gateway not an address")
        << QByteArray(R"({"network": {"gateway": "gw"}})") << "network.gateway"
        << "a dotted address";
    QTest::newRow("web id too long")
        << QByteArray(R"({"web": {"id": "0123456789012345678901234567890"}})") << "web.id"
        << "1 to 30 Latin-1 characters";
    QTest::newRow("web password empty")
        << QByteArray(R"({"web": {"password": ""}})") << "web.password"
        << "1 to 30";
    // Duplicate keys have to be found in the raw text, because a parsed JSON object keeps only one
    // value per key.
    QTest::newRow("duplicate key: the earlier value would be lost")
        << QByteArray(R"({"can": {"baud_rate": "500K", "baud_rate": "250K"}})") << "can.baud_rate"
        << "given twice";
    // The whitespace around the colons and the second section check that duplicates are found in
    // any section and with any spacing.
    QTest::newRow("duplicate key spaced and in the second section")
        << QByteArray("{\"can\": {\"baud_rate\": \"500K\"},\n \"com1\" : {\"parity\":\"Odd\",\n"
                      "  \"data_bits\": 8, \"parity\" :\"Even\"}}")
        << "com1.parity"
        << "given twice";
    QTest::newRow("duplicate section")
        << QByteArray(R"({"web": {"id": "a"}, "web": {"id": "b"}})") << "web"
        << "given twice";
    // The escape is U+20AC, a code point above 0xFF, so it cannot be written in Latin-1.
    QTest::newRow("web id beyond Latin-1") << QByteArray(R"({"web": {"id": "\u20ac"}})") << "web.id"
                                           << "Latin-1";
}

void TestProfile::errorsNameKeyAndAllowedValues()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, key);
    QFETCH(QString, errorPart);
    const auto parsed = parseProfile(json);
    QVERIFY(!parsed.profile);
    QCOMPARE(parsed.key, key);
    // The message is printed on failure so that a wrong wording shows at once.
    QVERIFY2(parsed.error.contains(errorPart), qPrintable(parsed.error));
}

void TestProfile::acceptedValues_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QByteArray>("written");
    // Written with four-space indentation and a final newline; an empty profile writes just the
    // braces.
    QTest::newRow("empty file names nothing") << QByteArray("{}") << QByteArray("{\n}\n");
    // Hex digits given in lower case are written back in upper case.
    QTest::newRow("lower-case hex kept as the gateway shows it")
        << QByteArray(R"({"can":{"acceptance_mask":"000000ff"}})")
        << QByteArray("{\n    \"can\": {\n        \"acceptance_mask\": \"000000FF\"\n    }\n}\n");
    QTest::newRow("one serial key")
        << QByteArray(R"({"com2":{"parity":"Odd"}})")
        << QByteArray("{\n    \"com2\": {\n        \"parity\": \"Odd\"\n    }\n}\n");
}

void TestProfile::acceptedValues()
{
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, written);
    const auto parsed = parseProfile(json);
    QVERIFY2(parsed.profile, qPrintable(parsed.error));
    QCOMPARE(profileJson(*parsed.profile), written);
}

void TestProfile::statusBecomesProfile()
{
    const GatewayStatus status = statusFromReplies(kReplies);
    QCOMPARE(status.mac, QStringLiteral("00-0E-C6-12-34-56"));
    // The mode reply text "!0" gives mode 0.
    QCOMPARE(status.mode, 0);
    QCOMPARE(status.firmware, QStringLiteral("v1.1.1[sim]"));
    QCOMPARE(status.comStatus[1], QStringLiteral("115200,8,E,1"));

    const Profile profile = profileOfStatus(status);
    const auto expected = parseProfile(kFullProfile);
    QVERIFY2(expected.profile, qPrintable(expected.error));
    // Compared both as written text and with operator==, so a field that one form leaves out is
    // still caught.
    QCOMPARE(profileJson(profile), profileJson(*expected.profile));
    QVERIFY(profile == *expected.profile);
}

void TestProfile::fileRoundTrips()
{
    // Parse, write, parse and write again: the second write must match the first and the two
    // profiles must be equal.
    const auto first = parseProfile(kFullProfile);
    QVERIFY(first.profile);
    const QByteArray written = profileJson(*first.profile);
    const auto second = parseProfile(written);
    QVERIFY(second.profile);
    QCOMPARE(profileJson(*second.profile), written);
    QVERIFY(*second.profile == *first.profile);
}

void TestProfile::differencesNameTheKeys()
{
    const Profile actual = profileOfStatus(statusFromReplies(kReplies));
    // Unchanged values, such as the com2 parity, the web id and the empty network section, must
    // not be listed.
    const auto wanted = parseProfile(R"({"can": {"baud_rate": "User Defined", "bit_timing": "0014"},
        "com2": {"baud_rate": 9600, "parity": "Even"}, "web": {"id": "admin", "password": "n3w"},
        "pair": {"enabled": false}, "network": {}})");
    QVERIFY2(wanted.profile, qPrintable(wanted.error));
    const auto differences = profileDifferences(*wanted.profile, actual);
    QStringList described;
    for (const auto &d : differences)
        described << QStringLiteral("%1.%2: %3 -> %4").arg(d.section, d.key, d.actual, d.wanted);
    QCOMPARE(described,
             (QStringList{"can.bit_timing: 031C -> 0014", "com2.baud_rate: 115200 -> 9600",
                          "web.password: (hidden) -> (hidden)", "pair.enabled: true -> false"}));
    QVERIFY(profileDifferences(actual, actual).isEmpty());
    // An empty wanted profile asks for nothing, so it never differs.
    QVERIFY(profileDifferences(Profile{}, actual).isEmpty());

    // What the gateway did not report differs from every wanted value.
    const auto missing = profileDifferences(actual, Profile{});
    // A wanted key with no reported value shows its actual value as "(none)".
    QCOMPARE(missing.first().actual, QStringLiteral("(none)"));
}

void TestProfile::secretsLeftOut()
{
    const GatewayStatus status = statusFromReplies(kReplies);
    // The second argument chooses whether the password is included; without it the key is left out
    // completely while the web id stays.
    const QByteArray withSecrets = profileJson(profileOfStatus(status, true));
    const QByteArray without = profileJson(profileOfStatus(status, false));
    QVERIFY(withSecrets.contains("\"password\": \"secret\""));
    QVERIFY(!without.contains("password"));
    QVERIFY(without.contains("\"id\": \"admin\""));
}

QTEST_MAIN(TestProfile)
#include "tst_profile.moc"
