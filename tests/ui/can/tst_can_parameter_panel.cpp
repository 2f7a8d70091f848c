// SPDX-License-Identifier: MIT
// The CAN parameter panel against the simulator: wire texts, outcomes, field checks and focus.
#include "can_frames_fixture.h"
#include "ui/widgets/control_array.h"

#include <QElapsedTimer>

using talvex::test::CanFramesFixture;
using talvex::test::kReplyTimeoutMs;

namespace {

// Four-byte acceptance values as the ACC and ACM arrays hold them.
const QStringList kZeros{"00", "00", "00", "00"};
const QStringList kOnes{"FF", "FF", "FF", "FF"};
// The two outcome texts the notifier receives. Every finished exchange ends in exactly one of
// them.
const QString kOk = QStringLiteral("Information: Setting O.K.");
const QString kFailure = QStringLiteral("Information: Setting Failure");

} // namespace

class TestCanParameterPanel : public QObject {
    Q_OBJECT
private slots:
    // Like the editor test, but with the settings tab made current so the panel's controls are
    // shown.
    void init()
    {
        QVERIFY(c.ready());
        c.tabs.setCurrentIndex(CanFramesFixture::kSettingsTab);
    }

    void settingSendsPanel_data();
    void settingSendsPanel();
    void failureOnlyAfterFullTimeout_data();
    void failureOnlyAfterFullTimeout();
    void defaultsGoToBothChannels();
    void baudRateSelection_data();
    void baudRateSelection();
    void baudRateFromReply_data();
    void baudRateFromReply();
    void hexFieldKeys_data();
    void hexFieldKeys();
    void hexFieldFocus();
    void clickCorrectsFieldBeingEdited();
    void secondActionWhileWaitingIsRefused();
    void reconnectDuringTheWaitIsNoSuccess_data();
    void reconnectDuringTheWaitIsNoSuccess();
    void listWithoutSelectionSendsNothing_data();
    void listWithoutSelectionSendsNothing();

private:
    // QComboBox emits activated only for user interaction, so it is emitted here by hand after
    // setCurrentIndex to run the panel's handling of a user's choice.
    void selectBaud(int index)
    {
        c.ui().CANBaudText->setCurrentIndex(index);
        Q_EMIT c.ui().CANBaudText->activated(index);
    }
    // Sets every panel control. acc and acm must hold at least four entries, and btr at least two.
    void setPanel(int canStandard, int baud, const QStringList &acc, const QStringList &acm,
                  int err, int ts, const QStringList &btr = {"00", "00"});
    // The texts of the control array name_0 … name_(N-1).
    template<std::size_t N> QStringList texts(const QString &name);

    CanFramesFixture c;
};

void TestCanParameterPanel::setPanel(int canStandard, int baud, const QStringList &acc,
                                     const QStringList &acm, int err, int ts,
                                     const QStringList &btr)
{
    const auto &u = c.ui();
    u.CANSpecText->setCurrentIndex(canStandard);
    // The baud is chosen before the BTR texts are written because choosing a baud can disable the
    // BTR fields and zero them. Writing the texts first would let that overwrite them.
    selectBaud(baud);
    const auto accText = talvex::ui::controlArray<QLineEdit, 4>(c.tabs, QStringLiteral("ACCText"));
    const auto acmText = talvex::ui::controlArray<QLineEdit, 4>(c.tabs, QStringLiteral("ACMText"));
    for (std::size_t m = 0; m < 4; ++m) {
        accText[m]->setText(acc[qsizetype(m)]);
        acmText[m]->setText(acm[qsizetype(m)]);
    }
    u.ErrorResp->setCurrentIndex(err);
    u.TimestampResp->setCurrentIndex(ts);
    u.BTRText_0->setText(btr[0]);
    u.BTRText_1->setText(btr[1]);
}

// Collects the texts of the named array in index order, looking the array up again on every call.
template<std::size_t N> QStringList TestCanParameterPanel::texts(const QString &name)
{
    QStringList result;
    for (const QLineEdit *box : talvex::ui::controlArray<QLineEdit, N>(c.tabs, name))
        result << box->text();
    return result;
}

