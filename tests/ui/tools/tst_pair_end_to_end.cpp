// SPDX-License-Identifier: MIT
// From the window alone, as a user commissions two gateways: each is given its pair link (on,
// protocol, server or client) and its partner's address, and restarted with "Reset System"; then
// a link test carries frames from one gateway's bus to the other's over that link.
#include "gateway/link_test.h"
#include "link/shared_state.h"
#include "link_test_figures.h"
#include "sim/fleet.h"
#include "sim_peer.h"
#include "ui/main/main_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/ui_SettingSocket.h"
#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/ui_SetIPGwMask.h"
#include "ui/tools/link_test_window.h"
#include "ui/tools/ui_LinkTest.h"
#include "ui/widgets/notifier.h"
#include "window_controls.h"

#include <QAction>
#include <QLabel>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace talvex;
using sim::test::waitUntil;
using talvex::test::figure;

namespace {

// Two gateways of their own, away from the addresses the other window tests use.
const QHostAddress kFirst(QStringLiteral("127.0.21.2"));
constexpr int kReplyTimeoutMs = 2000;
// Long enough for a restart pause, a reconnection and a pair link coming up.
constexpr int kRestartWaitMs = 15000;

const QString kRestartMessage =
    QStringLiteral("Information: Setting has been changed, please restart.");
const QString kReconnectMessage =
    QStringLiteral("Information: Setting has been changed, please reconnect.");

class PairedByTheWindow {
public:
    PairedByTheWindow()
    {
        sim::Options options;
        options.listen = kFirst;
        options.restartMs = 300;
        fleet = std::make_unique<sim::Fleet>(2, options);
        // The window's remembered settings (its CAN database) are not the user's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }

    bool start()
    {
        if (!fleet->start())
            return false;
        // One window, as on a commissioning PC: the connection dialog chooses the gateway.
        form = std::make_unique<ui::MainForm>(state, notifier,
                                              link::Ports{fleet->dataPort(), fleet->configPort()});
        controls = std::make_unique<test::WindowControls>(*form);
        form->show();
        return true;
    }

    QString address(int gateway) const { return fleet->address(gateway).toString(); }
    const test::WindowControls &ui() const { return *controls; }
    bool connected() const
    {
        return form->panelText(talvex::ui::StatusPanel::ConnStatus) == QStringLiteral("Connected");
    }

    // Connect (enabled only while disconnected), the connection dialog, the gateway's address typed
    // into its IP box, Connect.
    bool connectTo(int gateway)
    {
        if (!ui().Connect->isEnabled())
            return false;
        ui().Connect->click();
        ui::SettingSocket *dialog = form->settingSocket();
        if (!dialog)
            return false;
        dialog->ui().Text1->setText(address(gateway));
        dialog->ui().Text3->setText(QString::number(kReplyTimeoutMs));
        dialog->ui().Command1->click();
        return connected();
    }

    QTemporaryDir settingsDir;
    std::unique_ptr<sim::Fleet> fleet;
    link::SharedState state;
    ui::RecordingNotifier notifier;
    std::unique_ptr<ui::MainForm> form;
    std::unique_ptr<test::WindowControls> controls;
};

} // namespace

class TestPairEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pairRestartAndLinkTest_data()
    {
        QTest::addColumn<int>("protocol"); // the index of the TCP / UDP button
        QTest::addColumn<QByteArray>("serverCommand");
        QTest::addColumn<QByteArray>("clientCommand");
        QTest::newRow("TCP") << 0 << QByteArray("99$PPC03100") << QByteArray("99$PPC03101");
        QTest::newRow("UDP") << 1 << QByteArray("99$PPC03110") << QByteArray("99$PPC03111");
    }

