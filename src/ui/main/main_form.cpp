// SPDX-License-Identifier: MIT
// The main window: the frames of both tabs, the status bar, connect/disconnect, mode per tab.
#include "ui/main/main_form.h"

#include "ui/can/can_frame_editor.h"
#include "ui/can/can_parameter_panel.h"
#include "ui/can/command_console.h"
#include "ui/can/periodic_sender.h"
#include "ui/can/receive_panel.h"
#include "ui/can/time_stamp_panel.h"
#include "ui/main/status_panels.h"
#include "ui/main/ui_MainForm.h"
#include "ui/settings/com_status_panel.h"
#include "ui/settings/gateway_settings_file.h"
#include "ui/settings/network_status_panel.h"
#include "ui/settings/pair_link_panel.h"
#include "ui/tools/can_database_controls.h"
#include "ui/tools/can_log_controls.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"
#include "ui/widgets/tab_chain.h"
#include "ui/widgets/window_place.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QScreen>
#include <QShortcut>

// Resources of a static library must be registered by hand; Q_INIT_RESOURCE needs the global
// namespace.
static void initTalvexResources()
{
    Q_INIT_RESOURCE(talvex);
}

namespace talvex::ui {

namespace {

constexpr int kClientWidth = 535;  // 8025 twips
constexpr int kClientHeight = 486; // 7290 twips, status bar included

// Puts a frame at its place on its page (pixels from the page's top left corner).
template<class W> W *place(W *frame, int x, int y)
{
    frame->move(x, y);
    return frame;
}

} // namespace

MainForm::MainForm(link::SharedState &state, Notifier &notifier, link::Ports ports, QWidget *parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainForm>()), state_(state),
      notifier_(notifier), link_(state, ports), operations_(link_)
{
    initTalvexResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    canDatabase_ = new CanDatabaseControls(notifier_, *this, ui_->OpenCanDatabase,
                                           ui_->CloseCanDatabase, this);
    composeFrames();
    status_ = std::make_unique<StatusPanels>(*ui_->StatusBar1, makerNotice());
    setUpTabOrder();
    setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);

    operations_.setDownstream(this);
    connect(&link_, &link::GatewayLink::channelLost, this, &MainForm::DisconnectTalvex);

    connect(ui_->Connect, &QToolButton::clicked, this, [this] {
        ui_->SSTab1->setCurrentIndex(0);
        openSettingSocket();
    });
    connect(ui_->ConnectGateway, &QAction::triggered, this, &MainForm::openSettingSocket);
    connect(ui_->Disconnect, &QToolButton::clicked, this, &MainForm::disconnectClicked);
    connect(ui_->DisconnectGateway, &QAction::triggered, this, &MainForm::disconnectClicked);
    connect(ui_->ExitProgram, &QToolButton::clicked, this, &MainForm::exitProgramClicked);
    // Ends the program at once: the window's unload (closing the channels) does not run.
    connect(ui_->Exit, &QAction::triggered, this, [] { QCoreApplication::exit(0); });
    connect(ui_->AboutProgram, &QToolButton::clicked, this, &MainForm::openAbout);
    connect(ui_->About, &QAction::triggered, this, &MainForm::openAbout);
    connect(ui_->SSTab1, &QTabWidget::currentChanged, this, &MainForm::tabChanged);
    auto *canLog = new CanLogControls(
        link_, operations_, notifier_, *this,
        {ui_->StartCanLog, ui_->StopCanLog, ui_->ReplayCanLog, ui_->CanTrace}, this);
    canLog->setDatabase(&canDatabase_->holder());
    connect(ui_->LinkTest, &QAction::triggered, this, &MainForm::openLinkTest);
    settingsFile_ = new GatewaySettingsFile(
        operations_, notifier_, *this, {ui_->SaveGatewaySettings, ui_->ApplyGatewaySettings}, this);

    // Connect is the window's default button: Enter presses it while it is enabled.
    returnShortcut_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterShortcut_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut *shortcut : {returnShortcut_, enterShortcut_})
        connect(shortcut, &QShortcut::activated, ui_->Connect, &QToolButton::animateClick);

    load();
}

MainForm::~MainForm()
{
    // The connection dialog has no parent to take it along.
    delete settingSocket_.data();
    // Everything built on the link and the operations goes while both still exist: the frames,
    // the open dialogs, the log controls and their windows, latest first. QMainWindow's layout
    // stays for QMainWindow's own end.
    QList<QPointer<QObject>> parts;
    for (QObject *child : children())
        if (!qobject_cast<QLayout *>(child))
            parts.prepend(child);
    for (const QPointer<QObject> &part : parts)
        delete part.data();
    operations_.setDownstream(nullptr);
}