void TestCanParameterPanel::settingSendsPanel_data()
{
    QTest::addColumn<int>("canStandard");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QStringList>("acc");
    QTest::addColumn<QStringList>("acm");
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("ts");
    QTest::addColumn<QStringList>("btr");
    QTest::addColumn<QList<QByteArray>>("commands");

    // Traced: 99$P114, then the standard digit 1, the baud digit 5, ACC 00000000, ACM FFFFFFFF,
    // and the error and timestamp digits 00. The BTR texts are not sent at baud 5.
    QTest::newRow("2.0B 250K") << 1 << 5 << kZeros << kOnes << 0 << 0 << QStringList{"00", "00"}
                               << QList<QByteArray>{"99$P1141500000000FFFFFFFF00"};
    // Standard 0 and baud 4 give the digits 04, ACC 12345678 and ACM 000000FF follow, and error
    // response 1 ends the command in 10.
    QTest::newRow("2.0A 125K, error response")
        << 0 << 4 << QStringList{"12", "34", "56", "78"} << QStringList{"00", "00", "00", "FF"} << 1
        << 0 << QStringList{"00", "00"} << QList<QByteArray>{"99$P1140412345678000000FF10"};
    // Baud index 9 adds a second command, 99$P1B04, followed by the two BTR texts.
    QTest::newRow("user defined, then bit timing")
        << 1 << 9 << kZeros << kOnes << 0 << 0 << QStringList{"00", "14"}
        << QList<QByteArray>{"99$P1141900000000FFFFFFFF00", "99$P1B040014"};
    // The timestamp digit 1 shows as the last character, 01.
    QTest::newRow("user defined 03 1C")
        << 1 << 9 << kZeros << kOnes << 0 << 1 << QStringList{"03", "1C"}
        << QList<QByteArray>{"99$P1141900000000FFFFFFFF01", "99$P1B04031C"};
}

void TestCanParameterPanel::settingSendsPanel()
{
    QFETCH(int, canStandard);
    QFETCH(int, baud);
    QFETCH(QStringList, acc);
    QFETCH(QStringList, acm);
    QFETCH(int, err);
    QFETCH(int, ts);
    QFETCH(QStringList, btr);
    QFETCH(QList<QByteArray>, commands);

    setPanel(canStandard, baud, acc, acm, err, ts, btr);
    c.ui().SetCANPara->click();
    // Compared at once without polling, because the click returns only after the exchange ends, as
    // the timing test below measures.
    QCOMPARE(c.sim.configCommands(), commands);
    QCOMPARE(c.notifier.messages, QStringList{kOk});
    // A setting goes only to the configuration side, while defaults also reach the data side.
    QCOMPARE(c.sim.dataReceived(), QByteArray());
}

void TestCanParameterPanel::failureOnlyAfterFullTimeout_data()
{
    QTest::addColumn<bool>("defaults");
    QTest::addColumn<bool>("silent"); // no answer at all instead of "NG"

    // A reject answers NG at once, and silentAfter = 0 leaves the simulator mute.
    QTest::newRow("setting answered NG") << false << false;
    QTest::newRow("setting unanswered") << false << true;
    QTest::newRow("defaults answered NG") << true << false;
}

