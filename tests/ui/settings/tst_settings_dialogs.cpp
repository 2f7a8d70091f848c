// SPDX-License-Identifier: MIT
// The address, serial port and web login dialogs, opened from their frames and driven like a user
// against the simulator, without the main window.
#include "settings_test_support.h"

#include "ui/settings/password_reveal.h"
#include "ui/settings/set_com_param.h"
#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/set_web_config.h"
#include "ui/settings/ui_SetComParam.h"
#include "ui/settings/ui_SetIPGwMask.h"
#include "ui/settings/ui_SetWebConfig.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>

using namespace talvex;
using test::kReplyTimeoutMs;

// Picks which dialog a data row drives. Q_DECLARE_METATYPE lets Dialog and Closing serve as QTest
// data columns.
enum class Dialog { Address, Serial, Web };
Q_DECLARE_METATYPE(Dialog)

enum class Closing { Set, Cancel, CloseBox, Escape };
Q_DECLARE_METATYPE(Closing)

namespace {

// Notice after an accepted address change. kFailure follows a Set whose reply wait runs out.
const QString kReconnect =
    QStringLiteral("Information: Setting has been changed, please reconnect.");
const QString kFailure = QStringLiteral("Information: Setting Failure");

} // namespace

class TestSettingsDialogs : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void cleanupTestCase() { f.reset(); }

    void addressDialogOpensOnItsAddress_data();
    void addressDialogOpensOnItsAddress();
    void addressSetting_data();
    void addressSetting();
    void addressRefusedBeforeSending_data();
    void addressRefusedBeforeSending();
    void addressKeysAndEnter();
    void addressRestart_data();
    void addressRestart();

    void serialPreselection_data();
    void serialPreselection();
    void serialSetting_data();
    void serialSetting();

    void webDialogOpens_data();
    void webDialogOpens();
    void webSetting_data();
    void webSetting();
    void webTextRefusedBeforeSending();
    void mainWindowPasswordMasked();

    void failureOnlyAfterTimeout_data();
    void failureOnlyAfterTimeout();
    void mainWindowEnabledAgain_data();
    void mainWindowEnabledAgain();
    void busyDialogRefusesSetAndClose_data();
    void busyDialogRefusesSetAndClose();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();

private:
    ui::SettingsDialog *open(Dialog dialog, int index);
    ui::SetIPGwMask *openAddress(int fieldType);
    QString addressShown(int fieldType);
    QPushButton *setButton(ui::SettingsDialog *dialog);
    QPushButton *cancelButton(ui::SettingsDialog *dialog);

    // Built by the first init() and kept across cases; cleanupTestCase releases it once.
    std::unique_ptr<test::SettingsFramesFixture> f;
};

void TestSettingsDialogs::init()
{
    // One set of frames serves every case, connected again only when a case ended its connection.
    if (f) {
        // Each later case starts from the default gateway state, renewed on the existing fixture.
        QVERIFY(test::renew(*f, sim::GatewayState{}));
        return;
    }
    f = test::connectedFixture();
    QVERIFY(f);
}

void TestSettingsDialogs::cleanup()
{
    test::tidyUp(f);
}

// For Address, index is the field type 0 to 3. For Serial and Web, 0 picks the first button and
// any other value the second. The result is whichever settings dialog the fixture finds open.
ui::SettingsDialog *TestSettingsDialogs::open(Dialog dialog, int index)
{
    switch (dialog) {
    case Dialog::Address:
        return openAddress(index);
    case Dialog::Serial:
        (index == 0 ? f->ui().SetCom_0 : f->ui().SetCom_1)->click();
        break;
    case Dialog::Web:
        (index == 0 ? f->ui().SetWebConf_0 : f->ui().SetWebConf_1)->click();
        break;
    }
    return test::openSettingsDialog(*f);
}

// fieldType must be 0 to 3: values 0 to 2 index the three network buttons, and 3 goes through the
// pair link.
ui::SetIPGwMask *TestSettingsDialogs::openAddress(int fieldType)
{
    const auto &u = f->ui();
    if (fieldType == 3) {
        // The pair remote IP button works only while the pair link is ticked.
        if (!u.ChkBoxEnableCANPair->isChecked())
            u.ChkBoxEnableCANPair->click();
        u.SetPairDestIP->click();
    } else {
        const std::array<QPushButton *, 3> buttons{u.SetNetwork_0, u.SetNetwork_1, u.SetNetwork_2};
        buttons[std::size_t(fieldType)]->click();
    }
    return test::openDialog<ui::SetIPGwMask>(*f);
}

