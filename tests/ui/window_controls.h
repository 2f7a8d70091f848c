// SPDX-License-Identifier: MIT
// The main window's controls by their object names, wherever a frame holds them: how the window
// tests reach a control without knowing which frame it belongs to. Over a part of the window (the
// frames of one tab on their own) a control that the part does not hold is null.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolButton>

namespace talvex::test {

// Every control is looked up once, at construction, with findChild over root's whole subtree, so a
// control created afterwards stays null here. The pointers are not owned and are valid only while
// the widgets they name exist.
class WindowControls {
public:
    // Keeps root by reference, so root must outlive this object; UiFixture builds it right after
    // creating the MainForm.
    explicit WindowControls(QWidget &root) : root_(root) {}

private:
    // Must stay declared above every pointer. Members are initialised in declaration order, so
    // each default initialiser below calls find with root_ already bound; placed after them, it
    // would be read unbound.
    QWidget &root_;

    // Matches by both object name and type: findChild casts with qobject_cast, so a widget with
    // the right name but another class gives null. With duplicate names, it returns one of the
    // matches.
    template<class W> W *find(const char *name) const
    {
        // Each name is a plain literal, turned into a QString for the lookup.
        return root_.findChild<W *>(QLatin1String(name));
    }

public:
    // The window: tool buttons, menu commands, tabs, status bar.
    QToolButton *Connect = find<QToolButton>("Connect");
    QToolButton *Disconnect = find<QToolButton>("Disconnect");
    QToolButton *ExitProgram = find<QToolButton>("ExitProgram");
    QToolButton *AboutProgram = find<QToolButton>("AboutProgram");
    // Menu commands are QActions, found only when their parent chain leads to root, like any
    // widget.
    QAction *ConnectGateway = find<QAction>("ConnectGateway");
    QAction *DisconnectGateway = find<QAction>("DisconnectGateway");
    QAction *Exit = find<QAction>("Exit");
    QAction *About = find<QAction>("About");
    QAction *SaveGatewaySettings = find<QAction>("SaveGatewaySettings");
    QAction *ApplyGatewaySettings = find<QAction>("ApplyGatewaySettings");
    QAction *StartCanLog = find<QAction>("StartCanLog");
    QAction *StopCanLog = find<QAction>("StopCanLog");
    QAction *ReplayCanLog = find<QAction>("ReplayCanLog");
    QAction *CanTrace = find<QAction>("CanTrace");
    QTabWidget *SSTab1 = find<QTabWidget>("SSTab1");
    // Found as a child like the rest, though the fixture reads status panel text through
    // MainForm::panelText instead.
    QStatusBar *StatusBar1 = find<QStatusBar>("StatusBar1");

    // CAN parameters.
    QComboBox *CANSpecText = find<QComboBox>("CANSpecText");
    QComboBox *CANBaudText = find<QComboBox>("CANBaudText");
    QLineEdit *BTRText_0 = find<QLineEdit>("BTRText_0");
    QLineEdit *BTRText_1 = find<QLineEdit>("BTRText_1");
    QLineEdit *ACCText_0 = find<QLineEdit>("ACCText_0");
    QLineEdit *ACCText_1 = find<QLineEdit>("ACCText_1");
    QLineEdit *ACCText_2 = find<QLineEdit>("ACCText_2");
    QLineEdit *ACCText_3 = find<QLineEdit>("ACCText_3");
    QLineEdit *ACMText_0 = find<QLineEdit>("ACMText_0");
    QLineEdit *ACMText_1 = find<QLineEdit>("ACMText_1");
    QLineEdit *ACMText_2 = find<QLineEdit>("ACMText_2");
    QLineEdit *ACMText_3 = find<QLineEdit>("ACMText_3");
    QComboBox *ErrorResp = find<QComboBox>("ErrorResp");
    QComboBox *TimestampResp = find<QComboBox>("TimestampResp");
    QPushButton *SetCANPara = find<QPushButton>("SetCANPara");
    QPushButton *DefCANPara = find<QPushButton>("DefCANPara");

