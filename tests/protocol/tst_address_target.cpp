// SPDX-License-Identifier: MIT
// Checks dotted quads, host names, scan targets and the duplicate-key finder.
#include "protocol/address_target.h"
#include "protocol/json_keys.h"

#include <QTest>

using namespace talvex::protocol;

// Runs data-driven Qt tests of the address and JSON helpers: each _data slot builds a table of
// inputs and expected results, and its partner slot fetches one row at a time and compares. hosts
// checks isAcceptedHost. target checks one parseTarget result by its formatted first and last
// address, or by words in its error. targetList checks parseTargets for count, order, uniqueness
// and both ends. duplicateKeys checks the path that firstDuplicateKey reports. The slots share no
// state.
class TestAddressTarget : public QObject {
    Q_OBJECT

private slots:
    void hosts_data();
    void hosts();
    void target_data();
    void target();
    void targetList_data();
    void targetList();
    void duplicateKeys_data();
    void duplicateKeys();
};

void TestAddressTarget::hosts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("dotted quad") << "127.0.0.1" << true;
    QTest::newRow("all zero and all 255") << "255.255.255.255" << true;
    QTest::newRow("zero part") << "10.0.0.0" << true;
    QTest::newRow("host name") << "gateway-7.example.net" << true;
    QTest::newRow("single label") << "localhost" << true;
    QTest::newRow("fully qualified") << "gw.example." << true;
    // A name whose last label is all digits must be refused, even when other labels hold letters.
    QTest::newRow("digits in a label") << "1gw.2" << false;
    // The inet_aton short forms (127.1, a single number, three parts, hex, octal with a leading
    // zero) must all be refused; only four decimal parts from 0 to 255 pass.
    QTest::newRow("short form 127.1") << "127.1" << false;
    QTest::newRow("one number") << "500" << false;
    QTest::newRow("three parts") << "10.1.2" << false;
    QTest::newRow("hex number") << "0x7f000001" << false;
    QTest::newRow("hex last part") << "127.0.0.0x1" << false;
    QTest::newRow("octal part") << "010.0.0.1" << false;
    QTest::newRow("part above 255") << "10.0.0.256" << false;
    QTest::newRow("five parts") << "1.2.3.4.5" << false;
    QTest::newRow("empty part") << "10..0.1" << false;
    // A trailing dot is accepted on a name ("gw.example.") but not on a dotted quad.
    QTest::newRow("trailing dot on a quad") << "10.0.0.1." << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("space") << "gw example" << false;
    QTest::newRow("label ends in dash") << "gw-.example" << false;
    // IPv6 and signed numbers are outside the accepted forms.
    QTest::newRow("IPv6") << "::1" << false;
    QTest::newRow("sign") << "+1.2.3.4" << false;
}

void TestAddressTarget::hosts()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(isAcceptedHost(text.toStdString()), accepted);
}

