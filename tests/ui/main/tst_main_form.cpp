// SPDX-License-Identifier: MIT
// The main window against the simulator: start state, connecting, firmware gates, mode per tab,
// console and the ways back to the disconnected state.
#include "gateway/profile_file.h"
#include "ui/can/can_parameter_panel.h"
#include "ui/settings/gateway_settings_file.h"
#include "ui/settings/pair_link_panel.h"
#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/settings_dialog.h"
#include "ui/settings/ui_SetIPGwMask.h"
#include "ui/tools/can_log_controls.h"
#include "ui/widgets/control_array.h"
#include "ui_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using talvex::test::UiFixture;

namespace {

// Returns the subset of `names` whose widget, searched recursively under `root`, exists and is
// enabled, in the order of `names`. A name with no matching widget is left out, the same as a
// disabled one, so an empty result means none of the found widgets is enabled.
QStringList enabledNames(QWidget &root, const QStringList &names)
{
    QStringList enabled;
    for (const QString &name : names) {
        auto *widget = root.findChild<QWidget *>(name);
        if (widget && widget->isEnabled())
            enabled << name;
    }
    return enabled;
}

// Every control the two control sets switch; none may be enabled while disconnected.
const QStringList kSwitchedControls = {
    "CANSpecText",       "CANBaudText",  "BTRText_0",    "BTRText_1",     "ACCText_0",
    "ACCText_1",         "ACCText_2",    "ACCText_3",    "ACMText_0",     "ACMText_1",
    "ACMText_2",         "ACMText_3",    "ErrorResp",    "TimestampResp", "SetCANPara",
    "DefCANPara",        "SetNetwork_0", "SetNetwork_1", "SetNetwork_2",  "SetWebConf_0",
    "SetWebConf_1",      "ResetSystem",  "SetCom_0",     "SetCom_1",      "ChkBoxEnableCANPair",
    "SetPairConf",       "Option1_0",    "Option1_1",    "Option2_0",     "Option2_1",
    "SetPairDestIP",     "CANPara_0",    "CANPara_1",    "CANPara_2",     "CANPara_3",
    "CANPara_4",         "CANPara_11",   "SendCANMsg",   "SendCmd",       "TxtSendtoTalvex",
    "TxtRecvFromTalvex", "SendtoTalvex", "ClearResult",  "IntervalVal",   "AutoCmd",
    "StopCmd",           "ClearCmd",     "txtTimeStart", "txtTimeStop",   "EnableReceive"};

} // namespace

// Each private slot is a Qt Test case. A slot ending in `_data` fills a table of rows, and the
// test of the same name runs once per row, reading its columns with `QFETCH`. Every test builds
// its own `UiFixture`, so no state carries from one test or row to the next.
class TestMainForm : public QObject {
    Q_OBJECT
private slots:
    void startState();
    void connectReadsEveryStatusField();
    void firmwareGatesSettingsControls_data();
    void firmwareGatesSettingsControls();
    void failedStatusReadKeepsWhatArrived_data();
    void failedStatusReadKeepsWhatArrived();
    void openSocketErrorWhileAChannelIsOpen();
    void modeReplySelectsTab_data();
    void modeReplySelectsTab();
    void tabChangeWhileConnected();
    void tabChangeWhileDisconnected();
    void consoleSendsTextUnchanged();
    void consoleShowsUnaskedText();
    void disconnectResetsControls_data();
    void disconnectResetsControls();
    void droppedConnectionIsNoticed();
    void settingKeepsOrEndsTheConnection_data();
    void settingKeepsOrEndsTheConnection();
    void closeBoxClosesChannels();
    void settingsFilesThroughTheMenu();
    void partsGoBeforeTheLink();
    void replyUpdatesRunControlBehaviours();
    void keysRunEnabledCommands();
    void tabKeyFollowsTabOrder_data();
    void tabKeyFollowsTabOrder();
};

// A freshly started window, before any connection: the control sets are all off, only the connect
// commands are live, and the status fields show placeholders.
void TestMainForm::startState()
{
    UiFixture f;
    QVERIFY(f.start());
    const auto &u = f.ui();
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Talvex Utility"));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(f.form->minimumSize(), f.form->maximumSize());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode), QString());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::FirVer), QString());
    QCOMPARE(enabledNames(*f.form, kSwitchedControls), QStringList());
    QVERIFY(u.Connect->isEnabled());
    QVERIFY(u.ConnectGateway->isEnabled());
    QVERIFY(!u.Disconnect->isEnabled());
    QVERIFY(!u.DisconnectGateway->isEnabled());
    QVERIFY(u.TimerMode->isHidden());
    QCOMPARE(u.SSTab1->currentIndex(), 0);
    for (QComboBox *list : {u.CANSpecText, u.CANBaudText, u.ErrorResp, u.TimestampResp}) {
        // An index of -1 is an empty selection: the lists show nothing until a status read picks
        // an entry, and they accept no typed text.
        QCOMPARE(list->currentIndex(), -1);
        QVERIFY(!list->isEditable());
    }
    QVERIFY(u.Option1_0->isChecked());
    QVERIFY(u.Option2_0->isChecked());
    QCOMPARE(u.GatewayText->text(), QStringLiteral("N/A"));
    QCOMPARE(u.ComText_1->text(), QStringLiteral("N/A"));
    // The timer is set up but idle: 500 ms, precise type, started only by later actions such as
    // the tests below.
    QVERIFY(!f.timer1().isActive());
    QCOMPARE(f.timer1().interval(), 500);
    QCOMPARE(f.timer1().timerType(), Qt::PreciseTimer);
    QCOMPARE(u.ConnectGateway->shortcut(), QKeySequence(Qt::Key_F2));
    QCOMPARE(u.DisconnectGateway->shortcut(), QKeySequence(Qt::Key_F3));
    // The status bar holds exactly four labels; `panelText` reads three of them here.
    QCOMPARE(f.form->statusBar()->findChildren<QLabel *>().size(), 4);
}

