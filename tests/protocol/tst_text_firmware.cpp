// SPDX-License-Identifier: MIT
// Checks the shared text helpers and the positional firmware version code.
#include "protocol/firmware.h"
#include "protocol/text.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace talvex::protocol;

namespace {

// Turns the QByteArray test data into the std::string the protocol helpers take, so each row can
// be written as a Qt literal.
std::string str(const QByteArray &text)
{
    return text.toStdString();
}

} // namespace

class TestTextFirmware : public QObject {
    Q_OBJECT

private slots:
    void firmwareCode_data();
    void firmwareCode();
    void trim_data();
    void trim();
    void leadingNumberRounded_data();
    void leadingNumberRounded();
    void roundingLimits();
    void positions();
    void digits();
    void padding();
};

// The expected codes show a positional sum: "v1.1.0[x]" gives 10100 and "v1.1.1[x]" gives 10101,
// so the third part is added as it stands. Without a '[' after it, that part drops out, and
// "v1.1.1" also gives 10100. A nullopt result stands for overflow of int.
void TestTextFirmware::firmwareCode_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<int>("code");

    QTest::newRow("1.0.5") << QByteArray("v1.0.5[x]") << true << 10005;
    QTest::newRow("1.1.1") << QByteArray("v1.1.1[x]") << true << 10101;
    QTest::newRow("1.1.0") << QByteArray("v1.1.0[x]") << true << 10100;
    QTest::newRow("2.13.4") << QByteArray("v2.13.4[x]") << true << 30304;
    QTest::newRow("no bracket: third part not counted") << QByteArray("v1.1.1") << true << 10100;
    QTest::newRow("two-digit major") << QByteArray("v10.2.3[") << true << 100000203;
    QTest::newRow("multi-digit third part") << QByteArray("v1.0.123[x]") << true << 10123;
    QTest::newRow("position 1 never counted") << QByteArray("9.2.3[x]") << true << 203;
    QTest::newRow("one dot: bracket part spans the rest") << QByteArray("v1.0[x]") << true << 10100;
    QTest::newRow("no dot") << QByteArray("v105") << true << 0;
    QTest::newRow("empty") << QByteArray("") << true << 0;
    QTest::newRow("non-digits count 0") << QByteArray("va.b.c[") << true << 0;
    QTest::newRow("zero digits under huge weights")
        << QByteArray("v" + QByteArray(200, '0') + ".0.0[x]") << true << 0;
    // The third part alone may reach INT_MAX (2147483647). One more fails, and so does a major
    // part of 2, because its 20000 plus INT_MAX no longer fits.
    QTest::newRow("largest third part")
        << QByteArray("v0.0.2147483647[") << true << std::numeric_limits<int>::max();
    QTest::newRow("third part too large") << QByteArray("v0.0.2147483648[") << false << 0;
    QTest::newRow("major digit beyond 32 bits") << QByteArray("v1000.0.0[x]") << false << 0;
    QTest::newRow("huge weight of a nonzero digit")
        << QByteArray("v1" + QByteArray(200, '0') + ".0.0[x]") << false << 0;
    QTest::newRow("sum of parts too large") << QByteArray("v2.0.2147483647[") << false << 0;
}

// The value is compared only when the row expects one, because dereferencing an empty optional is
// undefined.
void TestTextFirmware::firmwareCode()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, fits);
    QFETCH(int, code);

    const auto result = ComputeFirmwareVersionCode(str(reply));
    QCOMPARE(result.has_value(), fits);
    if (fits)
        QCOMPARE(*result, code);
}

// Only the space character is stripped from either end. CR, LF and tab survive, even when they sit
// next to the spaces that are removed.
void TestTextFirmware::trim_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("trimmed");
    QTest::newRow("spaces") << QByteArray("  a b  ") << QByteArray("a b");
    QTest::newRow("CR LF tab stay") << QByteArray(" \r a\t\n ") << QByteArray("\r a\t\n");
    QTest::newRow("only spaces") << QByteArray("   ") << QByteArray("");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
}

void TestTextFirmware::trim()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, trimmed);
    QCOMPARE(QByteArray::fromStdString(trimSpaces(str(text))), trimmed);
}

// leadingNumber skips leading spaces and reads digits with at most one point. It stops at any
// other character, so "5/00" gives 5 and "1.5.9" gives 1.5. Text with no digits in front gives 0.
// roundHalfEven then sends ties to the even neighbour: 12.5 gives 12 and 13.5 gives 14.
void TestTextFirmware::leadingNumberRounded_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("number");
    QTest::addColumn<qint64>("rounded");
    QTest::newRow("5/00") << QByteArray("5/00") << 5.0 << qint64(5);
    QTest::newRow("12.5 ties down to even") << QByteArray("12.5") << 12.5 << qint64(12);
    QTest::newRow("13.5 ties up to even") << QByteArray("13.5") << 13.5 << qint64(14);
    QTest::newRow("12.6") << QByteArray("12.6") << 12.6 << qint64(13);
    QTest::newRow("empty") << QByteArray("") << 0.0 << qint64(0);
    QTest::newRow("default") << QByteArray("5000") << 5000.0 << qint64(5000);
    QTest::newRow("leading spaces") << QByteArray("  250") << 250.0 << qint64(250);
    QTest::newRow("point first") << QByteArray(".5") << 0.5 << qint64(0);
    QTest::newRow("point last") << QByteArray("7.") << 7.0 << qint64(7);
    QTest::newRow("lone point") << QByteArray(".") << 0.0 << qint64(0);
    QTest::newRow("second point ends") << QByteArray("1.5.9") << 1.5 << qint64(2);
    QTest::newRow("no number") << QByteArray("/5") << 0.0 << qint64(0);
}