// Field 2 is read from the state's GatewayIP rather than from a widget. Any value above 2 reads
// the pair remote IP box.
QString TestSettingsDialogs::addressShown(int fieldType)
{
    switch (fieldType) {
    case 0:
        return f->ui().GatewayText->text();
    case 1:
        return f->ui().MaskText->text();
    case 2:
        return f->state.GatewayIP;
    default:
        return f->ui().TextPairDestIP->text();
    }
}

// Set and Cancel are found by the object names Command1 and Command2 in any settings dialog.
// findChild yields nullptr if a dialog has no such button.
QPushButton *TestSettingsDialogs::setButton(ui::SettingsDialog *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("Command1"));
}

QPushButton *TestSettingsDialogs::cancelButton(ui::SettingsDialog *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("Command2"));
}

void TestSettingsDialogs::addressDialogOpensOnItsAddress_data()
{
    // Start texts are what each frame shows for the default gateway state.
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("startText");
    QTest::newRow("gateway") << 0 << "Set Gateway ... "
                             << "Gateway :"
                             << "192.168.255.254";
    QTest::newRow("mask") << 1 << "Set Mask ... "
                          << "Mask :"
                          << "255.255.255.0";
    QTest::newRow("ip") << 2 << "Set IP ... "
                        << "IP :"
                        << "127.0.0.1";
    QTest::newRow("pair remote ip") << 3 << "Set CAN Pair Remote IP ... "
                                    << "CAN Pair IP :"
                                    << "192.168.255.2";
}

void TestSettingsDialogs::addressDialogOpensOnItsAddress()
{
    QFETCH(int, fieldType);
    QFETCH(QString, caption);
    QFETCH(QString, label);
    QFETCH(QString, startText);

    ui::SetIPGwMask *dialog = openAddress(fieldType);
    QVERIFY(dialog);
    QCOMPARE(f->state.AddressFieldType, fieldType);
    QVERIFY(dialog->isVisible());
    QVERIFY(dialog->isEnabled());
    // The main window stays disabled while a settings dialog is open.
    QVERIFY(!f->window.isEnabled());
    QCOMPARE(dialog->windowTitle(), caption);
    QCOMPARE(dialog->ui().Label1->text(), label);
    QCOMPARE(dialog->ui().Text1->text(), startText);
    // The whole start text is selected, so the first typed key replaces it.
    QCOMPARE(dialog->ui().Text1->selectedText(), startText);
    // 15 characters hold the longest dotted address, 255.255.255.255.
    QCOMPARE(dialog->ui().Text1->maxLength(), 15);
    QVERIFY(dialog->ui().Command1->isDefault());
}

void TestSettingsDialogs::addressSetting_data()
{
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("gateway") << 0 << "192.168.0.254" << QByteArray("12192168000254");
    QTest::newRow("mask") << 1 << "255.255.255.0" << QByteArray("14255255255000");
    QTest::newRow("ip") << 2 << "192.168.255.10" << QByteArray("08192168255010");
    QTest::newRow("ip short parts") << 2 << "10.0.0.7" << QByteArray("08010000000007");
    QTest::newRow("pair remote ip") << 3 << "192.168.255.3" << QByteArray("99$PPIP192168255003");
}

void TestSettingsDialogs::addressSetting()
{
    QFETCH(int, fieldType);
    QFETCH(QString, typed);
    QFETCH(QByteArray, command);

    ui::SetIPGwMask *dialog = openAddress(fieldType);
    QVERIFY(dialog);
    const QString pairRemoteIp = f->state.PairRemoteIP;
    // Clearing the logs leaves only the Set's own command to compare, dropping any sent while the
    // dialog opened.
    f->sim.clearLogs();
    QTest::keyClicks(dialog->ui().Text1, typed);
    dialog->ui().Command1->click();

    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{command});
    QCOMPARE(f->notifier.messages, QStringList{kReconnect});
    QCOMPARE(addressShown(fieldType), typed);
    // No field changes the state's PairRemoteIP, the pair remote IP field included; only the shown
    // text follows the Set.
    QCOMPARE(f->state.PairRemoteIP, pairRemoteIp);
    QVERIFY(f->connected());
    // The dialog closes after an accepted Set, checked with retries, and the main window is
    // enabled again.
    QTRY_VERIFY(!test::openSettingsDialog(*f));
    QVERIFY(f->window.isEnabled());
}