// Connects with the simulator's default state and checks that each field of the status read
// reached its widget or the shared state.
void TestMainForm::connectReadsEveryStatusField()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    const auto &u = f.ui();
    // An empty notifier list means the connect raised no message box.
    QCOMPARE(f.notifier.messages, QStringList());
    QVERIFY(f.form->isEnabled());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::FirVer), QStringLiteral("v1.1.1[sim]"));
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode),
             QStringLiteral("Configuration Mode"));
    // The gateway address is the loopback address the simulator listens on.
    QCOMPARE(f.state.GatewayIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(f.state.ReplyTimeout, 500);
    QCOMPARE(u.GatewayText->text(), QStringLiteral("192.168.255.254"));
    QCOMPARE(u.MaskText->text(), QStringLiteral("255.255.255.0"));
    QCOMPARE(u.MACText->text(), QStringLiteral("00-0E-C6-12-34-56"));
    QCOMPARE(u.ComText_0->text(), QStringLiteral("9600,8,N,1"));
    QCOMPARE(u.ComText_1->text(), QStringLiteral("115200,8,N,1"));
    QCOMPARE(u.CANSpecText->currentText(), QStringLiteral("2.0B"));
    QCOMPARE(u.CANBaudText->currentText(), QStringLiteral("1000K"));
    QCOMPARE(u.ACCText_0->text(), QStringLiteral("00"));
    QCOMPARE(u.ACMText_3->text(), QStringLiteral("FF"));
    QCOMPARE(u.ErrorResp->currentText(), QStringLiteral("No"));
    QCOMPARE(u.TimestampResp->currentText(), QStringLiteral("No"));
    QCOMPARE(u.WebIDText->text(), QStringLiteral("admin"));
    QCOMPARE(u.WebPasswdText->text(), QStringLiteral("admin"));
    QCOMPARE(u.TextPairDestIP->text(), QStringLiteral("192.168.255.2"));
    // The state keeps a different, unformatted string for the same port than the formatted text
    // `ComText_1` shows.
    QCOMPARE(f.state.ComSettings[1], QStringLiteral("0620B100"));
    QVERIFY(!u.Connect->isEnabled());
    QVERIFY(!u.ConnectGateway->isEnabled());
    QVERIFY(u.Disconnect->isEnabled());
    QVERIFY(u.DisconnectGateway->isEnabled());
    // The sets leave these to the panels that own them.
    for (const char *name : {"BTRText_0", "CANPara_4", "StopCmd", "SendCANMsg"})
        QVERIFY2(!f.form->findChild<QWidget *>(name)->isEnabled(), name);
    // These belong to the sets switched on by the connection, unlike the panel-owned ones above.
    for (const char *name : {"CANPara_0", "SendtoTalvex", "IntervalVal", "SetCom_1", "ResetSystem"})
        QVERIFY2(f.form->findChild<QWidget *>(name)->isEnabled(), name);
}

// Each row gives the firmware string the simulator reports, the version code the window derives,
// and whether the web-login and pair-link controls should be enabled. In these rows the code is
// major×10000 + minor×100 + patch, e.g. v1.1.0 gives 10100. Web login first turns on at 1.0.5 and
// pair link at 1.1.0.
void TestMainForm::firmwareGatesSettingsControls_data()
{
    QTest::addColumn<QByteArray>("firmware");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("webLogin");
    QTest::addColumn<bool>("pairLink");
    QTest::newRow("1.0.4") << QByteArray("v1.0.4[sim]") << 10004 << false << false;
    QTest::newRow("1.0.5") << QByteArray("v1.0.5[sim]") << 10005 << true << false;
    QTest::newRow("1.1.0") << QByteArray("v1.1.0[sim]") << 10100 << true << true;
    QTest::newRow("1.1.1") << QByteArray("v1.1.1[sim]") << 10101 << true << true;
}