    void pairRestartAndLinkTest()
    {
        QFETCH(int, protocol);
        QFETCH(QByteArray, serverCommand);
        QFETCH(QByteArray, clientCommand);

        PairedByTheWindow f;
        QVERIFY2(f.start(), qPrintable(f.fleet->errorString()));
        const std::array<QByteArray, 2> commands{serverCommand, clientCommand};

        // 1. Gateway 0 becomes the server and gateway 1 the client, each pointed at the other,
        //    through the pair link frame and the address dialog; "Reset System" restarts each.
        for (int gateway = 0; gateway < 2; ++gateway) {
            const int partner = 1 - gateway;
            QVERIFY2(f.connectTo(gateway), qPrintable(f.notifier.messages.join(u'\n')));
            sim::GatewaySimulator &sim = f.fleet->gateway(gateway);
            sim.clearLogs();
            f.notifier.messages.clear();

            const test::WindowControls &u = f.ui();
            QVERIFY(!u.ChkBoxEnableCANPair->isChecked());
            u.ChkBoxEnableCANPair->click();
            (protocol == 0 ? u.Option1_0 : u.Option1_1)->click();
            (gateway == 0 ? u.Option2_0 : u.Option2_1)->click();
            u.SetPairConf->click();
            QCOMPARE(f.notifier.messages, QStringList{kRestartMessage});
            QVERIFY(f.connected());

            u.ResetSystem->click();
            QVERIFY(u.ResetSystem->isChecked());
            QVERIFY(u.SetPairDestIP->isEnabled());
            u.SetPairDestIP->click();
            QPointer<ui::SetIPGwMask> dialog = f.form->findChild<ui::SetIPGwMask *>();
            QVERIFY(dialog);
            QVERIFY(!f.form->isEnabled());
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Set CAN Pair Remote IP ... "));
            // The old address is selected: typing replaces it.
            QTest::keyClicks(dialog->ui().Text1, f.address(partner));
            QCOMPARE(dialog->ui().Text1->text(), f.address(partner));
            QTest::keyClick(dialog->ui().Text1, Qt::Key_Return);

            QCOMPARE(f.notifier.messages, (QStringList{kRestartMessage, kReconnectMessage}));
            const QByteArray remote =
                "99$PPIP" + QByteArray(gateway == 0 ? "127000021003" : "127000021002");
            QCOMPARE(sim.configCommands(),
                     (QList<QByteArray>{commands[std::size_t(gateway)], remote, "33reset"}));
            QTRY_VERIFY(dialog.isNull());
            QVERIFY(f.form->isEnabled());
            QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
                     QStringLiteral("Not Connected"));
            QVERIFY(!u.ResetSystem->isChecked());
        }

        // 2. Both restarted: each answers again and reads back the pair link it was given, and the
        //    link between them comes up.
        for (int gateway : {1, 0}) {
            QVERIFY(waitUntil([&] { return !f.fleet->gateway(gateway).isRestarting(); },
                              kRestartWaitMs));
            QVERIFY(f.connectTo(gateway));
            const test::WindowControls &u = f.ui();
            QVERIFY(u.ChkBoxEnableCANPair->isChecked());
            QVERIFY((protocol == 0 ? u.Option1_0 : u.Option1_1)->isChecked());
            QVERIFY((gateway == 0 ? u.Option2_0 : u.Option2_1)->isChecked());
            QCOMPARE(u.TextPairDestIP->text(), f.address(1 - gateway));
            if (gateway == 1) {
                u.Disconnect->click();
                QVERIFY(!f.connected());
            }
        }
        QVERIFY(waitUntil(
            [&] {
                return f.fleet->gateway(0).pairStats().up && f.fleet->gateway(1).pairStats().up;
            },
            kRestartWaitMs));

        // 3. Connected to gateway 0: a link test to gateway 1's address, from the Actions menu.
        QVERIFY(f.connected());
        QCOMPARE(f.state.GatewayIP, f.address(0));
        f.form->findChild<QAction *>(QStringLiteral("LinkTest"))->trigger();
        auto *window = f.form->findChild<ui::LinkTestWindow *>();
        QVERIFY(window);
        window->ui().DestinationOther->click();
        QTest::keyClicks(window->ui().DestinationAddress, f.address(1));
        window->ui().Rate->setValue(500);
        window->ui().Duration->setValue(1); // 500 frames
        // DEST's data connection opens first; the run starts once it is open.
        window->ui().Start->click();
        QVERIFY2(
            waitUntil([&] { return window->run() && window->run()->finished(); }, kRestartWaitMs),
            qPrintable(window->ui().Verdict->text()));

        const gateway::LinkTestReport report = window->run()->report();
        QCOMPARE(report.sent, 500u);
        QCOMPARE(report.received, 500u);
        QCOMPARE(report.lost, 0u);
        QCOMPARE(report.duplicated, 0u);
        QCOMPARE(report.outOfOrder, 0u);
        QVERIFY(report.pass);
        QCOMPARE(figure(*window, QStringLiteral("Received")), QStringLiteral("500"));
        QCOMPARE(figure(*window, QStringLiteral("Lost")), QStringLiteral("0 (0.00%)"));
        QVERIFY2(window->ui().Verdict->text().startsWith(
                     QStringLiteral("PASS  500 sent, 500 received, 0 lost, latency p99 ")),
                 qPrintable(window->ui().Verdict->text()));
        // The frames crossed the pair link: the two buses have nothing else in common.
        QVERIFY(f.fleet->gateway(0).pairStats().framesSent >= 500u);
        QVERIFY(f.fleet->gateway(1).pairStats().framesReceived >= 500u);
    }
};

QTEST_MAIN(TestPairEndToEnd)
#include "tst_pair_end_to_end.moc"