void TestSettingsDialogs::addressRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("typed");
    // Each row is refused locally: a part above 255, an empty part, other than four parts, more
    // than three digits in a part, or nothing at all.
    QTest::newRow("parts above 255") << "999.999.999.999";
    QTest::newRow("empty part") << "10..0.1";
    QTest::newRow("five parts") << "1.2.3.4.5";
    QTest::newRow("three parts") << "1.2.3";
    QTest::newRow("four digits in a part") << "1.2.3.0255";
    QTest::newRow("empty") << "";
}

void TestSettingsDialogs::addressRefusedBeforeSending()
{
    QFETCH(QString, typed);

    ui::SetIPGwMask *dialog = openAddress(0);
    QVERIFY(dialog);
    // Delete removes the fully selected start text, so the row is typed into an empty box.
    QTest::keyClick(dialog->ui().Text1, Qt::Key_Delete);
    QTest::keyClicks(dialog->ui().Text1, typed);
    dialog->ui().Command1->click();

    QVERIFY(f->sim.configCommands().isEmpty());
    // Exactly one notice explains the refusal. It is neither outcome notice, so the check accepts
    // any other "Information: " text.
    QCOMPARE(f->notifier.messages.size(), 1);
    const QString message = f->notifier.messages.constFirst();
    QVERIFY2(message.startsWith(QStringLiteral("Information: ")) && message != kFailure &&
                 message != kReconnect,
             qPrintable(message));
    // The dialog stays for a correction.
    QCOMPARE(test::openSettingsDialog(*f), dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!f->window.isEnabled());
    // The frame still shows the gateway address it read.
    QCOMPARE(f->ui().GatewayText->text(), QStringLiteral("192.168.255.254"));

    // Ctrl+A selects the refused text so the correction replaces it.
    QTest::keyClick(dialog->ui().Text1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(dialog->ui().Text1, QStringLiteral("10.0.0.1"));
    dialog->ui().Command1->click();
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"12010000000001"});
    QCOMPARE(f->ui().GatewayText->text(), QStringLiteral("10.0.0.1"));
}

void TestSettingsDialogs::addressKeysAndEnter()
{
    ui::SetIPGwMask *dialog = openAddress(1);
    QVERIFY(dialog);
    QLineEdit *text = dialog->ui().Text1;
    // Keys other than digits and dots are refused with a beep. Here a, -, / and the space make
    // four, leaving "255.255.".
    QTest::keyClicks(text, QStringLiteral("25a5-.2/5 5."));
    QCOMPARE(text->text(), QStringLiteral("255.255."));
    QCOMPARE(f->notifier.beeps, 4);

    QApplication::clipboard()->setText(QStringLiteral("x0.0"));
    // Pasting passes the same filter: the x is dropped with a fifth beep and "0.0" is appended.
    text->paste();
    QCOMPARE(text->text(), QStringLiteral("255.255.0.0"));
    QCOMPARE(f->notifier.beeps, 5);

    // Backspace drops the last 0 and typing 1 gives 255.255.0.1. Return presses the default Set,
    // which sends "14" and the padded parts.
    QTest::keyClick(text, Qt::Key_Backspace);
    QTest::keyClicks(text, QStringLiteral("1"));
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"14255255000001"});
    QCOMPARE(f->ui().MaskText->text(), QStringLiteral("255.255.0.1"));
}

