// SPDX-License-Identifier: MIT
// The CAN bus pair link frame: check box, option groups and its Set button, against the simulator,
// without the main window.
#include "settings_test_support.h"

#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/ui_SetIPGwMask.h"

#include <QRadioButton>

using namespace talvex;
using test::kReplyTimeoutMs;

namespace {

// The two notices a pair Set can end in: kRestart when the gateway accepts it, kFailure when the
// reply wait runs out.
const QString kRestart = QStringLiteral("Information: Setting has been changed, please restart.");
const QString kFailure = QStringLiteral("Information: Setting Failure");

sim::Options pairOptions(int enabled, int protocol, int role)
{
    sim::Options options;
    options.state.pairEnabled = enabled;
    options.state.pairProtocol = protocol;
    options.state.pairRole = role;
    options.state.pairRemoteIp = "192.168.255.9";
    return options;
}

} // namespace

class TestPairLink : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void cleanupTestCase() { f.reset(); }

    void gatewayValuesShown_data();
    void gatewayValuesShown();
    void tickAndClear();
    void greyBoxTicksAndClearsUnderTheUser();
    void setPairConf_data();
    void setPairConf();
    void storedValueWithoutButton();
    void failureOnlyAfterTimeout();
    void secondSetDuringWaitRefused();
    void remoteIpThroughAddressDialog();

private:
    void start(sim::Options options = {});
    std::array<QRadioButton *, 4> options() const;

    // Built by the first start() and kept across all cases. cleanupTestCase releases it once,
    // after the last case.
    std::unique_ptr<test::SettingsFramesFixture> f;
};

void TestPairLink::cleanup()
{
    test::tidyUp(f);
}

// One set of frames serves every case: the simulator takes the case's settings and the frames
// read them again.
void TestPairLink::start(sim::Options options)
{
    // Later cases reuse the connected fixture and only push the case's state through test::renew.
    // A failed QVERIFY here leaves start alone; the failure is still recorded for the case.
    if (f) {
        QVERIFY(test::renew(*f, options.state));
        return;
    }
    f = test::connectedFixture(std::move(options));
    QVERIFY(f);
}

// Fixed order: indexes 0 and 1 are the protocol group, 2 and 3 the role group. A protocol value p
// maps to index p and a role value r to index 2 + r.
std::array<QRadioButton *, 4> TestPairLink::options() const
{
    const auto &u = f->ui();
    return {u.Option1_0, u.Option1_1, u.Option2_0, u.Option2_1};
}

void TestPairLink::gatewayValuesShown_data()
{
    // The command is "99$PPC03" followed by the enabled, protocol and role digits. For example,
    // on, UDP, server is 1, 1, 0, which gives "99$PPC03110".
    QTest::addColumn<int>("enabled");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("remoteIp");
    QTest::addColumn<QByteArray>("command");
    // A link that is off still shows the gateway's protocol and role, on disabled buttons.
    QTest::newRow("off, UDP, client")
        << 0 << 1 << 1 << "192.168.255.9" << QByteArray("99$PPC03011");
    QTest::newRow("on, UDP, server") << 1 << 1 << 0 << "192.168.255.9" << QByteArray("99$PPC03110");
    QTest::newRow("off, TCP, server")
        << 0 << 0 << 0 << "192.168.255.9" << QByteArray("99$PPC03000");
}

void TestPairLink::gatewayValuesShown()
{
    QFETCH(int, enabled);
    QFETCH(int, protocol);
    QFETCH(int, role);
    QFETCH(QString, remoteIp);
    QFETCH(QByteArray, command);

    start(pairOptions(enabled, protocol, role));
    const auto &u = f->ui();
    // The check box stays enabled in every row; the radio buttons and the remote IP button follow
    // its checked state.
    QCOMPARE(u.ChkBoxEnableCANPair->isChecked(), enabled == 1);
    QVERIFY(u.ChkBoxEnableCANPair->isEnabled());
    const std::array<QRadioButton *, 4> buttons = options();
    QVERIFY(buttons[std::size_t(protocol)]->isChecked());
    QVERIFY(buttons[2 + std::size_t(role)]->isChecked());
    for (QRadioButton *button : buttons)
        QCOMPARE(button->isEnabled(), enabled == 1);
    QCOMPARE(u.SetPairDestIP->isEnabled(), enabled == 1);
    QCOMPARE(u.TextPairDestIP->text(), remoteIp);
    QCOMPARE(f->state.PairEnabled, enabled);
    QCOMPARE(f->state.PairProtocol, protocol);
    QCOMPARE(f->state.PairRole, role);

    // Set with nothing changed still sends the values as read, so the command matches the row's
    // reading.
    u.SetPairConf->click();
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{command});
    QCOMPARE(f->notifier.messages, QStringList{kRestart});
}