// The firmware is set on the simulator before `start`, so the connect's status read already sees
// it.
void TestMainForm::firmwareGatesSettingsControls()
{
    QFETCH(QByteArray, firmware);
    QFETCH(int, code);
    QFETCH(bool, webLogin);
    QFETCH(bool, pairLink);
    UiFixture f;
    f.sim.state().firmware = firmware;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    QCOMPARE(f.state.FirmwareVersionCode, code);
    const auto &u = f.ui();
    QCOMPARE(u.SetWebConf_0->isEnabled(), webLogin);
    QCOMPARE(u.SetWebConf_1->isEnabled(), webLogin);
    QCOMPARE(u.ChkBoxEnableCANPair->isEnabled(), pairLink);
    QCOMPARE(u.SetPairConf->isEnabled(), pairLink);
    // Below the web-login gate the ID box keeps its N/A placeholder, so the login is not read into
    // it.
    QCOMPARE(u.WebIDText->text(), webLogin ? QStringLiteral("admin") : QStringLiteral("N/A"));
}

// `silentAfter` is how many replies the simulator gives before it stops answering, and
// `refuseData` makes it refuse the data port. `gatewayText` is what the gateway box holds
// afterwards: the six-reply row got that far in the read, the others did not.
void TestMainForm::failedStatusReadKeepsWhatArrived_data()
{
    QTest::addColumn<int>("silentAfter");
    QTest::addColumn<bool>("refuseData");
    QTest::addColumn<QString>("gatewayText");
    QTest::addColumn<QString>("cause"); // the box's second line; {data}: the data port
    QTest::newRow("silent after six replies")
        << 6 << false << QStringLiteral("192.168.255.254")
        << QStringLiteral("No status from 127.0.0.1: no reply");
    QTest::newRow("silent from the start") << 0 << false << QStringLiteral("N/A")
                                           << QStringLiteral("No status from 127.0.0.1: no reply");
    QTest::newRow("data port refused") << -1 << true << QStringLiteral("N/A")
                                       << QStringLiteral("Connection refused by 127.0.0.1:{data}");
}

// Each fault must make the connect fail with a single message box, and leave the window
// disconnected but keep whatever fields arrived before the failure.
void TestMainForm::failedStatusReadKeepsWhatArrived()
{
    QFETCH(int, silentAfter);
    QFETCH(bool, refuseData);
    QFETCH(QString, gatewayText);
    QFETCH(QString, cause);
    talvex::sim::Options options;
    options.faults.silentAfter = silentAfter;
    options.faults.refuseData = refuseData;
    UiFixture f(options);
    QVERIFY(f.start());
    QVERIFY(!f.connectGateway(300));
    // The known first line, then why: nothing timed out when a port refused.
    cause.replace(QStringLiteral("{data}"), QString::number(f.sim.dataPort()));
    // One message joins the fixed first line and the cause with a line break.
    QCOMPARE(f.notifier.messages, QStringList{"Error: Connect Timeout!!!\n" + cause});
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QVERIFY(f.form->isEnabled());
    // Both channels are closed after the failure, not just the one that failed.
    QVERIFY(f.form->link().bothClosed());
    QVERIFY(f.ui().Connect->isEnabled());
    QVERIFY(!f.ui().Disconnect->isEnabled());
    QCOMPARE(enabledNames(*f.form, kSwitchedControls), QStringList());
    QCOMPARE(f.ui().GatewayText->text(), gatewayText);
    // Only the six-reply row read far enough for the baud rate to arrive, so only there is it
    // checked to have survived.
    if (silentAfter == 6)
        QCOMPARE(f.ui().CANBaudText->currentText(), QStringLiteral("1000K"));
    // The connect dialog is either gone or hidden, never left on screen over the window.
    QVERIFY(!f.form->settingSocket() || f.form->settingSocket()->isHidden());
}

// Opening the CAN data channel directly on the link before pressing the dialog's button makes the
// dialog's own open fail.
void TestMainForm::openSocketErrorWhileAChannelIsOpen()
{
    UiFixture f;
    QVERIFY(f.start());
    talvex::ui::SettingSocket *dialog = f.openDialog();
    QVERIFY(dialog);
    f.form->link().openCanDataChannel(QStringLiteral("127.0.0.1"));
    dialog->ui().Command1->click();
    // The failure is reported once with the open-socket error text.
    QCOMPARE(f.notifier.messages, QStringList{"Error: Open Socket Error!!!"});
    // The dialog stays up with its button and address box usable, so the user can try again, and
    // the main window stays disabled behind it.
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->ui().Command1->isEnabled());
    QVERIFY(dialog->ui().Text1->isEnabled());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QVERIFY(!f.form->isEnabled());
}

// The columns are: connect by menu or by button, the tab shown beforehand, the mode the simulator
// reports, and the expected tab, mode text and `TimerMode` visibility. The rows show that
// `TimerMode` appears only when the reply actually moves the view to Test. The button path selects
// Settings first, so an operation reply moves it. The menu path keeps the start tab, so starting
// on Settings it moves, but starting on Test it does not.
void TestMainForm::modeReplySelectsTab_data()
{
    QTest::addColumn<bool>("viaMenu");
    QTest::addColumn<int>("startTab");
    QTest::addColumn<int>("gatewayMode");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("timerModeShown");
    const QString operation = QStringLiteral("Operation Mode");
    const QString configuration = QStringLiteral("Configuration Mode");
    QTest::newRow("button, Test, operation") << false << 1 << 1 << 1 << operation << true;
    QTest::newRow("button, Test, config") << false << 1 << 0 << 0 << configuration << false;
    QTest::newRow("menu, Test, operation") << true << 1 << 1 << 1 << operation << false;
    QTest::newRow("menu, Settings, operation") << true << 0 << 1 << 1 << operation << true;
    QTest::newRow("menu, Test, config") << true << 1 << 0 << 0 << configuration << false;
}