void MainForm::composeFrames()
{
    QWidget *settings = ui_->SettingsTab;
    parameters_ = place(new CanParameterPanel(operations_, notifier_, settings), 8, 4);
    network_ = place(new NetworkStatusPanel(operations_, state_, notifier_, settings), 262, 4);
    auto *com = place(new ComStatusPanel(operations_, state_, notifier_, settings), 8, 278);
    auto *pair = place(
        new PairLinkPanel(
            operations_, state_, notifier_, [this] { return network_->restartWanted(); }, settings),
        262, 206);
    settingsFrames_ = {parameters_, network_, com, pair};

    QWidget *test = ui_->TestTab;
    auto *editor = place(new CanFrameEditor(link_, notifier_, test), 8, 4);
    editor->setDatabase(&canDatabase_->holder());
    sender_ = place(new PeriodicSender(*editor, notifier_, test), 310, 46);
    console_ = place(new CommandConsole(operations_, notifier_, test), 6, 161);
    auto *receiver = place(new ReceivePanel(link_, test), 286, 150);
    // The time stamps sit above the tabs, beside the buttons.
    stamps_ = place(new TimeStampPanel(*sender_, ui_->centralwidget), 296, 4);
    stamps_->stackUnder(ui_->SSTab1);
    testFrames_ = {editor, console_, sender_, receiver, stamps_};

    connect(network_, &NetworkStatusPanel::disconnectRequested, this, &MainForm::DisconnectTalvex);
    connect(pair, &PairLinkPanel::disconnectRequested, this, &MainForm::DisconnectTalvex);
}

void MainForm::setUpTabOrder()
{
    const QStringList order =
        QStringLiteral(
            "CANPara_0 CANPara_1 CANPara_2 CANPara_3 CANPara_4 CANPara_5 CANPara_6 CANPara_7 "
            "CANPara_8 CANPara_9 CANPara_10 CANPara_11 SendCANMsg SendCmd Connect Disconnect "
            "ExitProgram AboutProgram CANSpecText CANBaudText ACCText_0 ACCText_1 ACCText_2 "
            "ACCText_3 ACMText_0 ACMText_1 ACMText_2 ACMText_3 ErrorResp SetCANPara DefCANPara "
            "SSTab1 IntervalVal AutoCmd StopCmd TimestampResp SetNetwork_0 SetNetwork_1 "
            "SetNetwork_2 GatewayText MaskText MACText ResetSystem ComText_0 ComText_1 SetCom_0 "
            "SetCom_1 ClearCmd ReceiveCANMsg EnableReceive txtTimeStart txtTimeStop "
            "TxtSendtoTalvex TxtRecvFromTalvex SendtoTalvex ClearResult BTRText_0 BTRText_1 "
            "WebIDText SetWebConf_0 WebPasswdText SetWebConf_1 TextPairDestIP SetPairDestIP "
            "SetPairConf Option2_1 Option2_0 Option1_1 Option1_0 ChkBoxEnableCANPair")
            .split(u' ');
    chainTabOrder(*this, *ui_->centralwidget, order);
}

