// SPDX-License-Identifier: MIT
// The CAN frame editor against the simulator: frames on the wire, silent cases, keys, corrections.
#include "can_frames_fixture.h"
#include "ui/widgets/control_array.h"

using talvex::test::CanFramesFixture;

namespace {

// Mode, RTR, identifier, DLC and D1 to D8 as the editor holds them.
struct Frame {
    // Each member is raw field text that fill() writes unchanged, so empty strings reach the
    // editor as empty fields.
    QString mode, rtr, id, dlc;
    // Holds up to eight bytes for D1 to D8. fill() writes "00" for any index past the end of the
    // list, so {} leaves every data field at 00.
    QStringList data;
};

} // namespace

// Registers Frame with Qt's meta-type system so that QTest::addColumn<Frame> and QFETCH can carry
// it as a data column.
Q_DECLARE_METATYPE(Frame)

class TestCanFrameEditor : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row. The fixture must report
    // ready, and the Test tab, which holds the CANPara fields, is made current.
    void init()
    {
        QVERIFY(c.ready());
        c.tabs.setCurrentIndex(CanFramesFixture::kTestTab);
    }

    void sendsFrame_data();
    void sendsFrame();
    void sendsNothing_data();
    void sendsNothing();
    void nothingWhileDisconnected();
    void keys_data();
    void keys();
    void frameLetter_data();
    void frameLetter();
    void dataFieldsFollowDlc_data();
    void dataFieldsFollowDlc();
    void focusCorrections_data();
    void focusCorrections();
    void clickCorrectsBeforeSending();

private:
    // Field indices as fill() uses them: 0 is the identifier, 1 is mode, 2 is RTR, 3 is DLC, and 4
    // to 11 are D1 to D8 (field(4 + k) for k = 0 to 7).
    QLineEdit *field(int i) const { return CANPara[std::size_t(i)]; }
    // Mode and RTR are written first. The identifier's length limit is widened just before its
    // text, so a shorter limit left by an earlier row cannot cut the identifier.
    void fill(const Frame &frame)
    {
        field(1)->setText(frame.mode);
        field(2)->setText(frame.rtr);
        // Room for any identifier text, as an earlier extended mode would leave it.
        field(0)->setMaxLength(8);
        field(0)->setText(frame.id);
        field(3)->setText(frame.dlc);
        for (int k = 0; k < 8; ++k)
            field(4 + k)->setText(frame.data.value(k, QStringLiteral("00")));
    }

    // QTEST_MAIN creates one TestCanFrameEditor for the whole run, so this fixture is shared by
    // every test function and data row.
    CanFramesFixture c;
    // Must be declared after c because its initializer searches the children of c.tabs. Members
    // are initialized in declaration order, so putting this above c would search a tab widget that
    // does not exist yet.
    const std::array<QLineEdit *, 12> CANPara =
        talvex::ui::controlArray<QLineEdit, 12>(c.tabs, QStringLiteral("CANPara"));
};