void TestMainForm::modeReplySelectsTab()
{
    QFETCH(bool, viaMenu);
    QFETCH(int, startTab);
    QFETCH(int, gatewayMode);
    QFETCH(int, tab);
    QFETCH(QString, mode);
    QFETCH(bool, timerModeShown);
    UiFixture f;
    // The mode is set on the simulator before `start` so the connect's status read returns it.
    f.sim.state().mode = gatewayMode;
    QVERIFY(f.start());
    // The start tab is chosen before connecting, since the menu path keeps it.
    f.ui().SSTab1->setCurrentIndex(startTab);
    QVERIFY(f.connectGateway(500, viaMenu));
    QCOMPARE(f.ui().SSTab1->currentIndex(), tab);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode), mode);
    QCOMPARE(!f.ui().TimerMode->isHidden(), timerModeShown);
}

// Switching tabs while connected changes only the window: the mode text and `TimerMode` follow the
// tab, and the gateway receives nothing.
void TestMainForm::tabChangeWhileConnected()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    // Clearing the logs drops the connect's own commands, so only commands caused by the tab
    // changes would be counted.
    f.sim.clearLogs();
    f.ui().SSTab1->setCurrentIndex(1);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode), QStringLiteral("Operation Mode"));
    QVERIFY(!f.ui().TimerMode->isHidden());
    // The timer is started to show that leaving Test does not stop it.
    f.timer1().start();
    f.ui().SSTab1->setCurrentIndex(0);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode),
             QStringLiteral("Configuration Mode"));
    QVERIFY(f.ui().TimerMode->isHidden());
    QVERIFY(f.timer1().isActive());
    // Waiting gives any command a tab change might send time to reach the simulator before the log
    // is checked empty.
    QTest::qWait(100);
    QCOMPARE(f.sim.configCommands(), QList<QByteArray>());
}

// Without a connection a tab change shows no mode and no `TimerMode`. `Connect` only selects
// Settings and opens its dialog, so the mode stays empty.
void TestMainForm::tabChangeWhileDisconnected()
{
    UiFixture f;
    QVERIFY(f.start());
    f.ui().SSTab1->setCurrentIndex(1);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode), QString());
    QVERIFY(f.ui().TimerMode->isHidden());
    f.ui().Connect->click();
    QCOMPARE(f.ui().SSTab1->currentIndex(), 0);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode), QString());
}

// The console sends the typed text byte for byte and shows the gateway's answer in place of the
// old one.
void TestMainForm::consoleSendsTextUnchanged()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    f.sim.clearLogs();
    const auto &u = f.ui();
    u.TxtRecvFromTalvex->setText(QStringLiteral("old answer"));
    u.TxtSendtoTalvex->setText(QStringLiteral("99#PV"));
    u.SendtoTalvex->click();
    // The reply arrives asynchronously, so the comparison retries until it matches or times out.
    QTRY_COMPARE(u.TxtRecvFromTalvex->text(), QStringLiteral("v1.1.1[sim]"));
    QCOMPARE(f.sim.configCommands(), QList<QByteArray>{"99#PV"});
    // A console command leaves `ConfigReplyType` at 0.
    QCOMPARE(f.state.ConfigReplyType, 0);

    u.TxtSendtoTalvex->setText(QStringLiteral(" 13 "));
    u.SendtoTalvex->click();
    QTRY_COMPARE(f.sim.configCommands().size(), 2);
    // The surrounding spaces are sent as typed, and the command box is not cleared after sending.
    QCOMPARE(f.sim.configCommands().last(), QByteArray(" 13 "));
    QCOMPARE(u.TxtSendtoTalvex->text(), QStringLiteral(" 13 "));

    // `ClearResult` empties only the answer box; the command stays for another send.
    u.ClearResult->click();
    QCOMPARE(u.TxtRecvFromTalvex->text(), QString());
    QCOMPARE(u.TxtSendtoTalvex->text(), QStringLiteral(" 13 "));
    // The command box has no length limit (a line edit's default stops at 32767).
    const QString longCommand(40000, u'9');
    u.TxtSendtoTalvex->setText(longCommand);
    QCOMPARE(u.TxtSendtoTalvex->text(), longCommand);
}