void TestPairLink::tickAndClear()
{
    // Starts off, with UDP (index 1) and server role (role 0, index 2) read from the gateway.
    start(pairOptions(0, 1, 0));
    const auto &u = f->ui();
    const std::array<QRadioButton *, 4> buttons = options();

    // Ticking enables both groups and keeps the gateway's protocol and role, so buttons 1 and 2
    // stay checked.
    u.ChkBoxEnableCANPair->click();
    QVERIFY(buttons[1]->isChecked());
    QVERIFY(buttons[2]->isChecked());
    for (QRadioButton *button : buttons)
        QVERIFY(button->isEnabled());
    QVERIFY(u.SetPairDestIP->isEnabled());
    QCOMPARE(f->state.PairEnabled, 1);

    u.ChkBoxEnableCANPair->click();
    QVERIFY(buttons[0]->isChecked());
    QVERIFY(buttons[2]->isChecked());
    for (QRadioButton *button : buttons)
        QVERIFY(!button->isEnabled());
    QVERIFY(!u.SetPairDestIP->isEnabled());
    QCOMPARE(f->state.PairProtocol, 0);
    QCOMPARE(f->state.PairRole, 0);
    QCOMPARE(f->state.PairEnabled, 0);
    QCOMPARE(u.TextPairDestIP->text(), QStringLiteral("192.168.255.2"));
    QCOMPARE(f->state.PairRemoteIP, QStringLiteral("192.168.255.9"));
    QVERIFY(f->sim.configCommands().isEmpty());
}

void TestPairLink::greyBoxTicksAndClearsUnderTheUser()
{
    // An enabled value of 2 is neither 0 nor 1. The box shows it partially checked, the groups are
    // disabled and the state holds 0.
    start(pairOptions(2, 1, 1));
    QCheckBox *box = f->ui().ChkBoxEnableCANPair;
    QCOMPARE(box->checkState(), Qt::PartiallyChecked);
    QVERIFY(!f->ui().Option1_1->isEnabled());
    QCOMPARE(f->state.PairEnabled, 0);

    // From the partial state a click goes to Checked, and later clicks alternate Checked and
    // Unchecked, never back to partial.
    const Qt::CheckState expected[] = {Qt::Checked, Qt::Unchecked, Qt::Checked};
    for (const Qt::CheckState state : expected) {
        box->click();
        QCOMPARE(box->checkState(), state);
        QCOMPARE(f->ui().Option1_1->isEnabled(), state == Qt::Checked);
        QCOMPARE(f->state.PairEnabled, state == Qt::Checked ? 1 : 0);
    }
}

void TestPairLink::setPairConf_data()
{
    // The default gateway state reads as off with protocol and role 0. So "on as read" sends
    // "99$PPC03100" and "off" sends "99$PPC03000".
    QTest::addColumn<bool>("tick");
    QTest::addColumn<int>("protocolButton"); // -1: leave as it is
    QTest::addColumn<int>("roleButton");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("on, UDP, client") << true << 1 << 1 << QByteArray("99$PPC03111");
    QTest::newRow("on, TCP, client") << true << 0 << 1 << QByteArray("99$PPC03101");
    QTest::newRow("on as read") << true << -1 << -1 << QByteArray("99$PPC03100");
    QTest::newRow("off") << false << -1 << -1 << QByteArray("99$PPC03000");
}

