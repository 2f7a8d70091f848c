// SPDX-License-Identifier: MIT
// The connection dialog and the about box: defaults, timeout text, closing early, status copies.
#include "tests/sim/stalled_port.h"
#include "ui/main/about_form.h"
#include "ui/main/ui_AboutForm.h"
#include "ui_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

using talvex::test::UiFixture;
using talvex::ui::SettingSocket;

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void timeoutText_data();
    void timeoutText();
    void dialogStartsFromDefaults();
    void dialogReopensWithTheLastAddress();
    void errorBoxIsWiderThanItsTitle_data();
    void errorBoxIsWiderThanItsTitle();
    void timeoutTextBecomesReplyTimeout();
    void hostIsTrimmed();
    void connectToFillsTheBoxesAndPressesConnect_data();
    void connectToFillsTheBoxesAndPressesConnect();
    void closeBoxBeforeConnect();
    void closeBoxDuringConnectionWait();
    void failedChannelEndsTheWait();
    void aboutCopiesStatusPanels();
    void aboutClosesOnBackgroundPress();
    void aboutClosesWhenMainWindowIsActivated();
};

void TestDialogs::timeoutText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("timeout");
    // replyTimeoutFrom reads only the leading number, so "5/00" gives 5. Halves round to even,
    // text without digits gives 0, and values past 32767 (the largest std::int16_t, the type
    // ReplyTimeout is cast to) are clamped.
    QTest::newRow("slash ends the number") << "5/00" << 5;
    QTest::newRow("half rounds to even, down") << "12.5" << 12;
    QTest::newRow("half rounds to even, up") << "13.5" << 14;
    QTest::newRow("above half") << "7.6" << 8;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no number") << "." << 0;
    QTest::newRow("plain") << "5000" << 5000;
    QTest::newRow("largest") << "32767" << 32767;
    QTest::newRow("too large is clamped") << "99999" << 32767;
}

void TestDialogs::timeoutText()
{
    QFETCH(QString, text);
    QFETCH(int, timeout);
    QCOMPARE(SettingSocket::replyTimeoutFrom(text), timeout);
}

void TestDialogs::dialogStartsFromDefaults()
{
    UiFixture f;
    QVERIFY(f.start());
    SettingSocket *dialog = f.openDialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Setting"));
    // While the dialog is open, the main window is disabled.
    QVERIFY(!f.form->isEnabled());
    QVERIFY(dialog->isEnabled());
    // The default address is selected, so typing replaces it.
    QCOMPARE(dialog->ui().Text1->selectedText(), QStringLiteral("192.168.255.1"));
    QCOMPARE(dialog->ui().Text1->maxLength(), 15);
    QCOMPARE(dialog->ui().Text3->text(), QStringLiteral("5000"));
    QCOMPARE(dialog->ui().Text3->maxLength(), 5);
    QVERIFY(dialog->ui().Text2->isHidden());
    QVERIFY(!dialog->ui().Text2->isEnabled());
    // As the default button, Command1 is the one Enter presses.
    QVERIFY(dialog->ui().Command1->isDefault());
    dialog->ui().Text1->setText(QStringLiteral("127.0.0.9"));
    dialog->ui().Text3->setText(QStringLiteral("10"));
    dialog->close();

    // Typed but never tried: the next dialog starts from the factory address again.
    SettingSocket *again = f.openDialog(true);
    QVERIFY(again);
    QCOMPARE(again->ui().Text1->text(), QStringLiteral("192.168.255.1"));
    QCOMPARE(again->ui().Text3->text(), QStringLiteral("5000"));
    again->close();
}

void TestDialogs::dialogReopensWithTheLastAddress()
{
    UiFixture f;
    QVERIFY(f.start());
    QVERIFY(f.connectGateway(2000));
    // While connected the title names the gateway.
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Talvex Utility \u2014 127.0.0.1"));
    f.form->DisconnectTalvex();
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Talvex Utility"));
    SettingSocket *again = f.openDialog();
    QVERIFY(again);
    // Selected, so that typing replaces it and Enter reconnects.
    QCOMPARE(again->ui().Text1->selectedText(), QStringLiteral("127.0.0.1"));
    QCOMPARE(again->ui().Text3->text(), QStringLiteral("5000"));
    again->close();
}

void TestDialogs::errorBoxIsWiderThanItsTitle_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("short message") << "OK";
    QTest::newRow("the connection's message")
        << "Connect Timeout!!!\nConnection refused by 127.0.0.1:10000";
}

void TestDialogs::errorBoxIsWiderThanItsTitle()
{
    QFETCH(QString, text);
    const QString title = QStringLiteral("Error");
    const auto box = talvex::ui::messageBox(nullptr, QMessageBox::NoIcon, title, text);
    // The box is shown and exposed before its width is read, so the width is the one the window
    // really got.
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box.get()));
    // The title bar holds the title beside the window's icon and its buttons (about 100 pixels).
    const int titleWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title);
    // On failure the message gives the actual width.
    QVERIFY2(box->width() >= titleWidth + 100, qPrintable(QString::number(box->width())));
    QCOMPARE(box->text(), text);
    // Plain text format keeps any markup in the message from being rendered.
    QCOMPARE(box->textFormat(), Qt::PlainText);
}