void TestTextFirmware::leadingNumberRounded()
{
    QFETCH(QByteArray, text);
    QFETCH(double, number);
    QFETCH(qint64, rounded);
    const double value = leadingNumber(str(text));
    QCOMPARE(value, number);
    QCOMPARE(roundHalfEven(value), rounded);
}

// roundHalfEven turns NaN into 0 and clamps values outside the qint64 range to its limits. 400
// nines parse to a double far above 9.2e18 and so round to qint64 max. A 1 at the 401st decimal
// place is below the smallest double and reads as 0.0.
void TestTextFirmware::roundingLimits()
{
    QCOMPARE(roundHalfEven(0.5), qint64(0));
    QCOMPARE(roundHalfEven(-2.5), qint64(-2));
    QCOMPARE(roundHalfEven(std::nan("")), qint64(0));
    QCOMPARE(roundHalfEven(1e300), std::numeric_limits<qint64>::max());
    QCOMPARE(roundHalfEven(-1e300), std::numeric_limits<qint64>::min());
    QCOMPARE(roundHalfEven(leadingNumber(std::string(400, '9'))),
             std::numeric_limits<qint64>::max());
    QCOMPARE(leadingNumber("0." + std::string(400, '0') + "1"), 0.0);
}

// Positions are 1-based. charAt gives '\0' for position 0 or past the end. midText cuts its length
// short at the end of the text and gives an empty view when it starts past it. rightmost gives the
// whole text when it is shorter than asked.
void TestTextFirmware::positions()
{
    QCOMPARE(charAt("ab", 1), 'a');
    QCOMPARE(charAt("ab", 2), 'b');
    QCOMPARE(charAt("ab", 3), '\0');
    QCOMPARE(charAt("ab", 0), '\0');
    QCOMPARE(midText("141800", 3, 2), std::string_view("18"));
    QCOMPARE(midText("14180", 5, 2), std::string_view("0"));
    QCOMPARE(midText("1418", 5, 2), std::string_view());
    QCOMPARE(rightmost("000001ABC", 3), std::string_view("ABC"));
    QCOMPARE(rightmost("5", 3), std::string_view("5"));
}

// Non-digits count as 0. leadingHexValue stops at the first non-hex character and saturates at
// unsigned max instead of wrapping. decimalFieldValue ignores surrounding spaces, rejects empty
// text, letters and a sign, and saturates at INT_MAX.
void TestTextFirmware::digits()
{
    QCOMPARE(digitValue('7'), 7);
    QCOMPARE(digitValue('x'), 0);
    QCOMPARE(digitValue('\0'), 0);
    QVERIFY(isHexDigit('f') && isHexDigit('F') && isHexDigit('0') && !isHexDigit('g'));
    QCOMPARE(leadingHexValue("1F"), 31u);
    QCOMPARE(leadingHexValue("ff"), 255u);
    QCOMPARE(leadingHexValue("3x"), 3u);
    QCOMPARE(leadingHexValue("zz"), 0u);
    QCOMPARE(leadingHexValue(std::string(40, 'F')), std::numeric_limits<unsigned>::max());
    QCOMPARE(decimalFieldValue(" 8 "), std::optional<int>(8));
    QCOMPARE(decimalFieldValue(""), std::optional<int>());
    QCOMPARE(decimalFieldValue("1a"), std::optional<int>());
    QCOMPARE(decimalFieldValue("-1"), std::optional<int>());
    QCOMPARE(decimalFieldValue(std::string(30, '9')), std::optional<int>(INT_MAX));
}

// zeroPad and hexUpper pad on the left to a minimum width and never truncate: 256 at width 2 still
// gives "100".
void TestTextFirmware::padding()
{
    QCOMPARE(zeroPad("7", 3), std::string("007"));
    QCOMPARE(zeroPad("", 3), std::string("000"));
    QCOMPARE(zeroPad("1234", 3), std::string("1234"));
    QCOMPARE(hexUpper(0, 1), std::string("0"));
    QCOMPARE(hexUpper(11, 1), std::string("B"));
    QCOMPARE(hexUpper(3, 2), std::string("03"));
    QCOMPARE(hexUpper(30, 2), std::string("1E"));
    QCOMPARE(hexUpper(256, 2), std::string("100"));
}

// Needs no QCoreApplication, because nothing here uses sockets or events.
QTEST_APPLESS_MAIN(TestTextFirmware)
#include "tst_text_firmware.moc"