void TestCanParameterPanel::failureOnlyAfterFullTimeout()
{
    QFETCH(bool, defaults);
    QFETCH(bool, silent);

    const QStringList acc{"12", "34", "56", "78"};
    // The panel is set to non-default values so that the checks below can show a failure leaves
    // every control as it was.
    setPanel(0, 9, acc, kZeros, 1, 1, {"03", "1C"});
    if (silent)
        c.sim.faults().silentAfter = 0;
    else
        c.sim.faults().reject = true;

    QElapsedTimer clock;
    clock.start();
    (defaults ? c.ui().DefCANPara : c.ui().SetCANPara)->click();
    // The 5 ms slack allows for timer granularity. Even an early NG must not be reported before
    // the full reply timeout.
    QVERIFY2(clock.elapsed() >= kReplyTimeoutMs - 5, "the failure came before the timeout");
    QCOMPARE(c.notifier.messages, QStringList{kFailure});
    // At baud index 9 a successful setting sends a bit-timing command after the first. A single
    // command shows that the failure stopped the follow-up.
    QCOMPARE(c.sim.configCommands().size(), 1);

    const auto &u = c.ui();
    QCOMPARE(u.CANSpecText->currentIndex(), 0);
    QCOMPARE(u.CANBaudText->currentIndex(), 9);
    QVERIFY(u.BTRText_0->isEnabled());
    QCOMPARE(texts<2>("BTRText"), (QStringList{"03", "1C"}));
    QCOMPARE(texts<4>("ACCText"), acc);
    QCOMPARE(texts<4>("ACMText"), kZeros);
    QCOMPARE(u.ErrorResp->currentIndex(), 1);
    QCOMPARE(u.TimestampResp->currentIndex(), 1);
}

// Defaults ignore the panel's contents, send one fixed command, and on success rewrite the panel.
void TestCanParameterPanel::defaultsGoToBothChannels()
{
    setPanel(0, 9, {"12", "34", "56", "78"}, kZeros, 1, 1, {"03", "1C"});
    c.ui().DefCANPara->click();

    // Traced: standard digit 1, baud digit 8, ACC zeros, ACM ones, then error and timestamp digits
    // 00.
    const QByteArray command = "99$P1141800000000FFFFFFFF00\r";
    QCOMPARE(c.sim.configCommands(), QList<QByteArray>{command});
    // The same command also reaches the data side, which is asynchronous and so is polled.
    QTRY_COMPARE(c.sim.dataReceived(), command);
    QCOMPARE(c.notifier.messages, QStringList{kOk});

    const auto &u = c.ui();
    QCOMPARE(u.CANSpecText->currentText(), QStringLiteral("2.0B"));
    QCOMPARE(u.CANBaudText->currentText(), QStringLiteral("1000K"));
    QVERIFY(!u.BTRText_0->isEnabled());
    QVERIFY(!u.BTRText_1->isEnabled());
    QCOMPARE(texts<2>("BTRText"), (QStringList{"00", "00"}));
    QCOMPARE(texts<4>("ACCText"), kZeros);
    QCOMPARE(texts<4>("ACMText"), kOnes);
    QCOMPARE(u.ErrorResp->currentText(), QStringLiteral("No"));
    QCOMPARE(u.TimestampResp->currentText(), QStringLiteral("No"));
}

void TestCanParameterPanel::baudRateSelection_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("btr");

    // Moving from user defined (9) to 6 disables both BTR fields and zeroes 03 1C to 00 00.
    QTest::newRow("500K disables and zeroes") << 9 << 6 << false << QStringList{"00", "00"};
    // From 6 to 9 the fields are enabled but still show the 00 00 left when 6 was chosen.
    QTest::newRow("user defined enables at 00") << 6 << 9 << true << QStringList{"00", "00"};
    // Choosing 9 again while already on 9 keeps the typed texts.
    QTest::newRow("user defined again keeps texts") << 9 << 9 << true << QStringList{"03", "1C"};
}

void TestCanParameterPanel::baudRateSelection()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, enabled);
    QFETCH(QStringList, btr);

    c.ui().BTRText_0->setText(QStringLiteral("03"));
    c.ui().BTRText_1->setText(QStringLiteral("1C"));
    selectBaud(from);
    selectBaud(to);
    QCOMPARE(c.ui().BTRText_0->isEnabled(), enabled);
    QCOMPARE(c.ui().BTRText_1->isEnabled(), enabled);
    QCOMPARE(texts<2>("BTRText"), btr);
}

void TestCanParameterPanel::baudRateFromReply_data()
{
    QTest::addColumn<QByteArray>("parameters");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QStringList>("btr");

    QTest::newRow("user defined") << QByteArray("1900000000FFFFFFFF00") << true
                                  << QStringList{"03", "1C"};
    QTest::newRow("250K") << QByteArray("1500000000FFFFFFFF00") << false << QStringList{"00", "00"};
}