// Text the gateway pushes without being asked lands in the answer box, each piece replacing the
// previous one rather than being appended.
void TestMainForm::consoleShowsUnaskedText()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    f.sim.sendToConfigClients("first");
    QTRY_COMPARE(f.ui().TxtRecvFromTalvex->text(), QStringLiteral("first"));
    f.sim.sendToConfigClients("second");
    QTRY_COMPARE(f.ui().TxtRecvFromTalvex->text(), QStringLiteral("second"));
    // Long text is shown whole, not cut at a line edit's default 32767 characters.
    const QByteArray longText(33000, 'x');
    f.sim.sendToConfigClients(longText);
    // The length is compared instead of the whole text, and it is retried until all of it has
    // arrived.
    QTRY_COMPARE(f.ui().TxtRecvFromTalvex->text().size(), longText.size());
}

void TestMainForm::disconnectResetsControls_data()
{
    QTest::addColumn<bool>("viaMenu");
    QTest::newRow("Disconnect button") << false;
    QTest::newRow("DisconnectGateway menu") << true;
}

// With the gateway in operation mode the window lands on Test with `TimerMode` shown. Fields
// across both tabs are filled and the timer is started, so the disconnect has something to reset
// in each place.
void TestMainForm::disconnectResetsControls()
{
    QFETCH(bool, viaMenu);
    UiFixture f;
    f.sim.state().mode = 1;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    const auto &u = f.ui();
    u.IntervalVal->setText(QStringLiteral("750"));
    u.ResetSystem->setChecked(true);
    u.CANPara_0->setText(QStringLiteral("7FF"));
    u.CANPara_3->setText(QStringLiteral("8"));
    u.CANPara_11->setText(QStringLiteral("AB"));
    u.TxtSendtoTalvex->setText(QStringLiteral("13"));
    u.TxtRecvFromTalvex->setText(QStringLiteral("answer"));
    u.txtTimeStart->setText(QStringLiteral("12:00"));
    f.timer1().start();

    if (viaMenu)
        u.DisconnectGateway->trigger();
    else
        u.Disconnect->click();

    // Both commands reset the same way: channels closed, timer stopped, connect commands back on,
    // tab back to Settings and every switched control off.
    QVERIFY(f.form->link().bothClosed());
    QVERIFY(!f.timer1().isActive());
    QVERIFY(u.Connect->isEnabled());
    QVERIFY(u.ConnectGateway->isEnabled());
    QVERIFY(!u.Disconnect->isEnabled());
    QVERIFY(!u.DisconnectGateway->isEnabled());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::Mode), QString());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::FirVer), QString());
    QCOMPARE(u.SSTab1->currentIndex(), 0);
    QCOMPARE(enabledNames(*f.form, kSwitchedControls), QStringList());
    QStringList editor;
    // The twelve `CANPara` boxes return to their blank values, which differ in width: three zeros
    // for the first, a single zero for the next three, and two for the rest.
    for (const QLineEdit *box :
         talvex::ui::controlArray<QLineEdit, 12>(*f.form, QStringLiteral("CANPara")))
        editor << box->text();
    QCOMPARE(editor,
             (QStringList{"000", "0", "0", "0", "00", "00", "00", "00", "00", "00", "00", "00"}));
    for (QLineEdit *box : {u.GatewayText, u.MaskText, u.MACText, u.WebIDText, u.WebPasswdText,
                           u.ComText_0, u.ComText_1, u.TextPairDestIP})
        QCOMPARE(box->text(), QStringLiteral("N/A"));
    QVERIFY(!u.ResetSystem->isChecked());
    QCOMPARE(u.TxtSendtoTalvex->text(), QString());
    QCOMPARE(u.TxtRecvFromTalvex->text(), QString());
    // The time labels return to their placeholder words, not to empty text.
    QCOMPARE(u.txtTimeStart->text(), QStringLiteral("Time Start"));
    QCOMPARE(u.txtTimeStop->text(), QStringLiteral("Time Stop"));
    QVERIFY(u.TimerMode->isHidden());
    // Kept as they were: the interval and the CAN parameter panel.
    QCOMPARE(u.IntervalVal->text(), QStringLiteral("750"));
    QCOMPARE(u.CANBaudText->currentText(), QStringLiteral("1000K"));
    QCOMPARE(u.ACMText_0->text(), QStringLiteral("FF"));
    // The simulator notices the closed configuration channel asynchronously, so the count is
    // retried until it reaches zero.
    QTRY_COMPARE(f.sim.configClientCount(), 0);
    // A user-requested disconnect shows no message box.
    QCOMPARE(f.notifier.messages, QStringList());
}

// The simulator closing every client must bring the window to the disconnected state on its own,
// without a message box, and leave nothing behind that blocks the next connect.
void TestMainForm::droppedConnectionIsNoticed()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    f.sim.dropAllClients();
    QTRY_COMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
                 QStringLiteral("Not Connected"));
    QVERIFY(f.ui().Connect->isEnabled());
    QVERIFY(f.form->link().bothClosed());
    QCOMPARE(enabledNames(*f.form, kSwitchedControls), QStringList());
    QCOMPARE(f.notifier.messages, QStringList());
    // And a new connection works.
    QVERIFY(f.connectGateway());
}