void TestSettingsDialogs::addressRestart_data()
{
    QTest::addColumn<int>("fieldType");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<QByteArray>>("commands");
    QTest::addColumn<bool>("restarts");
    // With ResetSystem ticked, ip and pair remote ip follow the setting with "33reset". Mask and
    // gateway send only the setting.
    QTest::newRow("ip") << 2 << "192.168.255.10" << QList<QByteArray>{"08192168255010", "33reset"}
                        << true;
    QTest::newRow("pair remote ip")
        << 3 << "192.168.255.3" << QList<QByteArray>{"99$PPIP192168255003", "33reset"} << true;
    QTest::newRow("mask") << 1 << "255.255.0.0" << QList<QByteArray>{"14255255000000"} << false;
    QTest::newRow("gateway") << 0 << "10.0.0.1" << QList<QByteArray>{"12010000000001"} << false;
}

void TestSettingsDialogs::addressRestart()
{
    QFETCH(int, fieldType);
    QFETCH(QString, typed);
    QFETCH(QList<QByteArray>, commands);
    QFETCH(bool, restarts);

    // The restart box is ticked before the dialog opens, so the Set sees it.
    f->ui().ResetSystem->setChecked(true);
    ui::SetIPGwMask *dialog = openAddress(fieldType);
    QVERIFY(dialog);
    const QString before = addressShown(fieldType);
    f->sim.clearLogs();
    QTest::keyClicks(dialog->ui().Text1, typed);
    dialog->ui().Command1->click();

    QCOMPARE(f->notifier.messages, QStringList{kReconnect});
    // The reset command can follow the setting later, so the list is compared with retries.
    QTRY_COMPARE(f->sim.configCommands(), commands);
    QTRY_VERIFY(!test::openSettingsDialog(*f));
    QVERIFY(f->window.isEnabled());
    // After the reset the connection drops, the restart box is cleared and the frame shows N/A.
    if (restarts) {
        QTRY_VERIFY(!f->connected());
        QVERIFY(!f->ui().ResetSystem->isChecked());
        QCOMPARE(f->ui().GatewayText->text(), QStringLiteral("N/A"));
    } else {
        // The old address stays on show, and the connection too.
        QCOMPARE(addressShown(fieldType), before);
        QVERIFY(f->connected());
        QVERIFY(f->ui().ResetSystem->isChecked());
    }
}

void TestSettingsDialogs::serialPreselection_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QList<int>>("positions"); // baud, data bits, parity, stop bits
    QTest::addColumn<bool>("canSet");
    QTest::newRow("COM1 9600,8,N,1") << 0 << "06107100" << QList<int>{7, 1, 0, 0} << true;
    QTest::newRow("COM2 115200,8,E,1") << 1 << "0620B101" << QList<int>{11, 1, 1, 0} << true;
    QTest::newRow("never read") << 0 << "" << QList<int>{0, 0, 0, 0} << true;
    // Characters missing from a short record leave their combos at 0. A character with no list
    // entry leaves that combo at -1, meaning no current item, and Set disabled.
    QTest::newRow("missing characters") << 1 << "0620A1" << QList<int>{10, 1, 0, 0} << true;
    QTest::newRow("positions outside the lists")
        << 1 << "0621F132" << QList<int>{-1, 1, 2, -1} << false;
}

void TestSettingsDialogs::serialPreselection()
{
    QFETCH(int, port);
    QFETCH(QString, record);
    QFETCH(QList<int>, positions);
    QFETCH(bool, canSet);

    // The record goes into the state before the dialog opens, so the dialog preselects from it.
    f->state.ComSettings[std::size_t(port)] = record;
    auto *dialog = qobject_cast<ui::SetComParam *>(open(Dialog::Serial, port));
    QVERIFY(dialog);
    QCOMPARE(f->state.ComPortIndex, port);
    QCOMPARE(dialog->windowTitle(),
             port == 0 ? QStringLiteral("Set COM1 ...") : QStringLiteral("Set COM2 ..."));
    Ui::SetComParam &u = dialog->ui();
    const std::array<QComboBox *, 4> combos{u.Combo1, u.Combo2, u.Combo3, u.Combo4};
    for (std::size_t i = 0; i < combos.size(); ++i) {
        QCOMPARE(combos[i]->currentIndex(), positions[qsizetype(i)]);
        QVERIFY(!combos[i]->isEditable());
    }
    QCOMPARE(u.Command1->isEnabled(), canSet);
    if (canSet)
        return;
    // Choosing baud 11 alone is not enough: Set stays disabled until every combo, stop bits
    // included, has a position.
    u.Combo1->setCurrentIndex(11);
    QVERIFY(!u.Command1->isEnabled());
    u.Combo4->setCurrentIndex(0);
    QVERIFY(u.Command1->isEnabled());
    u.Command1->click();
    // After the port digits 02 and then 05, the baud position 11 is sent as "0B". Then come data
    // bits 1, stop bits 0 and parity 2, the parity kept from the record.
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"99$P02050B102"});
}