void TestCanParameterPanel::baudRateFromReply()
{
    QFETCH(QByteArray, parameters);
    QFETCH(bool, enabled);
    QFETCH(QStringList, btr);

    c.disconnect();
    selectBaud(9);
    // 77 is written so the row can show that the reply replaced a typed value.
    c.ui().BTRText_0->setText(QStringLiteral("77"));
    // The baud digit in these parameters, the second character as in the commands, decides the
    // outcome. With 9, BTR is enabled and takes 03 and 1C from the bit timing 00031C. With 5, BTR
    // is disabled and zeroed.
    c.sim.state().canParameters = parameters;
    c.sim.state().bitTiming = "00031C";
    // ready() must have brought the simulator's parameters into the panel for the checks below to
    // hold.
    QVERIFY(c.ready());
    QCOMPARE(c.ui().BTRText_0->isEnabled(), enabled);
    QCOMPARE(c.ui().BTRText_1->isEnabled(), enabled);
    QCOMPARE(texts<2>("BTRText"), btr);
}

void TestCanParameterPanel::hexFieldKeys_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("beeps");

    QTest::newRow("c becomes C") << "ACCText_0"
                                 << "c" << false << "C" << 0;
    QTest::newRow("x beeps") << "ACCText_0"
                             << "x" << false << "" << 1;
    QTest::newRow("digit and F") << "ACMText_3"
                                 << "9F" << false << "9F" << 0;
    // Each refused character beeps once and the rest is kept, whether typed or pasted.
    QTest::newRow("BTR refuses g") << "BTRText_1"
                                   << "g1" << false << "1" << 1;
    QTest::newRow("pasted text filtered") << "ACCText_2"
                                          << "x1" << true << "1" << 1;
    QTest::newRow("pasted lower case") << "ACMText_0"
                                       << "ab" << true << "AB" << 0;
}

void TestCanParameterPanel::hexFieldKeys()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(QString, shown);
    QFETCH(int, beeps);

    // User defined baud enables the BTR fields so that they take keys.
    selectBaud(9);
    // Found by object name, so a row may name any hex field of the panel.
    auto *edit = c.tabs.findChild<QLineEdit *>(field);
    CanFramesFixture::enter(edit, typed, pasted);
    QCOMPARE(edit->text(), shown);
    QCOMPARE(c.notifier.beeps, beeps);
}

void TestCanParameterPanel::hexFieldFocus()
{
    const auto &u = c.ui();
    selectBaud(9);
    u.ACCText_0->setText(QStringLiteral("7"));
    // Entering selects the whole text, and leaving pads the single digit 7 to 07.
    CanFramesFixture::focus(u.ACCText_0);
    QCOMPARE(u.ACCText_0->selectedText(), QStringLiteral("7"));
    CanFramesFixture::focus(u.ACCText_1);
    QCOMPARE(u.ACCText_0->text(), QStringLiteral("07"));

    // An emptied BTR field becomes 00 once left, and the field entered next is fully selected.
    u.BTRText_0->clear();
    CanFramesFixture::focus(u.BTRText_0);
    CanFramesFixture::focus(u.BTRText_1);
    QCOMPARE(u.BTRText_0->text(), QStringLiteral("00"));
    QCOMPARE(u.BTRText_1->selectedText(), u.BTRText_1->text());
}

void TestCanParameterPanel::clickCorrectsFieldBeingEdited()
{
    setPanel(1, 8, kZeros, kOnes, 0, 0);
    CanFramesFixture::focus(c.ui().ACCText_1);
    QTest::keyClicks(c.ui().ACCText_1, QStringLiteral("7"));
    QCOMPARE(c.ui().ACCText_1->text(), QStringLiteral("7"));
    c.ui().SetCANPara->click();
    // ACC 00 07 00 00 shows that the click padded the focused field's 7 before building the
    // command.
    QCOMPARE(c.sim.configCommands(), QList<QByteArray>{"99$P1141800070000FFFFFFFF00"});
    QCOMPARE(c.ui().ACCText_1->text(), QStringLiteral("07"));
}