// `button` is the setting sent, `resetSystem` the check box state, `message` the information text
// expected and `restarts` whether the connection ends. The rows show that only the two address
// settings with Reset System end it. The gateway address with Reset System, and the pair link with
// Reset System (which asks for a restart instead), keep it.
void TestMainForm::settingKeepsOrEndsTheConnection_data()
{
    QTest::addColumn<QString>("button"); // opens the address dialog, or sends the pair link
    QTest::addColumn<bool>("resetSystem");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("restarts");
    const QString reconnect = QStringLiteral("Setting has been changed, please reconnect.");
    QTest::newRow("gateway, Reset System") << "SetNetwork_0" << true << reconnect << false;
    QTest::newRow("ip") << "SetNetwork_2" << false << reconnect << false;
    QTest::newRow("ip, Reset System") << "SetNetwork_2" << true << reconnect << true;
    QTest::newRow("pair remote ip, Reset System") << "SetPairDestIP" << true << reconnect << true;
    QTest::newRow("pair link, Reset System")
        << "SetPairConf" << true << QStringLiteral("Setting has been changed, please restart.")
        << false;
}

// The frames ask for the end of the connection; the window shows it as a disconnect does.
void TestMainForm::settingKeepsOrEndsTheConnection()
{
    QFETCH(QString, button);
    QFETCH(bool, resetSystem);
    QFETCH(QString, message);
    QFETCH(bool, restarts);
    // The simulator starts with pair link on, for the pair-link rows.
    talvex::sim::Options options;
    options.state.pairEnabled = 1;
    UiFixture f(options);
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    f.ui().ResetSystem->setChecked(resetSystem);
    f.form->findChild<QPushButton *>(button)->click();
    // Only the address buttons open `SetIPGwMask`; typing the address and pressing its confirm
    // button sends the setting. The pair-link button sends at once, with no dialog.
    if (auto *dialog = f.form->findChild<talvex::ui::SetIPGwMask *>()) {
        QTest::keyClicks(dialog->ui().Text1, QStringLiteral("192.168.255.3"));
        dialog->ui().Command1->click();
    }

    QCOMPARE(f.notifier.messages, QStringList{"Information: " + message});
    // Any settings dialog is gone after the setting, whichever path was taken.
    QTRY_VERIFY(!f.form->findChild<talvex::ui::SettingsDialog *>());
    QVERIFY(f.form->isEnabled());
    // An ended connection looks like a disconnect: placeholders in the fields, Reset System
    // unchecked and the configuration client gone from the simulator. A kept connection leaves
    // both channels up and Reset System as it was set.
    if (restarts) {
        QTRY_COMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
                     QStringLiteral("Not Connected"));
        QVERIFY(f.ui().Connect->isEnabled());
        QVERIFY(!f.ui().ResetSystem->isChecked());
        QCOMPARE(f.ui().GatewayText->text(), QStringLiteral("N/A"));
        QTRY_COMPARE(f.sim.configClientCount(), 0);
    } else {
        QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
                 QStringLiteral("Connected"));
        QVERIFY(f.form->link().bothConnected());
        QCOMPARE(f.ui().ResetSystem->isChecked(), resetSystem);
    }
}

// `close` returns true when the close is accepted. Both channels are closed by the time it
// returns, and the simulator then sees both of its clients leave.
void TestMainForm::closeBoxClosesChannels()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    QVERIFY(f.form->close());
    QVERIFY(f.form->link().bothClosed());
    QTRY_COMPARE(f.sim.configClientCount(), 0);
    QTRY_COMPARE(f.sim.dataClientCount(), 0);
}