void TestSettingsDialogs::serialSetting_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<int>>("choice"); // baud, data bits, parity
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("comText");
    // The command ends in baud as two hex digits, data bits, stop bits and parity. The record ends
    // in baud as one hex digit and the same three. So positions 10, 0, 2 give "0A002" and "A002".
    QTest::newRow("COM1 9600,8,N,1")
        << 0 << QList<int>{7, 1, 0} << false << QByteArray("99$P010507100") << "06107100"
        << "9600,8,N,1";
    QTest::newRow("COM2 115200,8,E,1")
        << 1 << QList<int>{11, 1, 1} << false << QByteArray("99$P02050B101") << "0620B101"
        << "115200,8,E,1";
    QTest::newRow("COM1 57600,7,O,1")
        << 0 << QList<int>{10, 0, 2} << false << QByteArray("99$P01050A002") << "0610A002"
        << "57600,7,O,1";
    // The gateway kept its settings: so do the record and the window.
    QTest::newRow("COM2 refused") << 1 << QList<int>{11, 1, 1} << true
                                  << QByteArray("99$P02050B101") << "0620B100"
                                  << "115200,8,N,1";
}

void TestSettingsDialogs::serialSetting()
{
    QFETCH(int, port);
    QFETCH(QList<int>, choice);
    QFETCH(bool, rejected);
    QFETCH(QByteArray, command);
    QFETCH(QString, record);
    QFETCH(QString, comText);

    // When the Set is refused, the record and COM text keep "0620B100" and 115200,8,N,1.
    f->sim.faults().reject = rejected;
    auto *dialog = qobject_cast<ui::SetComParam *>(open(Dialog::Serial, port));
    QVERIFY(dialog);
    dialog->ui().Combo1->setCurrentIndex(choice[0]);
    dialog->ui().Combo2->setCurrentIndex(choice[1]);
    dialog->ui().Combo3->setCurrentIndex(choice[2]);
    dialog->ui().Command1->click();

    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{command});
    QCOMPARE(f->notifier.messages,
             QStringList{rejected ? kFailure : QStringLiteral("Information: Setting O.K.")});
    // An accepted Set rewrites both the stored record and the frame's COM text.
    QCOMPARE(f->state.ComSettings[std::size_t(port)], record);
    QCOMPARE((port == 0 ? f->ui().ComText_0 : f->ui().ComText_1)->text(), comText);
    QTRY_VERIFY(!test::openSettingsDialog(*f));
}

void TestSettingsDialogs::webDialogOpens_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("label");
    QTest::newRow("web id") << 0 << "Set Web ID ... "
                            << "Web ID :";
    QTest::newRow("web password") << 1 << "Set Web Password ... "
                                  << "Web Passwd :";
}