// Each row pairs the editor contents with the exact bytes the simulator must receive, carriage
// return included.
void TestCanFrameEditor::sendsFrame_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<QByteArray>("wire");

    // Traced: letter t, identifier 123, DLC 2, then D1 and D2 as two digits each. D3 to D8 hold 00
    // but are not sent, because DLC 2 limits the bytes.
    QTest::newRow("standard data")
        << Frame{"0", "0", "123", "2", {"11", "22"}} << QByteArray("t12321122\r");
    // A remote frame carries only letter, identifier and DLC, so the data fields are dropped even
    // with DLC 8.
    QTest::newRow("standard remote ignores data")
        << Frame{"0", "1", "7FF", "8", {"11", "22", "33"}} << QByteArray("T7FF8\r");
    // Extended identifiers go out as eight digits: 1ABCDEF gains a leading 0, and DLC 0 ends the
    // frame.
    QTest::newRow("extended data, no bytes")
        << Frame{"1", "0", "1ABCDEF", "0", {}} << QByteArray("e01ABCDEF0\r");
    QTest::newRow("extended data, one byte")
        << Frame{"1", "0", "1FFFFFFF", "1", {"05"}} << QByteArray("e1FFFFFFF105\r");
    // The extended identifier 5 is widened to 00000005. As a remote frame, nothing follows DLC 3.
    QTest::newRow("extended remote") << Frame{"1", "1", "5", "3", {}} << QByteArray("E000000053\r");
    QTest::newRow("DLC 0") << Frame{"0", "0", "000", "0", {}} << QByteArray("t0000\r");
    QTest::newRow("remote with data fields set")
        << Frame{"0", "1", "100", "2", {"11"}} << QByteArray("T1002\r");
    // A remote frame is sent with DLC 9, while sendsNothing shows that a data frame with DLC 9 is
    // refused.
    QTest::newRow("remote DLC 9") << Frame{"0", "1", "123", "9", {}} << QByteArray("T1239\r");
    // The one-digit byte A is sent as 0A and the empty byte as 00, the same padding the focus
    // corrections apply.
    QTest::newRow("one digit and empty byte") << Frame{"0", "0", "123", "2", {"A", ""}}
                                              << QByteArray("t1232"
                                                            "0A"
                                                            "00\r");
    // Only the last three digits of 1ABCDEF0 are kept, giving EF0. EF0 is above 7FF yet is sent as
    // is, so sending makes no range check.
    QTest::newRow("standard keeps the last three digits")
        << Frame{"0", "0", "1ABCDEF0", "0", {}} << QByteArray("tEF00\r");
}

// Goes through the Send button, then checks the wire, the sent-message line, and that nothing
// beeped or was reported.
void TestCanFrameEditor::sendsFrame()
{
    QFETCH(Frame, frame);
    QFETCH(QByteArray, wire);

    fill(frame);
    c.ui().SendCmd->click();
    // QTRY_COMPARE polls while running the event loop, because the bytes reach the simulator
    // asynchronously. A plain compare could run before they arrive.
    QTRY_COMPARE(c.sim.dataReceived(), wire);
    // chopped(1) removes the carriage return: the sent-message line shows the frame without its
    // terminator.
    QCOMPARE(c.ui().SendCANMsg->text(), QString::fromLatin1(wire.chopped(1)));
    QCOMPARE(c.notifier.beeps, 0);
    QVERIFY(c.notifier.messages.isEmpty());
}

// Rows the editor must refuse: an empty mode or RTR, or a data frame whose DLC is empty or 9.
void TestCanFrameEditor::sendsNothing_data()
{
    QTest::addColumn<Frame>("frame");

    QTest::newRow("empty mode") << Frame{"", "0", "123", "1", {}};
    QTest::newRow("empty RTR") << Frame{"0", "", "123", "1", {}};
    QTest::newRow("data frame, empty DLC") << Frame{"0", "0", "123", "", {}};
    QTest::newRow("data frame, DLC 9") << Frame{"0", "0", "123", "9", {}};
}

void TestCanFrameEditor::sendsNothing()
{
    QFETCH(Frame, frame);

    // Seeded so that a refusal shows: a send that sends nothing leaves this text unchanged.
    c.ui().SendCANMsg->setText(QStringLiteral("previous"));
    fill(frame);
    c.editor.send();
    QCOMPARE(c.ui().SendCANMsg->text(), QStringLiteral("previous"));
    // A frame that is sent afterwards arrives alone: nothing went before it.
    fill({"0", "0", "321", "0", {}});
    c.editor.send();
    // Exact equality proves that no bytes from the refused frame reached the wire before the valid
    // one.
    QTRY_COMPARE(c.sim.dataReceived(), QByteArray("t3210\r"));
    // The refusal is silent as far as messages go; beeps are not checked here.
    QVERIFY(c.notifier.messages.isEmpty());
}