// Whatever holds the link or the operations (frames, an open settings dialog, the log controls
// and their trace window) is gone before the operations go, and the link after them.
// File menu: a profile applied shows its values in the window's fields (the read-back goes
// through the window), and the saved file holds them. Both commands need a connected gateway.
void TestMainForm::settingsFilesThroughTheMenu()
{
    UiFixture f;
    QVERIFY(f.start());
    const auto &u = f.ui();
    // Save and apply are off before connecting and come on with the connection.
    QVERIFY(!u.SaveGatewaySettings->isEnabled());
    QVERIFY(!u.ApplyGatewaySettings->isEnabled());
    QVERIFY(f.connectGateway());
    QVERIFY(u.SaveGatewaySettings->isEnabled());
    QVERIFY(u.ApplyGatewaySettings->isEnabled());

    // The temporary directory and both files in it are removed when `dir` goes out of scope at the
    // end of the test.
    QTemporaryDir dir;
    const QString profile = dir.filePath(QStringLiteral("line7.json"));
    const QString saved = dir.filePath(QStringLiteral("saved.json"));
    {
        QFile file(profile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The profile changes two keys, COM2 parity and the web ID, which gives the two
        // differences counted below.
        file.write(R"({"com2": {"parity": "Even"}, "web": {"id": "line7"}})");
    }
    auto &settingsFile = f.frame<talvex::ui::GatewaySettingsFile>();
    // The chooser stands in for the file dialog, returning the profile path for Apply and the
    // output path for Save.
    settingsFile.setFileChooser([&](QWidget *, talvex::ui::GatewaySettingsFile::FileUse use) {
        return use == talvex::ui::GatewaySettingsFile::FileUse::Apply ? profile : saved;
    });
    int asked = 0;
    // The confirmation records how many differences it was shown. Its false answer still lets the
    // apply go ahead, as the information message shows.
    settingsFile.setConfirmation(
        [&](QWidget *, const QString &, const QList<talvex::gateway::KeyDifference> &differences) {
            asked = int(differences.size());
            return std::optional<bool>(false);
        });

    u.ApplyGatewaySettings->trigger();
    QCOMPARE(asked, 2);
    QCOMPARE(f.notifier.messages, QStringList{"Information: line7.json applied to the gateway.\n"
                                              "Changed: COM2, web login."});
    QCOMPARE(u.WebIDText->text(), QStringLiteral("line7"));
    // COM2 shows the simulator's stored status after the apply, and the `,E,` in it comes from the
    // Even parity in the profile.
    QCOMPARE(u.ComText_1->text(), QString::fromLatin1(f.sim.state().comStatus[1]));
    QVERIFY(u.ComText_1->text().contains(QStringLiteral(",E,")));

    u.SaveGatewaySettings->trigger();
    // `readProfileFile` yields either a profile or an error text, printed if the read fails.
    const talvex::gateway::ProfileFileRead read = talvex::gateway::readProfileFile(saved);
    QVERIFY2(read.profile, qPrintable(read.error));
    QCOMPARE(read.profile->web->id, QStringLiteral("line7"));

    // Disconnecting turns both menu commands off again.
    u.Disconnect->click();
    QVERIFY(!u.SaveGatewaySettings->isEnabled());
    QVERIFY(!u.ApplyGatewaySettings->isEnabled());
}

// Opens a settings dialog through `SetCom_0` and the trace window through `CanTrace`, then records
// a `QPointer` to every child widget and to the log controls. A `QPointer` becomes null when its
// object is destroyed, so when the operations object is destroyed, the count of non-null pointers
// tells how many parts still exist. `left` starts at -1, so the test also fails if that signal
// never fires.
void TestMainForm::partsGoBeforeTheLink()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    f.ui().SetCom_0->click();
    f.ui().CanTrace->trigger();
    QVERIFY(f.form->findChild<talvex::ui::SettingsDialog *>());
    QList<QPointer<QObject>> parts;
    for (QWidget *widget : f.form->findChildren<QWidget *>())
        parts << widget;
    parts << f.form->findChild<talvex::ui::CanLogControls *>();
    // More than fifty parts shows the list really covers the window's widgets.
    QVERIFY(parts.size() > 50);
    qsizetype left = -1;
    QObject::connect(&f.form->operations(), &QObject::destroyed, [&] {
        left = std::count_if(parts.begin(), parts.end(),
                             [](const QPointer<QObject> &part) { return !part.isNull(); });
    });
    // The log controls are released before the window itself.
    f.controls.reset();
    f.form.reset();
    QCOMPARE(left, 0);
}

// Feeds reply updates straight into the window, without a connection, and watches the signals the
// panels emit for them.
void TestMainForm::replyUpdatesRunControlBehaviours()
{
    namespace p = talvex::protocol;
    UiFixture f;
    QVERIFY(f.start());
    using talvex::ui::CanParameterPanel;
    using talvex::ui::PairLinkPanel;
    QSignalSpy baud(&f.frame<CanParameterPanel>(), &CanParameterPanel::canBaudRateSelected);
    QSignalSpy pair(&f.frame<PairLinkPanel>(), &PairLinkPanel::pairCheckBoxClicked);
    QSignalSpy option(&f.frame<PairLinkPanel>(), &PairLinkPanel::pairOptionClicked);
    const auto &u = f.ui();

    using Field = p::GatewayField;

    // The same position again still runs the baud-rate behaviour.
    f.form->applyReplyUpdate(p::numberField(Field::CanBaudRate, 9));
    f.form->applyReplyUpdate(p::numberField(Field::CanBaudRate, 9));
    // Each update emitted the signal even though the second one did not change the selection.
    QCOMPARE(baud.size(), 2);
    QCOMPARE(baud.at(1).at(0).toInt(), 9);
    QCOMPARE(u.CANBaudText->currentIndex(), 9);

    f.form->applyReplyUpdate(p::numberField(Field::PairEnabled, 1));
    QVERIFY(u.ChkBoxEnableCANPair->isChecked());
    QCOMPARE(pair.size(), 1);
    // A value beyond the check box's three states leaves it, and runs nothing.
    f.form->applyReplyUpdate(p::numberField(Field::PairEnabled, 3));
    QVERIFY(u.ChkBoxEnableCANPair->isChecked());
    QCOMPARE(pair.size(), 1);

    f.form->applyReplyUpdate(p::numberField(Field::PairRole, 1));
    QVERIFY(u.Option2_1->isChecked());
    QVERIFY(!u.Option2_0->isChecked());
    QVERIFY(u.Option1_0->isChecked());
    QCOMPARE(option.size(), 1);
    // The pair role lands on the second option group: the signal carries the group 2 and the
    // button 1, and the first group keeps its default.
    QCOMPARE(option.at(0).at(0).toInt(), 2);
    QCOMPARE(option.at(0).at(1).toInt(), 1);
    // A button that no group has changes and runs nothing.
    for (const int button : {2, -1})
        f.form->applyReplyUpdate(p::numberField(Field::PairProtocol, button));
    QVERIFY(u.Option1_0->isChecked());
    QVERIFY(!u.Option1_1->isChecked());
    QCOMPARE(option.size(), 1);

    // A text field with an index lands in the box of that index, here `BTRText_1`.
    f.form->applyReplyUpdate(p::textField(Field::BitTiming, "1C", 1));
    f.form->applyReplyUpdate(p::textField(Field::ComStatus, "\xb5", 0));
    f.form->applyReplyUpdate(p::textField(Field::Firmware, "v2.0.0"));
    QCOMPARE(u.BTRText_1->text(), QStringLiteral("1C"));
    // A single non-ASCII byte shows as the character with the same code, as in Latin-1.
    QCOMPARE(u.ComText_0->text(), QString(QChar(0xb5)));
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::FirVer), QStringLiteral("v2.0.0"));

    // `showConsoleText` writes straight into the answer box.
    f.form->showConsoleText(QStringLiteral("text"));
    QCOMPARE(u.TxtRecvFromTalvex->text(), QStringLiteral("text"));
}