void TestSettingsDialogs::webDialogOpens()
{
    QFETCH(int, field);
    QFETCH(QString, caption);
    QFETCH(QString, label);

    auto *dialog = qobject_cast<ui::SetWebConfig *>(open(Dialog::Web, field));
    QVERIFY(dialog);
    QCOMPARE(f->state.WebFieldType, field);
    QCOMPARE(dialog->windowTitle(), caption);
    QCOMPARE(dialog->ui().Label1->text(), label);
    QLineEdit *text = dialog->ui().Text1;
    QCOMPARE(text->text(), QStringLiteral("admin"));
    QCOMPARE(text->selectedText(), QStringLiteral("admin"));
    QCOMPARE(text->maxLength(), 30);
    // The one dialog with an ordinary window border.
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(dialog->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Different minimum and maximum sizes leave the dialog resizable.
    QVERIFY(dialog->minimumSize() != dialog->maximumSize());

    if (field == 0) {
        // Only the password field gets a reveal action; the ID is shown plain.
        QVERIFY(!dialog->passwordReveal());
        QCOMPARE(text->echoMode(), QLineEdit::Normal);
        return;
    }
    QVERIFY(dialog->passwordReveal());
    QAction *eye = dialog->passwordReveal()->action();
    QCOMPARE(text->echoMode(), QLineEdit::Password);
    QVERIFY(eye->isVisible());
    // Each trigger of the eye action toggles between Password and Normal echo.
    eye->trigger();
    QCOMPARE(text->echoMode(), QLineEdit::Normal);
    eye->trigger();
    QCOMPARE(text->echoMode(), QLineEdit::Password);
}

void TestSettingsDialogs::webSetting_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QString>("shown");
    // The length goes as two hex digits before the text: 5 is 05, 15 is 0F, 16 is 10 and 30 is 1E.
    const QString thirty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    QTest::newRow("id of 5") << 0 << "abcde" << QByteArray("99$PWID05abcde") << "abcde";
    QTest::newRow("id of 15") << 0 << thirty.left(15) << "99$PWID0F" + thirty.left(15).toLatin1()
                              << thirty.left(15);
    QTest::newRow("password of 16")
        << 1 << thirty.left(16) << "99$PWPW10" + thirty.left(16).toLatin1() << thirty.left(16);
    QTest::newRow("id of 30") << 0 << thirty << "99$PWID1E" + thirty.toLatin1() << thirty;
    // The 30 character limit stops the 31st character, so the same 30 are sent.
    QTest::newRow("no 31st character") << 0 << thirty + "4"
                                       << "99$PWID1E" + thirty.toLatin1() << thirty;
    // Blanks at both ends are trimmed before sending and showing, and inner blanks stay. So "  a b
    // " sends length 03 and "a b", and blanks alone send 00.
    QTest::newRow("blanks only") << 0 << "    " << QByteArray("99$PWID00") << "";
    QTest::newRow("empty password") << 1 << "" << QByteArray("99$PWPW00") << "";
    QTest::newRow("blanks around and inside")
        << 1 << "  a b  " << QByteArray("99$PWPW03a b") << "a b";
}

void TestSettingsDialogs::webSetting()
{
    QFETCH(int, field);
    QFETCH(QString, typed);
    QFETCH(QByteArray, command);
    QFETCH(QString, shown);

    auto *dialog = qobject_cast<ui::SetWebConfig *>(open(Dialog::Web, field));
    QVERIFY(dialog);
    // Delete clears the selected "admin" first.
    QTest::keyClick(dialog->ui().Text1, Qt::Key_Delete);
    QTest::keyClicks(dialog->ui().Text1, typed);
    dialog->ui().Command1->click();

    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{command});
    // An accepted web setting gives this notice, not the address dialog's reconnect notice.
    QCOMPARE(f->notifier.messages, QStringList{"Information: Setting has been changed."});
    QLineEdit *target = field == 0 ? f->ui().WebIDText : f->ui().WebPasswdText;
    QCOMPARE(target->text(), shown);
    QTRY_VERIFY(!test::openSettingsDialog(*f));
}

// A character that Latin-1 cannot hold never reaches the gateway as a stand-in: the dialog says
// why and stays for a correction.
void TestSettingsDialogs::webTextRefusedBeforeSending()
{
    auto *dialog = qobject_cast<ui::SetWebConfig *>(open(Dialog::Web, 0));
    QVERIFY(dialog);
    // setText puts the euro sign straight into the box, without going through key clicks.
    dialog->ui().Text1->setText(QStringLiteral("caf\u20AC"));
    dialog->ui().Command1->click();

    QVERIFY(f->sim.configCommands().isEmpty());
    QCOMPARE(f->notifier.messages.size(), 1);
    const QString message = f->notifier.messages.constFirst();
    QVERIFY2(message.startsWith(QStringLiteral("Information: ")) && message != kFailure,
             qPrintable(message));
    QCOMPARE(test::openSettingsDialog(*f), dialog);
    QVERIFY(dialog->isVisible());

    dialog->ui().Text1->setText(QStringLiteral("cafe"));
    dialog->ui().Command1->click();
    // The corrected four-character text is accepted with length 04.
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{"99$PWID04cafe"});
    QCOMPARE(f->ui().WebIDText->text(), QStringLiteral("cafe"));
}

