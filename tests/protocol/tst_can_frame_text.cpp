// SPDX-License-Identifier: MIT
// Checks the CAN frame text: kind letter, literal frames and every abandoned composition.
#include "protocol/can_frame_text.h"

#include <QTest>

using namespace talvex::protocol;

// Lets FrameStatus values fill a data column and be read with QFETCH.
Q_DECLARE_METATYPE(FrameStatus)

namespace {

std::string str(const QByteArray &text)
{
    return text.toStdString();
}

} // namespace

class TestCanFrameText : public QObject {
    Q_OBJECT

private slots:
    void letter_data();
    void letter();
    void compose_data();
    void compose();
};

// The rows show the letter rule: a mode of "1" picks extended, and any other mode, including "2",
// an empty string or text that is not a number, picks standard. An rtr of "1" picks the remote
// letter, and anything else picks data.
void TestCanFrameText::letter_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<QByteArray>("rtr");
    QTest::addColumn<QByteArray>("letter");
    QTest::newRow("standard data") << QByteArray("0") << QByteArray("0") << QByteArray("t");
    QTest::newRow("standard remote") << QByteArray("0") << QByteArray("1") << QByteArray("T");
    QTest::newRow("extended data") << QByteArray("1") << QByteArray("0") << QByteArray("e");
    QTest::newRow("extended remote") << QByteArray("1") << QByteArray("1") << QByteArray("E");
    QTest::newRow("both empty") << QByteArray("") << QByteArray("") << QByteArray("t");
    QTest::newRow("extended, rtr empty") << QByteArray("1") << QByteArray("") << QByteArray("e");
    QTest::newRow("mode 2 is standard") << QByteArray("2") << QByteArray("1") << QByteArray("T");
    QTest::newRow("non-numeric reads 0") << QByteArray("x") << QByteArray("y") << QByteArray("t");
}

void TestCanFrameText::letter()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, rtr);
    QFETCH(QByteArray, letter);
    QCOMPARE(QByteArray::fromStdString(canFrameLetter(str(mode), str(rtr))), letter);
}

// A composed frame is built from the editor's text fields. From the rows: standard ids are padded
// or cut to three digits, keeping the last ones, while modes 1 and 2 pad to eight. Each data byte
// is padded or cut to two digits, and an empty byte becomes "00". Remote frames write no data. The
// letter is copied as given, even when it disagrees with mode and rtr. Failing rows give an empty
// text.
void TestCanFrameText::compose_data()
{
    // fields: letter|identifier|mode|rtr|dlc|D1|...|D8 (missing data fields are empty)
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<FrameStatus>("status");
    QTest::addColumn<QByteArray>("text");

    const auto ok = FrameStatus::Ok;
    QTest::newRow("standard data")
        << QByteArray("t|123|0|0|2|11|22") << ok << QByteArray("t12321122");
    QTest::newRow("standard remote") << QByteArray("T|7FF|0|1|8") << ok << QByteArray("T7FF8");
    QTest::newRow("extended no data")
        << QByteArray("e|1ABCDEF|1|0|0") << ok << QByteArray("e01ABCDEF0");
    QTest::newRow("extended one byte")
        << QByteArray("e|1FFFFFFF|1|0|1|05") << ok << QByteArray("e1FFFFFFF105");
    // Only the first DLC bytes are written, so with DLC 0 the given "11" and "22" are dropped.
    QTest::newRow("dlc 0") << QByteArray("t|000|0|0|0|11|22") << ok << QByteArray("t0000");
    QTest::newRow("remote ignores data")
        << QByteArray("T|100|0|1|2|11") << ok << QByteArray("T1002");
    QTest::newRow("remote dlc 9") << QByteArray("T|123|0|1|9") << ok << QByteArray("T1239");
    // An empty DLC is accepted for a remote frame and written as nothing after the id, while the
    // data row "data dlc empty" fails with DlcEmpty.
    QTest::newRow("remote dlc empty") << QByteArray("T|123|0|1|") << ok << QByteArray("T123");
    QTest::newRow("long standard id keeps last three")
        << QByteArray("t|1ABC|0|0|0") << ok << QByteArray("tABC0");
    QTest::newRow("extended id padded")
        << QByteArray("e|5|1|0|0") << ok << QByteArray("e000000050");
    // Mode "2" counts as standard for the letter, but here it takes the eight-digit id, so "5"
    // becomes "00000005".
    QTest::newRow("mode 2 uses eight digits")
        << QByteArray("t|5|2|0|0") << ok << QByteArray("t000000050");
    QTest::newRow("data padded, empty is 00")
        << QByteArray("t|001|0|0|3|A||FF") << ok << QByteArray("t00130A00FF");
    QTest::newRow("long data keeps last two")
        << QByteArray("t|001|0|0|1|ABC") << ok << QByteArray("t0011BC");
    QTest::newRow("eight bytes") << QByteArray("t|7FF|0|0|8|01|02|03|04|05|06|07|08") << ok
                                 << QByteArray("t7FF80102030405060708");
    QTest::newRow("letter kept as given")
        << QByteArray("E|1|1|0|1|2") << ok << QByteArray("E00000001102");

    // A mode or rtr that cannot be read stops composing with its own status and no text, even
    // though the letter function reads such text as 0.
    QTest::newRow("mode empty") << QByteArray("t|123||0|1") << FrameStatus::ModeUnreadable
                                << QByteArray();
    QTest::newRow("mode not a number")
        << QByteArray("t|123|x|0|1") << FrameStatus::ModeUnreadable << QByteArray();
    QTest::newRow("rtr empty") << QByteArray("t|123|0||1") << FrameStatus::RtrUnreadable
                               << QByteArray();
    QTest::newRow("data dlc empty")
        << QByteArray("t|123|0|0|") << FrameStatus::DlcEmpty << QByteArray();
    QTest::newRow("data dlc 9") << QByteArray("t|123|0|0|9") << FrameStatus::DlcTooLarge
                                << QByteArray();
}

void TestCanFrameText::compose()
{
    QFETCH(QByteArray, fields);
    QFETCH(FrameStatus, status);
    QFETCH(QByteArray, text);

    // Splitting at '|' gives at most 13 fields here: letter, identifier, mode, rtr, DLC and up to
    // eight data bytes. Fields a row leaves out stay empty strings in texts.
    const QList<QByteArray> parts = fields.split('|');
    std::array<std::string, 13> texts;
    for (qsizetype i = 0; i < parts.size(); ++i)
        texts[std::size_t(i)] = str(parts[i]);
    // Data is left empty in the initializer and then copied from fields 5 to 12, so a row with
    // fewer data fields gives empty data strings.
    FrameEditorFields editor{texts[0], texts[1], texts[2], texts[3], texts[4], {}};
    for (std::size_t k = 0; k < 8; ++k)
        editor.data[k] = texts[5 + k];

    const FrameText frame = composeFrameText(editor);
    QCOMPARE(int(frame.status), int(status));
    QCOMPARE(QByteArray::fromStdString(frame.text), text);
}

QTEST_APPLESS_MAIN(TestCanFrameText)
#include "tst_can_frame_text.moc"
