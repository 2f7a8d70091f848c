// SPDX-License-Identifier: MIT
// The fault table: the window against a simulator that misbehaves in each way a real network or
// gateway can — what the user sees, what went on the wire, and that the window still answers.
// The README's "Faults it survives" table is this file's table in words.
#include "ui/main/about_form.h"
#include "ui/main/ui_AboutForm.h"
#include "ui_fixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QtTest>
#include <functional>

using talvex::sim::Options;
using talvex::test::UiFixture;

namespace {

constexpr int kTimeoutMs = 500;
const QString kMarkupFirmware =
    QStringLiteral("v1.1.1[<font color=red size=7>X</font>]<img src=x>");

struct FaultRow {
    const char *name;
    std::function<void(Options &)> fault;
    bool connects;
    QStringList connectMessages; // what the user is told while connecting; {data}: the data port
    QString gatewayText;         // the Gateway box after connecting
    QString baudRate;            // CANBaudText after connecting (a late reply of the read)
    QString consoleText;         // the console after connecting; null: not checked
    QString settingMessage;      // after pressing "Set" on the CAN parameters; null: no setting
    bool readWhole = true;       // the status read took every reply whole: fields and wire checked
    bool consoleDuringSetting = false; // a console command is sent while the setting waits
};

const FaultRow kRows[] = {
    {"no fault", [](Options &) {}, true, {}, "192.168.255.254", "1000K", "", "Setting O.K."},
    {"silent after six replies",
     [](Options &o) { o.faults.silentAfter = 6; },
     false,
     {"Error: Connect Timeout!!!\nNo status from 127.0.0.1: no reply"},
     "192.168.255.254",
     "1000K",
     {},
     {}},
    {"silent after the status read",
     [](Options &o) { o.faults.silentAfter = 14; },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "",
     "Setting Failure"},
    {"every setting refused",
     [](Options &o) { o.faults.reject = true; },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "",
     "Setting Failure"},
    {"replies late but in time",
     [](Options &o) { o.faults.delayMs = kTimeoutMs / 5; },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "",
     "Setting O.K."},
    {"replies after the timeout",
     [](Options &o) { o.faults.delayMs = kTimeoutMs * 2; },
     false,
     {"Error: Connect Timeout!!!\nNo status from 127.0.0.1: no reply"},
     "N/A",
     {},
     {},
     {}},
    {"CAN parameter reply split",
     [](Options &o) {
         o.faults.split = true;
         o.faults.splitOnly = {"99#P1", "99$P1"};
     },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "",
     "Setting O.K."},
    {"greeting on connect",
     [](Options &o) { o.faults.greet = "Welcome"; },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "Welcome",
     "Setting O.K."},
    {"connection dropped during the read",
     [](Options &o) { o.faults.dropAfter = 3; },
     false,
     {"Error: Connect Timeout!!!\nNo status from 127.0.0.1: connection lost"},
     "N/A",
     {},
     {},
     {}},
    {"data port refused",
     [](Options &o) { o.faults.refuseData = true; },
     false,
     {"Error: Connect Timeout!!!\nConnection refused by 127.0.0.1:{data}"},
     "N/A",
     {},
     {},
     {}},
    {"unasked text while idle",
     [](Options &o) {
         o.faults.unsolicited = "ALARM";
         o.faults.unsolicitedEveryMs = 1000; // quiet longer than any pause of a slow status read
     },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "ALARM",
     "Setting O.K."},
    {"console command while a setting waits",
     [](Options &o) { o.faults.delayMs = kTimeoutMs / 5; },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "Busy: a request is waiting for its reply; the command was not sent.",
     "Setting O.K.",
     true,
     true},
    {"markup in the firmware version",
     [](Options &o) { o.state.firmware = kMarkupFirmware.toLatin1(); },
     true,
     {},
     "192.168.255.254",
     "1000K",
     "",
     "Setting O.K."},
};

// The start-up status read of a gateway in configuration mode, in order.
const QList<QByteArray> kStatusRead = {"13",      "15",      "21",     "161",    "162",
                                       "99#P1",   "99#PV",   "99#B",   "99#P01", "99#P02",
                                       "99#PWID", "99#PWPW", "99#PPC", "99#PPIP"};

const FaultRow &row(int index)
{
    return kRows[index];
}

// Every status panel that shows the gateway's texts must show them as text.
void verifyPlainPanels(QStatusBar &bar)
{
    for (const QLabel *panel : bar.findChildren<QLabel *>())
        QVERIFY2(panel->textFormat() == Qt::PlainText, qPrintable(panel->objectName()));
}

} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void faultTable_data();
    void faultTable();
    void garbledRepliesLeaveTheWindowAnswering_data();
    void garbledRepliesLeaveTheWindowAnswering();
    void markupStaysText();
};

void TestFaults::faultTable_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kRows)); ++i)
        QTest::newRow(kRows[i].name) << i;
}