void TestCanParameterPanel::secondActionWhileWaitingIsRefused()
{
    setPanel(1, 5, kZeros, kOnes, 0, 0);
    // The 150 ms delay keeps the first exchange pending when the timer fires at 30 ms, inside the
    // click's wait.
    c.sim.faults().delayMs = 150;
    QTimer::singleShot(30, &c.tabs, [this] {
        // Confirms the clicks below happen while a reply is still awaited.
        QVERIFY(c.link.awaitingReply());
        c.ui().SetCANPara->click();
        c.ui().DefCANPara->click();
    });
    c.ui().SetCANPara->click();
    // Each refused click beeps once, and neither sends a command nor adds a message.
    QCOMPARE(c.notifier.beeps, 2);
    QCOMPARE(c.notifier.messages, QStringList{kOk});
    QCOMPARE(c.sim.configCommands(), QList<QByteArray>{"99$P1141500000000FFFFFFFF00"});
    QCOMPARE(c.sim.dataReceived(), QByteArray());
}

void TestCanParameterPanel::reconnectDuringTheWaitIsNoSuccess_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("Setting, User Defined: the bit timing would follow")
        << QStringLiteral("SetCANPara");
    QTest::newRow("Defaults: the panel update would follow") << QStringLiteral("DefCANPara");
}

void TestCanParameterPanel::reconnectDuringTheWaitIsNoSuccess()
{
    QFETCH(QString, button);
    setPanel(0, 9, kZeros, kOnes, 0, 0);
    // The acknowledgement is still due when the user disconnects and connects again.
    c.sim.faults().delayMs = 150;
    // Captured by reference. The lambda runs during the click's wait, while this local is still
    // alive.
    bool reconnected = false;
    QTimer::singleShot(30, &c.tabs, [this, &reconnected] {
        // Cleared before reconnecting so the new connection's own exchange is answered without
        // delay.
        c.sim.faults().delayMs = 0;
        c.disconnect();
        reconnected = c.connect();
    });
    c.tabs.findChild<QPushButton *>(button)->click();
    QVERIFY(reconnected);
    // The reconnect turns the pending request into a failure, even though its acknowledgement was
    // still due.
    QCOMPARE(c.notifier.messages, QStringList{kFailure});
    // The new connection saw its status read and nothing of the old request.
    const QList<QByteArray> commands = c.sim.configCommands();
    QVERIFY(commands.size() > 1);
    QVERIFY(commands.first().startsWith("99$P1"));
    // The row names say which follow-up a success would bring, bit timing or a panel update. No
    // later command starting with 99$ shows that neither happened.
    QVERIFY(std::none_of(commands.begin() + 1, commands.end(),
                         [](const QByteArray &command) { return command.startsWith("99$"); }));
    // No request is left pending after the reconnect.
    QVERIFY(!c.link.awaitingReply());
}

void TestCanParameterPanel::listWithoutSelectionSendsNothing_data()
{
    QTest::addColumn<QString>("list");
    for (const char *name : {"CANSpecText", "CANBaudText", "ErrorResp", "TimestampResp"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestCanParameterPanel::listWithoutSelectionSendsNothing()
{
    QFETCH(QString, list);
    setPanel(1, 5, kZeros, kOnes, 0, 0);
    // Index -1 leaves the list with no selection.
    c.tabs.findChild<QComboBox *>(list)->setCurrentIndex(-1);
    c.ui().SetCANPara->click();
    // Every exchange ends in a message; none means nothing was sent.
    QCOMPARE(c.notifier.beeps, 1);
    QVERIFY(c.notifier.messages.isEmpty());
    QVERIFY(!c.link.awaitingReply());
}

QTEST_MAIN(TestCanParameterPanel)
#include "tst_can_parameter_panel.moc"