void TestMainForm::keysRunEnabledCommands()
{
    UiFixture f;
    QVERIFY(f.start());
    // The window must be active so key clicks reach its shortcuts and default button.
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    f.ui().SSTab1->setCurrentIndex(1);

    // F3 while disconnected: its command is disabled, nothing happens.
    QTest::keyClick(f.form.get(), Qt::Key_F3);
    QCOMPARE(f.ui().SSTab1->currentIndex(), 1);

    // F2 opens the dialog and leaves the tab alone, as the menu command does.
    QTest::keyClick(f.form.get(), Qt::Key_F2);
    QPointer<talvex::ui::SettingSocket> dialog = f.form->settingSocket();
    QVERIFY(dialog);
    QCOMPARE(f.ui().SSTab1->currentIndex(), 1);
    // The retry waits for the `QPointer` to turn null, so the dialog must be deleted, not just
    // hidden.
    dialog->close();
    QTRY_VERIFY(!dialog);

    // Enter presses the window's default button, Connect, which selects "Settings" first.
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QTest::keyClick(f.form.get(), Qt::Key_Return);
    QTRY_VERIFY(f.form->settingSocket());
    // The tab changed to Settings before the dialog came up, unlike the F2 path.
    QCOMPARE(f.ui().SSTab1->currentIndex(), 0);
}

void TestMainForm::tabKeyFollowsTabOrder_data()
{
    // Each row names the widget that starts with focus, the direction of the key, and the widget
    // expected to get focus next.
    QTest::addColumn<QString>("from");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("to");
    QTest::newRow("within the editor") << "CANPara_0" << true << "CANPara_1";
    // Connect is disabled once connected.
    QTest::newRow("editor to top strip") << "SendCmd" << true << "Disconnect";
    // `qt_tabwidget_tabbar` is the object name Qt gives a tab widget's tab bar.
    QTest::newRow("tab row to timer frame") << "qt_tabwidget_tabbar" << true << "IntervalVal";
    QTest::newRow("receive area to console") << "EnableReceive" << true << "txtTimeStart";
    // Back-tab from the first stop wraps around to the last stop.
    QTest::newRow("back from the first stop") << "CANPara_0" << false << "ClearResult";
}

// Connected to a gateway in operation mode: the "Test" tab comes up with the focus on the first
// stop, and Tab walks the stops in order, passing over the hidden "Settings" page.
void TestMainForm::tabKeyFollowsTabOrder()
{
    QFETCH(QString, from);
    QFETCH(bool, forward);
    QFETCH(QString, to);
    UiFixture f;
    f.sim.state().mode = 1;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway());
    // The operation-mode gateway puts the window on Test, the page the rows walk.
    QCOMPARE(f.ui().SSTab1->currentIndex(), 1);
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // The focus moves to the first stop only after the window activates, so this waits for it.
    QTRY_COMPARE(QApplication::focusWidget(), f.ui().CANPara_0);

    auto *start = f.form->findChild<QWidget *>(from);
    QVERIFY(start);
    // Focus is set with a tab reason so the start widget takes it the same way the Tab key would
    // give it.
    start->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), start);
    QTest::keyClick(start, forward ? Qt::Key_Tab : Qt::Key_Backtab);
    QVERIFY(QApplication::focusWidget());
    QCOMPARE(QApplication::focusWidget()->objectName(), to);
}

// `QTEST_MAIN` supplies `main`, which creates the application and runs every test slot in
// declaration order. The moc include is needed because the `Q_OBJECT` class is declared in this
// source file.
QTEST_MAIN(TestMainForm)
#include "tst_main_form.moc"