void TestFaults::faultTable()
{
    QFETCH(int, index);
    const FaultRow &r = row(index);
    Options options;
    r.fault(options);
    UiFixture f(options);
    QVERIFY(f.start());
    const auto &u = f.ui();

    QCOMPARE(f.connectGateway(kTimeoutMs), r.connects);
    if (r.connects || !r.connectMessages.isEmpty()) {
        QStringList expected = r.connectMessages;
        expected.replaceInStrings(QStringLiteral("{data}"), QString::number(f.sim.dataPort()));
        QCOMPARE(f.notifier.messages, expected);
    }
    if (!r.gatewayText.isNull())
        QCOMPARE(u.GatewayText->text(), r.gatewayText);
    if (!r.baudRate.isNull())
        QCOMPARE(u.CANBaudText->currentText(), r.baudRate);
    verifyPlainPanels(*u.StatusBar1);

    if (!r.connects) {
        QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
                 QStringLiteral("Not Connected"));
        QTRY_VERIFY(f.form->link().bothClosed());
        QVERIFY(u.Connect->isEnabled());
        QVERIFY(f.form->isEnabled());
        return;
    }

    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus), QStringLiteral("Connected"));
    if (r.readWhole)
        QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::FirVer),
                 QString::fromLatin1(options.state.firmware));
    if (!r.consoleText.isNull() && !r.consoleDuringSetting)
        QTRY_COMPARE(u.TxtRecvFromTalvex->text(), r.consoleText);
    // Nothing but the read's own queries went out while connecting, each once.
    if (r.readWhole)
        QCOMPARE(f.sim.configCommands(), kStatusRead);

    if (!r.settingMessage.isNull()) {
        f.sim.clearLogs();
        f.notifier.messages.clear();
        const int beeps = f.notifier.beeps;
        // A query whose answer would otherwise be taken as the setting's reply.
        if (r.consoleDuringSetting)
            QTimer::singleShot(kTimeoutMs / 20, f.form.get(), [&u] {
                u.TxtSendtoTalvex->setText(QStringLiteral("99#P1"));
                u.SendtoTalvex->click();
            });
        u.SetCANPara->click();
        QCOMPARE(f.notifier.messages, QStringList{"Information: " + r.settingMessage});
        const QList<QByteArray> sent = f.sim.configCommands();
        QVERIFY(!sent.isEmpty());
        QVERIFY2(sent.first().startsWith("99$P1"), sent.first().constData());
        QCOMPARE(sent.count(sent.first()), 1);
        if (r.consoleDuringSetting) {
            QVERIFY2(!sent.contains("99#P1"), sent.join(' ').constData());
            QCOMPARE(f.notifier.beeps, beeps + 1);
            QCOMPARE(u.TxtRecvFromTalvex->text(), r.consoleText);
        }
    }

    // The window still answers: Disconnect takes it back to the start.
    u.Disconnect->click();
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QVERIFY(f.form->link().bothClosed());
    QVERIFY(u.Connect->isEnabled());
}

void TestFaults::garbledRepliesLeaveTheWindowAnswering_data()
{
    QTest::addColumn<int>("garbagePerSecond");
    QTest::addColumn<bool>("split");
    QTest::newRow("random bytes, a trickle") << 200 << false;
    QTest::newRow("random bytes, a flood") << 200'000 << false;
    // Replies without an end mark are joined by their form (address, MAC, COM status, firmware
    // version) as long as their first part is not whole already; the test holds either way.
    QTest::newRow("every reply split by TCP") << 0 << true;
}

// Random bytes (NUL and bytes above 0x7F included) on both channels, or every reply in two parts:
// whatever the fields end up holding, the window keeps answering, its boxes stay within their
// limits, and the next connection to a quiet gateway reads it whole.
void TestFaults::garbledRepliesLeaveTheWindowAnswering()
{
    QFETCH(int, garbagePerSecond);
    QFETCH(bool, split);
    Options options;
    options.faults.garbagePerSecond = garbagePerSecond;
    options.faults.split = split;
    UiFixture f(options);
    QVERIFY(f.start());
    const auto &u = f.ui();
    if (f.connectGateway(kTimeoutMs)) {
        u.SSTab1->setCurrentIndex(1);
        QTest::qWait(300);
        QVERIFY(u.ReceiveCANMsg->toPlainText().size() <= 4000);
        u.Disconnect->click();
    }
    QCOMPARE(f.form->panelText(talvex::ui::StatusPanel::ConnStatus),
             QStringLiteral("Not Connected"));
    QTRY_VERIFY(f.form->link().bothClosed());
    QVERIFY(u.Connect->isEnabled());
    // And the next connection to a quiet gateway reads it whole.
    f.sim.setFaults({});
    f.notifier.messages.clear();
    QVERIFY(f.connectGateway(kTimeoutMs));
    QCOMPARE(u.GatewayText->text(), QStringLiteral("192.168.255.254"));
}

// Markup from the gateway is shown literally wherever its text lands: status bar, about box,
// console, and message boxes.
void TestFaults::markupStaysText()
{
    Options options;
    options.state.firmware = kMarkupFirmware.toLatin1();
    UiFixture f(options);
    QVERIFY(f.start());
    QVERIFY(f.connectGateway(kTimeoutMs));
    const auto *panel = f.form->findChild<QLabel *>(QStringLiteral("FirVer"));
    QVERIFY(panel);
    QCOMPARE(panel->textFormat(), Qt::PlainText);
    QCOMPARE(panel->text(), kMarkupFirmware);

    f.ui().AboutProgram->click();
    QTRY_VERIFY(f.form->aboutForm());
    talvex::ui::AboutForm *about = f.form->aboutForm();
    QCOMPARE(about->ui().FirmVerLab->textFormat(), Qt::PlainText);
    QCOMPARE(about->ui().FirmVerLab->text(), kMarkupFirmware);
    about->close();

    // A message box with markup in it shows the markup as typed.
    talvex::ui::MessageBoxNotifier boxes;
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (box && box->isVisible()) {
                format = box->textFormat();
                shown = box->text();
                box->done(0);
            }
        }
    });
    closer.start(10);
    boxes.information(f.form.get(), kMarkupFirmware);
    closer.stop();
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown, kMarkupFirmware);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