void MainForm::load()
{
    if (const QScreen *display = screen()) {
        const QRect area = display->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    state_.ConfigReplyType = 0;
    state_.ConfigReplyReceived = false;
    ui_->Disconnect->setEnabled(false);
    ui_->DisconnectGateway->setEnabled(false);
    DisableSettingsControls();
    DisableTestControls();
}

QString MainForm::panelText(StatusPanel panel) const
{
    return status_->text(panel);
}

void MainForm::setPanelText(StatusPanel panel, const QString &text)
{
    status_->setText(panel, text);
}

void MainForm::showConnection(bool connected)
{
    setPanelText(StatusPanel::ConnStatus,
                 connected ? QStringLiteral("Connected") : QStringLiteral("Not Connected"));
    // Which gateway this window works on, where a desktop lists its windows.
    setWindowTitle(connected ? QStringLiteral("Talvex Utility \u2014 ") + state_.GatewayIP
                             : QStringLiteral("Talvex Utility"));
}

void MainForm::setConnectControls(bool connectEnabled)
{
    // Settings files need a gateway whose status has been read: on only once connected.
    if (connectEnabled)
        settingsFile_->setConnected(false);
    ui_->Connect->setEnabled(connectEnabled);
    ui_->ConnectGateway->setEnabled(connectEnabled);
    returnShortcut_->setEnabled(connectEnabled);
    enterShortcut_->setEnabled(connectEnabled);
    ui_->Disconnect->setEnabled(!connectEnabled);
    ui_->DisconnectGateway->setEnabled(!connectEnabled);
}

void MainForm::lockFrames(const std::vector<Frame *> &frames, bool locked)
{
    for (Frame *frame : frames)
        frame->setLocked(locked);
}

void MainForm::openSettingSocket()
{
    settingSocket_ = new SettingSocket(*this);
    settingSocket_->show();
}

void MainForm::openLinkTest()
{
    if (linkTest_) {
        linkTest_->show();
        linkTest_->raise();
        linkTest_->activateWindow();
        return;
    }
    linkTest_ = new LinkTestWindow(link_, operations_, linkTestChoices_, this);
    showBeside(*linkTest_, *this);
}

void MainForm::finishConnection(bool connectAttempted, QWidget *messageParent)
{
    QString cause;
    if (link_.bothConnected()) {
        setConnectControls(false);
        const gateway::Result status =
            awaitOperation([this](gateway::Done done) { operations_.readStatus(std::move(done)); });
        if (status.accepted()) {
            EnableTestControls();
            EnableSettingsControls();
            settingsFile_->setConnected(true);
            showConnection(true);
            setEnabled(true);
            return;
        }
        cause = QStringLiteral("No status from %1: %2")
                    .arg(state_.GatewayIP, gateway::outcomeText(status.outcome));
    } else if (!link_.connectionFailureCause().isEmpty()) {
        cause = link_.connectionFailureCause();
    } else {
        cause = QStringLiteral("No connection to %1 within %2 ms")
                    .arg(state_.GatewayIP)
                    .arg(state_.ReplyTimeout);
    }
    // The box's first line is the one every user of this program knows; the second says why.
    if (connectAttempted)
        notifier_.error(messageParent, QStringLiteral("Connect Timeout!!!\n") + cause);
    setConnectControls(true);
    showConnection(false);
    link_.closeChannels();
    setEnabled(true);
}

void MainForm::DisconnectTalvex()
{
    link_.closeChannels();
    sender_->Timer1().stop();
    setConnectControls(true);
    showConnection(false);
    setPanelText(StatusPanel::Mode, QString());
    setPanelText(StatusPanel::FirVer, QString());
    DisableTestControls();
    DisableSettingsControls();
}

void MainForm::disconnectClicked()
{
    DisconnectTalvex();
    ui_->SSTab1->setCurrentIndex(0);
}

void MainForm::exitProgramClicked()
{
    sender_->Timer1().stop();
    link_.Delay(200);
    QCoreApplication::exit(0);
}

void MainForm::closeEvent(QCloseEvent *event)
{
    link_.closeChannels();
    event->accept();
}

void MainForm::openAbout()
{
    if (!aboutForm_)
        aboutForm_ = new AboutForm(*this);
    aboutForm_->show();
    aboutForm_->activateWindow();
}

void MainForm::tabChanged(int index)
{
    const int previous = currentTab_;
    currentTab_ = index;
    if (!link_.bothConnected())
        return;
    // Leaving "Settings" puts the gateway in operation mode, which shows the time stamps.
    const bool operation = previous == 0;
    setPanelText(StatusPanel::Mode, operation ? QStringLiteral("Operation Mode")
                                              : QStringLiteral("Configuration Mode"));
    stamps_->setVisible(operation);
}

void MainForm::showConsoleText(const QString &text)
{
    console_->showText(text);
}

void MainForm::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    switch (update.field) {
    case protocol::GatewayField::Mode: {
        const bool operation = update.number != 0;
        // A real change emits currentChanged, which runs the tab-change step; the reply's mode
        // is shown whatever that step wrote.
        ui_->SSTab1->setCurrentIndex(operation ? 1 : 0);
        setPanelText(StatusPanel::Mode, operation ? QStringLiteral("Operation Mode")
                                                  : QStringLiteral("Configuration Mode"));
        return;
    }
    case protocol::GatewayField::Firmware:
        setPanelText(StatusPanel::FirVer, fromLatin1(update.text));
        return;
    default:
        break;
    }
    // Every other shown field belongs to one frame. The firmware code, serial records and pair
    // values are shared values as well: the link keeps them.
    for (Frame *frame : settingsFrames_)
        if (frame->applyReplyUpdate(update))
            return;
}

} // namespace talvex::ui