    // Network status.
    QLineEdit *GatewayText = find<QLineEdit>("GatewayText");
    QLineEdit *MaskText = find<QLineEdit>("MaskText");
    QLineEdit *MACText = find<QLineEdit>("MACText");
    QLineEdit *WebIDText = find<QLineEdit>("WebIDText");
    QLineEdit *WebPasswdText = find<QLineEdit>("WebPasswdText");
    QPushButton *SetNetwork_0 = find<QPushButton>("SetNetwork_0");
    QPushButton *SetNetwork_1 = find<QPushButton>("SetNetwork_1");
    QPushButton *SetNetwork_2 = find<QPushButton>("SetNetwork_2");
    QPushButton *SetWebConf_0 = find<QPushButton>("SetWebConf_0");
    QPushButton *SetWebConf_1 = find<QPushButton>("SetWebConf_1");
    QCheckBox *ResetSystem = find<QCheckBox>("ResetSystem");

    // COM status.
    QLineEdit *ComText_0 = find<QLineEdit>("ComText_0");
    QLineEdit *ComText_1 = find<QLineEdit>("ComText_1");
    QPushButton *SetCom_0 = find<QPushButton>("SetCom_0");
    QPushButton *SetCom_1 = find<QPushButton>("SetCom_1");

    // CAN bus pair connection.
    QCheckBox *ChkBoxEnableCANPair = find<QCheckBox>("ChkBoxEnableCANPair");
    QPushButton *SetPairConf = find<QPushButton>("SetPairConf");
    // Radio buttons are found by name alone: findChild only follows parents, so the group box or
    // button group holding a pair plays no part in the lookup.
    QRadioButton *Option1_0 = find<QRadioButton>("Option1_0");
    QRadioButton *Option1_1 = find<QRadioButton>("Option1_1");
    QRadioButton *Option2_0 = find<QRadioButton>("Option2_0");
    QRadioButton *Option2_1 = find<QRadioButton>("Option2_1");
    QLineEdit *TextPairDestIP = find<QLineEdit>("TextPairDestIP");
    QPushButton *SetPairDestIP = find<QPushButton>("SetPairDestIP");

    // Frame editor.
    QLineEdit *CANPara_0 = find<QLineEdit>("CANPara_0");
    QLineEdit *CANPara_1 = find<QLineEdit>("CANPara_1");
    QLineEdit *CANPara_2 = find<QLineEdit>("CANPara_2");
    QLineEdit *CANPara_3 = find<QLineEdit>("CANPara_3");
    QLineEdit *CANPara_4 = find<QLineEdit>("CANPara_4");
    QLineEdit *CANPara_11 = find<QLineEdit>("CANPara_11");
    QLineEdit *SendCANMsg = find<QLineEdit>("SendCANMsg");
    QPushButton *SendCmd = find<QPushButton>("SendCmd");

    // Periodic sender and its time stamps.
    QLineEdit *IntervalVal = find<QLineEdit>("IntervalVal");
    QPushButton *AutoCmd = find<QPushButton>("AutoCmd");
    QPushButton *StopCmd = find<QPushButton>("StopCmd");
    // Only the group box itself is reached here (its title and checked state); the controls inside
    // it need their own names, as txtTimeStart and txtTimeStop have.
    QGroupBox *TimerMode = find<QGroupBox>("TimerMode");
    QLineEdit *txtTimeStart = find<QLineEdit>("txtTimeStart");
    QLineEdit *txtTimeStop = find<QLineEdit>("txtTimeStop");

    // Command console.
    QLineEdit *TxtSendtoTalvex = find<QLineEdit>("TxtSendtoTalvex");
    QLineEdit *TxtRecvFromTalvex = find<QLineEdit>("TxtRecvFromTalvex");
    QPushButton *SendtoTalvex = find<QPushButton>("SendtoTalvex");
    QPushButton *ClearResult = find<QPushButton>("ClearResult");

    // Receive area.
    QPlainTextEdit *ReceiveCANMsg = find<QPlainTextEdit>("ReceiveCANMsg");
    QPushButton *EnableReceive = find<QPushButton>("EnableReceive");
    // A null entry only shows that no object of that name and type was found under root; callers
    // must check before use when root is just a part of the window.
    QPushButton *ClearCmd = find<QPushButton>("ClearCmd");
};

} // namespace talvex::test