void TestSettingsDialogs::mainWindowPasswordMasked()
{
    QLineEdit *password = f->ui().WebPasswdText;
    // This eye belongs to the network status panel, not to a dialog.
    QAction *eye = f->frame<ui::NetworkStatusPanel>().passwordReveal()->action();
    QCOMPARE(password->text(), QStringLiteral("admin"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(f->ui().WebIDText->echoMode(), QLineEdit::Normal);
    QVERIFY(eye->isVisible());
    // The action carries an icon that renders at 16 by 16.
    QVERIFY(!eye->icon().pixmap(16, 16).isNull());
    eye->trigger();
    QCOMPARE(password->echoMode(), QLineEdit::Normal);

    // Disconnected, the box holds a placeholder: plain, no eye.
    f->disconnect();
    QCOMPARE(password->text(), QStringLiteral("N/A"));
    QCOMPARE(password->echoMode(), QLineEdit::Normal);
    QVERIFY(!eye->isVisible());

    // A new connection starts masked again, whatever was revealed before.
    QVERIFY(f->connectGateway(kReplyTimeoutMs));
    QCOMPARE(password->text(), QStringLiteral("admin"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(eye->isVisible());
    // The reveal state is reset as well: the eye is unchecked.
    QVERIFY(!eye->isChecked());
}

void TestSettingsDialogs::failureOnlyAfterTimeout_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("address") << Dialog::Address << QByteArray("12192168255254");
    QTest::newRow("serial port") << Dialog::Serial << QByteArray("99$P010507100");
    QTest::newRow("web id") << Dialog::Web << QByteArray("99$PWID05admin");
}

void TestSettingsDialogs::failureOnlyAfterTimeout()
{
    QFETCH(Dialog, dialog);
    QFETCH(QByteArray, command);

    f->sim.faults().reject = true;
    ui::SettingsDialog *opened = open(dialog, 0);
    QVERIFY(opened);
    // What the frame shows is recorded first, so the test can confirm that a failure changes
    // nothing.
    const QString gateway = f->ui().GatewayText->text();
    const QString com = f->ui().ComText_0->text();
    const QString webId = f->ui().WebIDText->text();
    const test::WaitProbe probe(*f);
    setButton(opened)->click();

    QVERIFY(probe.sawWait());
    QCOMPARE(probe.messagesDuringWait(), 0);
    // The failure notice comes only after the full reply timeout, with no notice during the wait.
    QVERIFY(probe.elapsedMs() >= kReplyTimeoutMs);
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>{command});
    QCOMPARE(f->notifier.messages, QStringList{kFailure});
    QCOMPARE(f->ui().GatewayText->text(), gateway);
    QCOMPARE(f->ui().ComText_0->text(), com);
    QCOMPARE(f->ui().WebIDText->text(), webId);
    // The dialog still closes after a failure, and the main window is enabled.
    QTRY_VERIFY(!test::openSettingsDialog(*f));
    QVERIFY(f->window.isEnabled());
}

void TestSettingsDialogs::mainWindowEnabledAgain_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<Closing>("closing");
    // Three dialogs crossed with four closings give twelve rows, each named "dialog, closing".
    const std::pair<const char *, Dialog> dialogs[] = {
        {"address", Dialog::Address}, {"serial port", Dialog::Serial}, {"web", Dialog::Web}};
    const std::pair<const char *, Closing> closings[] = {{"Set", Closing::Set},
                                                         {"Cancel", Closing::Cancel},
                                                         {"close box", Closing::CloseBox},
                                                         {"Escape", Closing::Escape}};
    for (const auto &[dialogName, dialog] : dialogs) {
        for (const auto &[closingName, closing] : closings)
            QTest::addRow("%s, %s", dialogName, closingName) << dialog << closing;
    }
}

void TestSettingsDialogs::mainWindowEnabledAgain()
{
    QFETCH(Dialog, dialog);
    QFETCH(Closing, closing);

    // The QPointer turns null once the dialog is deleted, which the QTRY_VERIFY below waits for.
    // Index 1 opens the mask, COM2 or web password dialog.
    QPointer<ui::SettingsDialog> opened = open(dialog, 1);
    QVERIFY(opened);
    QVERIFY(!f->window.isEnabled());
    switch (closing) {
    case Closing::Set:
        setButton(opened)->click();
        break;
    case Closing::Cancel:
        cancelButton(opened)->click();
        break;
    case Closing::CloseBox:
        opened->close();
        break;
    case Closing::Escape:
        QTest::keyClick(opened, Qt::Key_Escape);
        break;
    }
    QTRY_VERIFY(!opened);
    QVERIFY(f->window.isEnabled());
    // Only Set sends a command, even with unchanged values; the other three ways out send none.
    QCOMPARE(f->sim.configCommands().size(), closing == Closing::Set ? 1 : 0);
}

void TestSettingsDialogs::busyDialogRefusesSetAndClose_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::newRow("address") << Dialog::Address;
    QTest::newRow("serial port") << Dialog::Serial;
    QTest::newRow("web") << Dialog::Web;
}