void TestDialogs::timeoutTextBecomesReplyTimeout()
{
    UiFixture f;
    QVERIFY(f.start());
    SettingSocket *dialog = f.openDialog();
    dialog->ui().Text1->setText(QStringLiteral("127.0.0.1"));
    // "300.5" is a half and 300 is even, so it rounds down to 300.
    dialog->ui().Text3->setText(QStringLiteral("300.5"));
    // The checks run straight after the click, so the whole connection attempt ends within it.
    dialog->ui().Command1->click();
    QCOMPARE(f.state.ReplyTimeout, 300);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus), QStringLiteral("Connected"));
}

void TestDialogs::hostIsTrimmed()
{
    UiFixture f;
    QVERIFY(f.start());
    SettingSocket *dialog = f.openDialog();
    // The blanks around the typed address are dropped before it is stored as GatewayIP.
    dialog->ui().Text1->setText(QStringLiteral(" 127.0.0.1 "));
    dialog->ui().Command1->click();
    QCOMPARE(f.state.GatewayIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus), QStringLiteral("Connected"));
}

void TestDialogs::connectToFillsTheBoxesAndPressesConnect_data()
{
    QTest::addColumn<bool>("refuseData");
    QTest::addColumn<QString>("timeoutText");
    QTest::addColumn<int>("replyTimeout");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("reachable") << false << "300.5" << 300 << "Connected" << QStringList();
    // With the data port refused, the connection fails. "{data}" stands for the simulator's data
    // port, which is known only at run time and is filled in below.
    QTest::newRow("data port refused")
        << true << "5/00" << 5 << "Not Connected"
        << QStringList{"Error: Connect Timeout!!!\nConnection refused by 127.0.0.1:{data}"};
}

void TestDialogs::connectToFillsTheBoxesAndPressesConnect()
{
    QFETCH(bool, refuseData);
    QFETCH(QString, timeoutText);
    QFETCH(int, replyTimeout);
    QFETCH(QString, status);
    QFETCH(QStringList, messages);
    talvex::sim::Options options;
    options.faults.refuseData = refuseData;
    UiFixture f(options);
    QVERIFY(f.start());
    QPointer<SettingSocket> dialog = f.openDialog(true);
    QVERIFY(dialog);
    // connectTo fills both boxes and presses Connect. The address is trimmed, and the timeout text
    // goes through replyTimeoutFrom, as 300 and 5 show.
    dialog->connectTo(QStringLiteral(" 127.0.0.1 "), timeoutText);
    QCOMPARE(f.state.GatewayIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(f.state.ReplyTimeout, replyTimeout);
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus), status);
    for (QString &message : messages)
        message.replace(QStringLiteral("{data}"), QString::number(f.sim.dataPort()));
    QCOMPARE(f.notifier.messages, messages);
    QVERIFY(f.form->isEnabled());
    // The dialog is deleted after the attempt, which turns the QPointer null.
    QTRY_VERIFY(!dialog);

    // The address tried is remembered, connected or not; the timeout is not.
    f.form->DisconnectTalvex();
    SettingSocket *again = f.openDialog(true);
    QVERIFY(again);
    QCOMPARE(again->ui().Text1->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(again->ui().Text3->text(), QStringLiteral("5000"));
    again->close();
}

void TestDialogs::closeBoxBeforeConnect()
{
    UiFixture f;
    QVERIFY(f.start());
    SettingSocket *dialog = f.openDialog();
    // Closing the dialog without connecting reports nothing, leaves both channels closed, and
    // gives back the main window and its Connect button.
    QVERIFY(dialog->close());
    QCOMPARE(f.notifier.messages, QStringList());
    QVERIFY(f.form->isEnabled());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QVERIFY(f.form->link().bothClosed());
    QVERIFY(f.ui().Connect->isEnabled());
    // The window's pointer to the dialog clears only after the close has taken effect, so it is
    // polled.
    QTRY_VERIFY(!f.form->settingSocket());
}