void TestAddressTarget::target_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("first"); // empty: an error that contains errorPart
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("errorPart");
    // A single address gives a range whose first and last are the same.
    QTest::newRow("address") << "10.0.0.5"
                             << "10.0.0.5"
                             << "10.0.0.5"
                             << "";
    QTest::newRow("range") << "10.0.0.5-10.0.0.40"
                           << "10.0.0.5"
                           << "10.0.0.40"
                           << "";
    // Ranges run over the whole 32-bit number, so the third part can carry over: from .0.250 to
    // .1.3.
    QTest::newRow("range over a byte") << "10.0.0.250-10.0.1.3"
                                       << "10.0.0.250"
                                       << "10.0.1.3"
                                       << "";
    QTest::newRow("short range") << "10.0.0.5-40"
                                 << "10.0.0.5"
                                 << "10.0.0.40"
                                 << "";
    QTest::newRow("range of one") << "10.0.0.5-5"
                                  << "10.0.0.5"
                                  << "10.0.0.5"
                                  << "";
    QTest::newRow("/24 without network and broadcast") << "10.0.0.0/24"
                                                       << "10.0.0.1"
                                                       << "10.0.0.254"
                                                       << "";
    QTest::newRow("host bits ignored") << "10.0.0.77/24"
                                       << "10.0.0.1"
                                       << "10.0.0.254"
                                       << "";
    QTest::newRow("/30") << "10.0.0.4/30"
                         << "10.0.0.5"
                         << "10.0.0.6"
                         << "";
    QTest::newRow("/31 both") << "10.0.0.4/31"
                              << "10.0.0.4"
                              << "10.0.0.5"
                              << "";
    QTest::newRow("/32") << "10.0.0.4/32"
                         << "10.0.0.4"
                         << "10.0.0.4"
                         << "";
    QTest::newRow("/16") << "172.16.9.9/16"
                         << "172.16.0.1"
                         << "172.16.255.254"
                         << "";
    // /0 spans the whole space and still drops the first and last address.
    QTest::newRow("/0") << "1.2.3.4/0"
                        << "0.0.0.1"
                        << "255.255.255.254"
                        << "";
    // In every error row the message must contain both the given words and the whole input text,
    // as target checks.
    QTest::newRow("backwards") << "10.0.0.40-10.0.0.5"
                               << ""
                               << ""
                               << "ends before it starts";
    QTest::newRow("backwards short") << "10.0.0.40-5"
                                     << ""
                                     << ""
                                     << "ends before it starts";
    // 256 as a short end fails as a bad last part, not as a backwards range.
    QTest::newRow("short end above 255") << "10.0.0.5-256"
                                         << ""
                                         << ""
                                         << "last part";
    QTest::newRow("prefix 33") << "10.0.0.0/33"
                               << ""
                               << ""
                               << "prefix length";
    QTest::newRow("empty prefix") << "10.0.0.0/"
                                  << ""
                                  << ""
                                  << "prefix length";
    // Short forms and host names are refused in targets too, whether alone or as the base of a
    // prefix.
    QTest::newRow("short form base") << "10.1/8"
                                     << ""
                                     << ""
                                     << "dotted-quad";
    QTest::newRow("short form address") << "127.1"
                                        << ""
                                        << ""
                                        << "dotted-quad";
    QTest::newRow("host name") << "gw.example"
                               << ""
                               << ""
                               << "dotted-quad";
    QTest::newRow("range start short") << "10.1-10.0.0.9"
                                       << ""
                                       << ""
                                       << "before the \"-\"";
    // A second dash is reported against the last part.
    QTest::newRow("two dashes") << "10.0.0.1-2-3"
                                << ""
                                << ""
                                << "last part";
}

void TestAddressTarget::target()
{
    QFETCH(QString, text);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, errorPart);
    const TargetParse parse = parseTarget(text.toStdString());
    // An empty expected first marks an error row: there must be no range, and the error must name
    // the failing piece and repeat the input.
    if (first.isEmpty()) {
        QVERIFY(!parse.range);
        QVERIFY2(QString::fromStdString(parse.error).contains(errorPart), parse.error.c_str());
        QVERIFY2(QString::fromStdString(parse.error).contains(text), parse.error.c_str());
        return;
    }
    // The error text is passed as the failure message, so a parse error shows up in the test
    // output.
    QVERIFY2(parse.range, parse.error.c_str());
    QCOMPARE(QString::fromStdString(formatIpv4(parse.range->first)), first);
    QCOMPARE(QString::fromStdString(formatIpv4(parse.range->last)), last);
}