void TestCanFrameEditor::nothingWhileDisconnected()
{
    // Waiting for the simulator's client count to reach zero ensures the send below happens after
    // the link is down.
    c.disconnect();
    QTRY_COMPARE(c.sim.dataClientCount(), 0);
    fill({"0", "0", "123", "0", {}});
    c.ui().SendCANMsg->setText(QStringLiteral("previous"));
    c.editor.send();
    QCOMPARE(c.ui().SendCANMsg->text(), QStringLiteral("previous"));
    QVERIFY(c.notifier.messages.isEmpty());
    // Checked at once without polling. Together with the unchanged sent-message line and no
    // message, this shows send() did nothing.
    QCOMPARE(c.sim.dataReceived(), QByteArray());
}

// Columns: the field index, the text entered, whether it is pasted or typed key by key, the
// resulting text, and the expected beep count.
void TestCanFrameEditor::keys_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("beeps");

    // Lower-case hex is shown in upper case without a beep, while a non-hex letter is refused with
    // one beep.
    QTest::newRow("identifier a") << 0 << "a" << false << "A" << 0;
    QTest::newRow("identifier g") << 0 << "g" << false << "" << 1;
    // Mode accepts only 0 or 1 (2 is refused), and RTR refuses letters.
    QTest::newRow("mode 1") << 1 << "1" << false << "1" << 0;
    QTest::newRow("mode 2") << 1 << "2" << false << "" << 1;
    QTest::newRow("RTR x") << 2 << "x" << false << "" << 1;
    // DLC accepts the digit 9 at the key level even though a data frame with DLC 9 is not sent.
    QTest::newRow("DLC 9") << 3 << "9" << false << "9" << 0;
    QTest::newRow("DLC a") << 3 << "a" << false << "" << 1;
    QTest::newRow("D8 f") << 11 << "f" << false << "F" << 0;
    // In the pasted text 1g2 the g is filtered out and 12 kept, with a single beep for the whole
    // paste.
    QTest::newRow("pasted identifier") << 0 << "1g2" << true << "12" << 1;
    QTest::newRow("pasted mode") << 1 << "7" << true << "" << 1;
}

void TestCanFrameEditor::keys()
{
    QFETCH(int, index);
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(QString, shown);
    QFETCH(int, beeps);

    // DLC 8 first enables every data field, including D8 at index 11, since data fields beyond the
    // DLC are disabled.
    field(3)->setText(QStringLiteral("8"));
    QLineEdit *edit = field(index);
    CanFramesFixture::enter(edit, typed, pasted);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(c.notifier.beeps, beeps);
}

// Expected letters: mode 1 gives e/E, RTR 1 gives the capital. An empty mode counts as standard
// and an empty RTR as a data frame.
void TestCanFrameEditor::frameLetter_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("rtr");
    QTest::addColumn<QString>("letter");

    QTest::newRow("standard data") << "0"
                                   << "0"
                                   << "t";
    QTest::newRow("standard remote") << "0"
                                     << "1"
                                     << "T";
    QTest::newRow("extended data") << "1"
                                   << "0"
                                   << "e";
    QTest::newRow("extended remote") << "1"
                                     << "1"
                                     << "E";
    QTest::newRow("empty mode") << ""
                                << "1"
                                << "T";
    QTest::newRow("empty RTR") << "1"
                               << ""
                               << "e";
}

void TestCanFrameEditor::frameLetter()
{
    QFETCH(QString, mode);
    QFETCH(QString, rtr);
    QFETCH(QString, letter);

    field(1)->setText(mode);
    field(2)->setText(rtr);
    // Read straight from the editor after setText, without any focus change.
    QCOMPARE(c.editor.CanFrameLetter(), letter);
    // Locking the Test tab resets Mode and RTR, and with them the letter.
    c.disconnect();
    QCOMPARE(c.editor.CanFrameLetter(), QStringLiteral("t"));
}