void TestDialogs::closeBoxDuringConnectionWait()
{
    UiFixture f;
    QVERIFY(f.start());
    // The data channel neither connects nor fails: the wait can only end by its timeout.
    const talvex::test::StalledPort stalled;
    QVERIFY(stalled.port() != 0);
    // The window is built again so that its data channel aims at the stalled port, and its
    // controls are rebuilt to match the new window.
    f.form = std::make_unique<talvex::ui::MainForm>(
        f.state, f.notifier, talvex::link::Ports{stalled.port(), f.sim.configPort()});
    f.controls = std::make_unique<talvex::test::WindowControls>(*f.form);
    f.form->show();
    SettingSocket *dialog = f.openDialog();
    dialog->ui().Text1->setText(QStringLiteral("127.0.0.1"));
    // With a 30-second timeout, an elapsed time under 20 seconds can only mean the wait was cut
    // short.
    dialog->ui().Text3->setText(QStringLiteral("30000"));
    bool statusSeen = false;
    // The timer fires inside the click's wait: it records whether the panel read "Connecting..."
    // at that moment, then closes the dialog. Being parented to the dialog, it does not run if the
    // dialog is already gone.
    QTimer::singleShot(400, dialog, [&] {
        statusSeen = f.form->panelText(talvex::ui::StatusPanel::ConnStatus) ==
                     QStringLiteral("Connecting...");
        dialog->close();
    });
    QElapsedTimer clock;
    clock.start();
    dialog->ui().Command1->click();
    QVERIFY(statusSeen);
    QVERIFY2(clock.elapsed() < 20000, "the interrupted wait was not abandoned");
    // Closing the dialog ends the attempt without any message to the user.
    QCOMPARE(f.notifier.messages, QStringList());
    QVERIFY(f.form->isEnabled());
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QVERIFY(f.form->link().bothClosed());
    QTRY_VERIFY(!f.form->settingSocket());
    QCOMPARE(f.notifier.messages, QStringList());
}

void TestDialogs::failedChannelEndsTheWait()
{
    talvex::sim::Options options;
    options.faults.refuseData = true;
    UiFixture f(options);
    QVERIFY(f.start());
    SettingSocket *dialog = f.openDialog();
    dialog->ui().Text1->setText(QStringLiteral("127.0.0.1"));
    dialog->ui().Text3->setText(QStringLiteral("30000"));
    QElapsedTimer clock;
    clock.start();
    dialog->ui().Command1->click();
    // A refused channel has failed for good: the wait ends then, long before its timeout.
    QVERIFY2(clock.elapsed() < 20000, "the wait ran on after the channel had failed");
    QCOMPARE(f.notifier.messages,
             QStringList{QStringLiteral("Error: Connect Timeout!!!\nConnection refused by "
                                        "127.0.0.1:%1")
                             .arg(f.sim.dataPort())});
    // The link keeps the connection's error, which names the refusal.
    QVERIFY(
        f.form->link().connectionError().contains(QStringLiteral("refused"), Qt::CaseInsensitive));
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    // A failed connection closes both channels and enables the window again.
    QVERIFY(f.form->link().bothClosed());
    QVERIFY(f.form->isEnabled());
}

void TestDialogs::aboutCopiesStatusPanels()
{
    UiFixture f;
    QVERIFY(f.start());
    f.ui().AboutProgram->click();
    talvex::ui::AboutForm *about = f.form->aboutForm();
    QVERIFY(about);
    QVERIFY(f.form->isEnabled());
    // Before a connection, the about box copies the panels' starting texts.
    QCOMPARE(about->ui().ConnectStatusLab->text(), QStringLiteral("Not Connected"));
    QCOMPARE(about->ui().FirmVerLab->text(), QStringLiteral("None"));
    QCOMPARE(about->ui().ExecStatusLab->text(), QStringLiteral("None"));
    QCOMPARE(about->ui().Label2->text(), QStringLiteral("Ver 1.1.0"));
    about->close();
    QTRY_VERIFY(!f.form->aboutForm());

    // Simulator mode 1 is shown as "Operation Mode" once connected.
    f.sim.state().mode = 1;
    QVERIFY(f.connectGateway());
    // The menu action opens the box just as the About button does.
    f.ui().About->trigger();
    about = f.form->aboutForm();
    QVERIFY(about);
    QCOMPARE(about->ui().ConnectStatusLab->text(), QStringLiteral("Connected"));
    QCOMPARE(about->ui().FirmVerLab->text(), QStringLiteral("v1.1.1[sim]"));
    QCOMPARE(about->ui().ExecStatusLab->text(), QStringLiteral("Operation Mode"));
    // Changing tab afterwards leaves the box's copy as it was.
    f.ui().SSTab1->setCurrentIndex(0);
    QCOMPARE(about->ui().ExecStatusLab->text(), QStringLiteral("Operation Mode"));
}

void TestDialogs::aboutClosesOnBackgroundPress()
{
    UiFixture f;
    QVERIFY(f.start());
    f.ui().AboutProgram->click();
    QPointer<talvex::ui::AboutForm> about = f.form->aboutForm();
    QVERIFY(about);
    // A left click on a label leaves the box open, while a right press on its background near the
    // top right corner closes it.
    QTest::mouseClick(about->ui().Label1_2, Qt::LeftButton);
    QVERIFY(about && about->isVisible());
    QTest::mouseClick(about.data(), Qt::RightButton, {}, QPoint(about->width() - 100, 5));
    // The QPointer turning null shows that the box was deleted, not only hidden.
    QTRY_VERIFY(!about);
}

void TestDialogs::aboutClosesWhenMainWindowIsActivated()
{
    UiFixture f;
    QVERIFY(f.start());
    f.ui().About->trigger();
    QPointer<talvex::ui::AboutForm> about = f.form->aboutForm();
    QVERIFY(about);
    // The box must be the active window first, so that activating the main window is a real change
    // of focus.
    QVERIFY(QTest::qWaitForWindowActive(about));
    f.form->activateWindow();
    QTRY_VERIFY(!about);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