void TestPairLink::setPairConf()
{
    QFETCH(bool, tick);
    QFETCH(int, protocolButton);
    QFETCH(int, roleButton);
    QFETCH(QByteArray, command);

    start();
    const auto &u = f->ui();
    if (tick)
        u.ChkBoxEnableCANPair->click();
    const std::array<QRadioButton *, 4> buttons = options();
    if (protocolButton >= 0)
        buttons[std::size_t(protocolButton)]->click();
    if (roleButton >= 0)
        buttons[2 + std::size_t(roleButton)]->click();
    u.SetPairConf->click();

    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{command});
    QCOMPARE(f->notifier.messages, QStringList{kRestart});
    QVERIFY(f->connected());
}

void TestPairLink::storedValueWithoutButton()
{
    start();
    // 5 and 7 match no radio button. Ticking the box checks Option1_0 and Option2_0, yet the state
    // keeps 5 and 7.
    f->state.PairProtocol = 5;
    f->state.PairRole = 7;
    f->ui().ChkBoxEnableCANPair->click();
    QVERIFY(f->ui().Option1_0->isChecked());
    QVERIFY(f->ui().Option2_0->isChecked());
    QCOMPARE(f->state.PairProtocol, 5);
    QCOMPARE(f->state.PairRole, 7);

    // Set sends the stored numbers, not the checked buttons: enabled 1, protocol 5, role 7 give
    // "99$PPC03157".
    f->ui().SetPairConf->click();
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"99$PPC03157"});
}

void TestPairLink::failureOnlyAfterTimeout()
{
    start(pairOptions(1, 1, 1));
    // With the simulator's reject setting on, the probe sees the frame wait at least
    // kReplyTimeoutMs with no notice, then log kFailure once.
    f->sim.faults().reject = true;
    const test::WaitProbe probe(*f);
    f->ui().SetPairConf->click();

    QVERIFY(probe.sawWait());
    QCOMPARE(probe.messagesDuringWait(), 0);
    QVERIFY(probe.elapsedMs() >= kReplyTimeoutMs);
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"99$PPC03111"});
    QCOMPARE(f->notifier.messages, QStringList{kFailure});
    // After a failure the frame keeps showing the values it sent.
    QVERIFY(f->ui().ChkBoxEnableCANPair->isChecked());
    QVERIFY(f->ui().Option1_1->isChecked());
    QVERIFY(f->ui().Option2_1->isChecked());
    QCOMPARE(f->state.PairEnabled, 1);
}

void TestPairLink::secondSetDuringWaitRefused()
{
    start();
    f->sim.faults().reject = true;
    // The timer fires at a third of the timeout while the first Set still awaits its reply. The
    // checks after the outer click expect the whole wait to be over by the time it returns.
    QTimer::singleShot(kReplyTimeoutMs / 3, this, [this] {
        QVERIFY(f->link.awaitingReply());
        f->ui().SetPairConf->click();
    });
    f->ui().SetPairConf->click();

    // The second click is refused with one beep and sends nothing, so only one command reaches the
    // simulator.
    QCOMPARE(f->notifier.beeps, 1);
    QCOMPARE(f->sim.configCommands().size(), 1);
    QCOMPARE(f->notifier.messages, QStringList{kFailure});
}

void TestPairLink::remoteIpThroughAddressDialog()
{
    start(pairOptions(1, 0, 0));
    f->ui().SetPairDestIP->click();
    // The remote IP button opens the address dialog with field type 3, starting on the gateway's
    // remote IP.
    auto *dialog = test::openDialog<ui::SetIPGwMask>(*f);
    QVERIFY(dialog);
    QCOMPARE(f->state.AddressFieldType, 3);
    QCOMPARE(dialog->ui().Text1->text(), QStringLiteral("192.168.255.9"));
    // The dialog opens with its text fully selected, so the typed address replaces it.
    QTest::keyClicks(dialog->ui().Text1, QStringLiteral("192.168.255.3"));
    dialog->ui().Command1->click();

    // After "99$PPIP", each of the four parts is padded to three digits. The frame text takes the
    // new address while the state keeps the value read when connecting.
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"99$PPIP192168255003"});
    QCOMPARE(f->ui().TextPairDestIP->text(), QStringLiteral("192.168.255.3"));
    QCOMPARE(f->state.PairRemoteIP, QStringLiteral("192.168.255.9"));
}

QTEST_MAIN(TestPairLink)
#include "tst_pair_link.moc"