void TestAddressTarget::targetList_data()
{
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<qulonglong>("count"); // 0: an error
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("sorted and joined")
        << QStringList{"10.0.0.9", "10.0.0.1-3"} << 4ull << "10.0.0.1"
        << "10.0.0.9";
    // The /24 gives .1 to .254 (254 addresses); the range and the single address inside it add
    // none.
    QTest::newRow("overlaps counted once")
        << QStringList{"10.0.0.0/24", "10.0.0.5-10.0.0.9", "10.0.0.254"} << 254ull << "10.0.0.1"
        << "10.0.0.254";
    // 65,536 addresses is the most allowed; one more in a single range, a /15, or a total over two
    // targets is refused.
    QTest::newRow("exactly 65536") << QStringList{"10.0.0.0-10.0.255.255"} << 65536ull << "10.0.0.0"
                                   << "10.0.255.255";
    QTest::newRow("65537 in one range") << QStringList{"10.0.0.0-10.1.0.0"} << 0ull << ""
                                        << "";
    QTest::newRow("/15") << QStringList{"10.0.0.0/15"} << 0ull << ""
                         << "";
    QTest::newRow("65537 over two targets")
        << QStringList{"10.0.0.0-10.0.255.255", "10.9.0.1"} << 0ull << ""
        << "";
    // The whole address space is over the limit and must be refused.
    QTest::newRow("whole space refused quickly") << QStringList{"0.0.0.0/0"} << 0ull << ""
                                                 << "";
    // One bad target fails the whole list and leaves no addresses.
    QTest::newRow("one wrong target") << QStringList{"10.0.0.1", "10.1"} << 0ull << ""
                                      << "";
}

void TestAddressTarget::targetList()
{
    QFETCH(QStringList, targets);
    QFETCH(qulonglong, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    std::vector<std::string> list;
    for (const QString &t : targets)
        list.push_back(t.toStdString());
    const TargetListParse parse = parseTargets(list);
    // Count 0 marks an error row: there must be no addresses and a non-empty error.
    if (count == 0) {
        QVERIFY(parse.addresses.empty());
        QVERIFY(!parse.error.empty());
        return;
    }
    QVERIFY2(parse.error.empty(), parse.error.c_str());
    QCOMPARE(parse.addresses.size(), std::size_t(count));
    // A sorted list with no equal neighbours shows that addresses from overlapping targets were
    // merged.
    QVERIFY(std::is_sorted(parse.addresses.begin(), parse.addresses.end()));
    QVERIFY(std::adjacent_find(parse.addresses.begin(), parse.addresses.end()) ==
            parse.addresses.end());
    QCOMPARE(QString::fromStdString(formatIpv4(parse.addresses.front())), first);
    QCOMPARE(QString::fromStdString(formatIpv4(parse.addresses.back())), last);
}

void TestAddressTarget::duplicateKeys_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("duplicate"); // empty: none
    QTest::newRow("none") << QByteArray(R"({"a": {"b": 1, "c": [1, {"b": 2}]}, "d": "x"})") << "";
    // Only a key repeated inside one object counts; the same key in two different objects does
    // not.
    QTest::newRow("same key in two objects")
        << QByteArray(R"({"a": {"k": 1}, "b": {"k": 1}})") << "";
    QTest::newRow("top level") << QByteArray(R"({"a": 1, "b": 2, "a": 3})") << "a";
    // The result is a path: object keys are joined by dots and array elements are written as
    // [index], as in a[1].y for the second element.
    QTest::newRow("nested") << QByteArray(R"({"a": {"k": true, "k": null}})") << "a.k";
    QTest::newRow("in an array") << QByteArray(R"({"a": [{"x": 1}, {"y": 1, "y": 2}]})")
                                 << "a[1].y";
    // The key is reported as written in the JSON text, escape included: the expected string is a,
    // backslash, quote, b.
    QTest::newRow("escaped quote in a key") << QByteArray(R"({"a\"b": 1, "a\"b": 2})") << "a\\\"b";
    // Text that looks like a key inside a string value is not a key.
    QTest::newRow("key text inside a string value")
        << QByteArray(R"({"a": "\"a\": 1", "b": "a"})") << "";
    // Broken or truncated JSON is still scanned: a key repeated before the text ends is reported,
    // and when there is none the result is empty.
    QTest::newRow("not JSON") << QByteArray(R"({"a": 1, "a")") << "a";
    QTest::newRow("cut short") << QByteArray(R"({"a": {"b": )") << "";
}

void TestAddressTarget::duplicateKeys()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, duplicate);
    const auto found = firstDuplicateKey(json.toStdString());
    // A missing result compares as an empty string, which matches the rows that expect none.
    QCOMPARE(found ? QString::fromStdString(*found) : QString(), duplicate);
}

// No QApplication object is created, because none of these tests needs one.
QTEST_APPLESS_MAIN(TestAddressTarget)
#include "tst_address_target.moc"