// Rows give the DLC text and how many of D1 to D8 must be enabled. Values above 8 are capped at 8,
// and empty counts as 0.
void TestCanFrameEditor::dataFieldsFollowDlc_data()
{
    QTest::addColumn<QString>("dlc");
    QTest::addColumn<int>("enabled");

    QTest::newRow("0") << "0" << 0;
    QTest::newRow("3") << "3" << 3;
    QTest::newRow("8") << "8" << 8;
    QTest::newRow("9") << "9" << 8;
    QTest::newRow("empty") << "" << 0;
}

void TestCanFrameEditor::dataFieldsFollowDlc()
{
    QFETCH(QString, dlc);
    QFETCH(int, enabled);

    // D1 is given a text before the DLC changes so the last check can show that disabling it keeps
    // its text.
    field(4)->setText(QStringLiteral("AB"));
    field(3)->setText(dlc);
    // k runs from 1 to 8, so field(3 + k) is D1 to D8, and D_k must be enabled exactly when k is
    // at most the expected count.
    for (int k = 1; k <= 8; ++k)
        QCOMPARE(field(3 + k)->isEnabled(), k <= enabled);
    QCOMPARE(field(4)->text(), QStringLiteral("AB"));
}

// Each row gives the mode in force, the identifier text, the field edited, the text put in it,
// that field's text once left, and the identifier's text and max length afterwards.
void TestCanFrameEditor::focusCorrections_data()
{
    QTest::addColumn<QString>("mode"); // in force before the field is edited
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("index"); // the field edited and left
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("corrected");
    QTest::addColumn<QString>("idAfter");
    QTest::addColumn<int>("idMaxLength");

    // An empty identifier is filled with zeros to the mode's width: three digits in standard mode
    // and eight in extended mode.
    QTest::newRow("empty identifier, standard") << "0"
                                                << "" << 0 << ""
                                                << "000"
                                                << "000" << 3;
    QTest::newRow("empty identifier, extended") << "1"
                                                << "" << 0 << ""
                                                << "00000000"
                                                << "00000000" << 8;
    QTest::newRow("short identifier, standard") << "0"
                                                << "" << 0 << "5"
                                                << "005"
                                                << "005" << 3;
    // Values above the mode's limit are clamped on leaving: FFF becomes 7FF, and 20000000 or
    // FFFFFFFF become 1FFFFFFF.
    QTest::newRow("FFF above 7FF") << "0"
                                   << "" << 0 << "FFF"
                                   << "7FF"
                                   << "7FF" << 3;
    QTest::newRow("7FF at the limit") << "0"
                                      << "" << 0 << "7FF"
                                      << "7FF"
                                      << "7FF" << 3;
    QTest::newRow("20000000 above 1FFFFFFF") << "1"
                                             << "" << 0 << "20000000"
                                             << "1FFFFFFF"
                                             << "1FFFFFFF" << 8;
    QTest::newRow("FFFFFFFF above 1FFFFFFF") << "1"
                                             << "" << 0 << "FFFFFFFF"
                                             << "1FFFFFFF"
                                             << "1FFFFFFF" << 8;
    QTest::newRow("1FFFFFF0 in range") << "1"
                                       << "" << 0 << "1FFFFFF0"
                                       << "1FFFFFF0"
                                       << "1FFFFFF0" << 8;
    QTest::newRow("5 extended") << "1"
                                << "" << 0 << "5"
                                << "00000005"
                                << "00000005" << 8;
    // Leaving Mode after switching from 1 to 0 keeps the last three digits of 1ABCDEF0, giving
    // EF0. That is above 7FF and is not clamped.
    QTest::newRow("mode 1 to 0 cuts without range test") << "1"
                                                         << "1ABCDEF0" << 1 << "0"
                                                         << "0"
                                                         << "EF0" << 3;
    // Switching from 0 to 1 pads 7FF to 000007FF and raises the identifier's max length to 8.
    QTest::newRow("mode 0 to 1 fills") << "0"
                                       << "7FF" << 1 << "1"
                                       << "1"
                                       << "000007FF" << 8;
    // An emptied mode stays empty but cuts the identifier as standard, to EF0 with max length 3.
    QTest::newRow("mode emptied counts as 0") << "1"
                                              << "1ABCDEF0" << 1 << ""
                                              << ""
                                              << "EF0" << 3;
    // An empty RTR or DLC becomes 0 on leaving, and a DLC that is already set is kept.
    QTest::newRow("empty RTR") << "0"
                               << "123" << 2 << ""
                               << "0"
                               << "123" << 3;
    QTest::newRow("empty DLC") << "0"
                               << "123" << 3 << ""
                               << "0"
                               << "123" << 3;
    QTest::newRow("DLC kept") << "0"
                              << "123" << 3 << "5"
                              << "5"
                              << "123" << 3;
    // Data bytes are padded to two digits on leaving: empty becomes 00, A becomes 0A, and B7 is
    // kept.
    QTest::newRow("empty D1") << "0"
                              << "123" << 4 << ""
                              << "00"
                              << "123" << 3;
    QTest::newRow("one digit D8") << "0"
                                  << "123" << 11 << "A"
                                  << "0A"
                                  << "123" << 3;
    QTest::newRow("two digits D3") << "0"
                                   << "123" << 6 << "B7"
                                   << "B7"
                                   << "123" << 3;
}