void TestSettingsDialogs::busyDialogRefusesSetAndClose()
{
    QFETCH(Dialog, dialog);

    f->sim.faults().reject = true;
    QPointer<ui::SettingsDialog> opened = open(dialog, 0);
    QVERIFY(opened);
    // This becomes true only if the timer ran, so it also fails when the timer never fired during
    // the wait.
    bool visibleThroughout = false;
    // The lambda fires during the outer Set's wait. Set, Cancel and close are each refused with a
    // beep, three in all, and the dialog stays visible.
    QTimer::singleShot(kReplyTimeoutMs / 3, this, [&] {
        QVERIFY(f->link.awaitingReply());
        setButton(opened)->click();
        cancelButton(opened)->click();
        opened->close();
        visibleThroughout = opened && opened->isVisible();
    });
    setButton(opened)->click();

    QVERIFY(visibleThroughout);
    QCOMPARE(f->notifier.beeps, 3);
    // Only the first Set reaches the simulator, and the dialog closes only after the failure.
    QCOMPARE(f->sim.configCommands().size(), 1);
    QCOMPARE(f->notifier.messages, QStringList{kFailure});
    QTRY_VERIFY(!opened);
    QVERIFY(f->window.isEnabled());
}

void TestSettingsDialogs::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<Dialog>("dialog");
    QTest::addColumn<int>("index");
    QTest::addColumn<Qt::Key>("key");
    // Address index 1 is the mask field, and both Return and keypad Enter are tried across the
    // rows.
    QTest::newRow("address, Return") << Dialog::Address << 0 << Qt::Key_Return;
    QTest::newRow("address, keypad Enter") << Dialog::Address << 1 << Qt::Key_Enter;
    QTest::newRow("serial") << Dialog::Serial << 1 << Qt::Key_Return;
    QTest::newRow("web ID") << Dialog::Web << 0 << Qt::Key_Return;
    QTest::newRow("web password") << Dialog::Web << 1 << Qt::Key_Enter;
}

// Enter on a focused Cancel cancels: nothing is sent. Enter on the focused Set sets.
void TestSettingsDialogs::enterPressesTheFocusedButton()
{
    QFETCH(Dialog, dialog);
    QFETCH(int, index);
    QFETCH(Qt::Key, key);

    ui::SettingsDialog *open1 = open(dialog, index);
    QVERIFY(open1);
    // The dialog must be the active window for key clicks to reach the focused button.
    open1->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(open1));
    QPushButton *cancel = cancelButton(open1);
    cancel->setFocus();
    QVERIFY(cancel->hasFocus());
    QTest::keyClick(cancel, key);
    // Enter on the focused Cancel hides the dialog, with no command and no notice.
    QTRY_VERIFY(!open1->isVisible());
    QCOMPARE(f->sim.configCommands(), QList<QByteArray>());
    QCOMPARE(f->notifier.messages, QStringList());

    // A second dialog of the same kind is opened for the Set half.
    ui::SettingsDialog *open2 = open(dialog, index);
    QVERIFY(open2);
    open2->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(open2));
    QPushButton *set = setButton(open2);
    set->setFocus();
    QTest::keyClick(set, key);
    // The command can follow the key event later, so the count is checked with retries.
    QTRY_COMPARE(f->sim.configCommands().size(), 1);
}

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settings_dialogs.moc"