void TestCanFrameEditor::focusCorrections()
{
    QFETCH(QString, mode);
    QFETCH(QString, id);
    QFETCH(int, index);
    QFETCH(QString, text);
    QFETCH(QString, corrected);
    QFETCH(QString, idAfter);
    QFETCH(int, idMaxLength);

    // DLC 8 keeps every data field enabled, so rows that edit D8 at index 11 can focus it.
    field(3)->setText(QStringLiteral("8"));
    // Mode is focused and edited, then left by focusing the identifier. Leaving Mode applies its
    // width, so the identifier text set next meets the right max length.
    CanFramesFixture::focus(field(1));
    field(1)->setText(mode);
    CanFramesFixture::focus(field(0)); // leaving Mode sets the identifier's length
    field(0)->setText(id);

    // For rows with index 0 the identifier is already focused. For the others, this focus change
    // leaves the identifier first, so it is corrected as well.
    CanFramesFixture::focus(field(index));
    // Entering a field selects all its text, so whatever is typed next replaces it.
    QCOMPARE(field(index)->selectedText(), field(index)->text());
    field(index)->setText(text);
    // RTR is the field focused to leave, or DLC when RTR itself was edited, because refocusing the
    // same field would not leave it.
    CanFramesFixture::focus(index == 2 ? field(3) : field(2));
    QCOMPARE(field(index)->text(), corrected);
    QCOMPARE(field(0)->text(), idAfter);
    QCOMPARE(field(0)->maxLength(), idMaxLength);
}

// A click on Send applies the pending correction of the focused field before building the frame.
// The typed a shows as A but is not padded to 0A until then.
void TestCanFrameEditor::clickCorrectsBeforeSending()
{
    fill({"0", "0", "123", "1", {}});
    CanFramesFixture::focus(field(4));
    QTest::keyClicks(field(4), QStringLiteral("a"));
    QCOMPARE(field(4)->text(), QStringLiteral("A"));
    c.ui().SendCmd->click();
    // Traced: t, identifier 123, DLC 1, and D1 padded to 0A.
    QTRY_COMPARE(c.sim.dataReceived(), QByteArray("t12310A\r"));
    QCOMPARE(field(4)->text(), QStringLiteral("0A"));
}

QTEST_MAIN(TestCanFrameEditor)
#include "tst_can_frame_editor.moc"
