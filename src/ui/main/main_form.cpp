// The main window: start-up, the four control sets, connect/disconnect, mode per tab, console.
#include "ui/main/main_form.h"

#include "ui/can/can_tools.h"
#include "ui/main/about_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/ui_MainForm.h"
#include "ui/settings/settings_controls.h"
#include "ui/widgets/control_array.h"
#include "ui/widgets/notifier.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <type_traits>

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
constexpr int kStatusBarHeight = 20;

QString fromWire(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

MainForm::MainForm(link::SharedState &state, Notifier &notifier, link::Ports ports, QWidget *parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::MainForm>()), state_(state),
      notifier_(notifier), link_(state, ports)
{
    initTalvexResources();
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // Autosized labels take the size of their text, as they would in the form designer.
    for (QLabel *label : findChildren<QLabel *>())
        if (label->property("autosize").toBool())
            label->adjustSize();

    setUpStatusBar();
    setUpTabOrder();
    setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);

    timer1_.setTimerType(Qt::PreciseTimer);
    timer1_.setInterval(500);

    link_.setView(this);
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
    connect(ui_->SendtoTalvex, &QPushButton::clicked, this, &MainForm::sendConsoleCommand);
    connect(ui_->ClearResult, &QPushButton::clicked, ui_->TxtRecvFromTalvex, &QLineEdit::clear);

    // Connect is the window's default button: Enter presses it while it is enabled.
    returnShortcut_ = new QShortcut(QKeySequence(Qt::Key_Return), this);
    enterShortcut_ = new QShortcut(QKeySequence(Qt::Key_Enter), this);
    for (QShortcut *shortcut : {returnShortcut_, enterShortcut_})
        connect(shortcut, &QShortcut::activated, ui_->Connect, &QToolButton::animateClick);

    new CanTools(*this);
    new SettingsControls(*this);
    load();
}

MainForm::~MainForm()
{
    // The connection dialog has no parent to take it along.
    delete settingSocket_.data();
    link_.setView(nullptr);
}

SettingSocket *MainForm::settingSocket() const
{
    return settingSocket_;
}

AboutForm *MainForm::aboutForm() const
{
    return aboutForm_;
}

QString MainForm::makerNotice()
{
    return QStringLiteral("Talvex Utility project");
}

void MainForm::setUpStatusBar()
{
    QStatusBar *bar = ui_->StatusBar1;
    bar->setFixedHeight(kStatusBarHeight);
    struct Panel {
        const char *key;
        int width;
        QString text;
        QString description; // what the panel's changing text is, for a screen reader
    };
    const Panel panels[] = {
        {"ConnStatus", 1600, QStringLiteral("Not Connected"), QStringLiteral("Connection status")},
        {"Mode", 1600, {}, QStringLiteral("Gateway mode")},
        {"FirVer", 1600, {}, QStringLiteral("Firmware version")},
        {"Maker", 3100, makerNotice(), {}}};
    for (const Panel &panel : panels) {
        auto *label = new QLabel(panel.text, bar);
        label->setObjectName(QString::fromLatin1(panel.key));
        // The panels show what the gateway sent (firmware version, mode): text, never markup.
        label->setTextFormat(Qt::PlainText);
        label->setAccessibleDescription(panel.description);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // The last panel takes what is left, so the row never runs past the window's edge.
        const bool last = &panel == &panels[std::size(panels) - 1];
        if (!last)
            label->setFixedWidth(panel.width / 15);
        else
            label->setMinimumWidth(0);
        bar->addWidget(label, last ? 1 : 0);
        panels_.insert(label->objectName(), label);
    }
}

void MainForm::setUpTabOrder()
{
    // Built here, not in the form file: the generated order breaks at the tab control, whose
    // pages are its focus children, and leaves the chain starting at whichever widget was
    // created first. Starting it at the first stop makes that stop take the focus when the
    // window comes back without one.
    Ui::MainForm &u = *ui_;
    QWidget *const order[] = {u.CANPara_0,       u.CANPara_1,
                              u.CANPara_2,       u.CANPara_3,
                              u.CANPara_4,       u.CANPara_5,
                              u.CANPara_6,       u.CANPara_7,
                              u.CANPara_8,       u.CANPara_9,
                              u.CANPara_10,      u.CANPara_11,
                              u.SendCANMsg,      u.SendCmd,
                              u.Connect,         u.Disconnect,
                              u.ExitProgram,     u.AboutProgram,
                              u.CANSpecText,     u.CANBaudText,
                              u.ACCText_0,       u.ACCText_1,
                              u.ACCText_2,       u.ACCText_3,
                              u.ACMText_0,       u.ACMText_1,
                              u.ACMText_2,       u.ACMText_3,
                              u.ErrorResp,       u.SetCANPara,
                              u.DefCANPara,      u.SSTab1,
                              u.IntervalVal,     u.AutoCmd,
                              u.StopCmd,         u.TimestampResp,
                              u.SetNetwork_0,    u.SetNetwork_1,
                              u.SetNetwork_2,    u.GatewayText,
                              u.MaskText,        u.MACText,
                              u.ResetSystem,     u.ComText_0,
                              u.ComText_1,       u.SetCom_0,
                              u.SetCom_1,        u.ClearCmd,
                              u.ReceiveCANMsg,   u.EnableReceive,
                              u.txtTimeStart,    u.txtTimeStop,
                              u.TxtSendtoTalvex, u.TxtRecvFromTalvex,
                              u.SendtoTalvex,    u.ClearResult,
                              u.BTRText_0,       u.BTRText_1,
                              u.WebIDText,       u.SetWebConf_0,
                              u.WebPasswdText,   u.SetWebConf_1,
                              u.TextPairDestIP,  u.SetPairDestIP,
                              u.SetPairConf,     u.Option2_1,
                              u.Option2_0,       u.Option1_1,
                              u.Option1_0,       u.ChkBoxEnableCANPair};
    // setTabOrder passes over widgets that take no focus, so the chain's anchor takes it for now.
    u.centralwidget->setFocusPolicy(Qt::TabFocus);
    QWidget *previous = u.centralwidget;
    for (QWidget *widget : order) {
        QWidget::setTabOrder(previous, widget);
        // The tab control hands its focus to its tab bar; ordering after the control itself
        // would place the next stop behind every control on its pages.
        previous = widget->focusProxy() ? widget->focusProxy() : widget;
    }
    u.centralwidget->setFocusPolicy(Qt::NoFocus);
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

QString MainForm::panelText(const QString &key) const
{
    const QLabel *panel = panels_.value(key);
    return panel ? panel->text() : QString();
}

void MainForm::setPanelText(const QString &key, const QString &text)
{
    if (QLabel *panel = panels_.value(key))
        panel->setText(text);
}

void MainForm::setConnectControls(bool connectEnabled)
{
    ui_->Connect->setEnabled(connectEnabled);
    ui_->ConnectGateway->setEnabled(connectEnabled);
    returnShortcut_->setEnabled(connectEnabled);
    enterShortcut_->setEnabled(connectEnabled);
    ui_->Disconnect->setEnabled(!connectEnabled);
    ui_->DisconnectGateway->setEnabled(!connectEnabled);
}

void MainForm::DisableSettingsControls()
{
    Ui::MainForm &u = *ui_;
    u.CANSpecText->setEnabled(false);
    u.CANBaudText->setEnabled(false);
    for (QLineEdit *box : controlArray<QLineEdit, 2>(*this, QStringLiteral("BTRText")))
        box->setEnabled(false);
    for (QLineEdit *box : controlArray<QLineEdit, 4>(*this, QStringLiteral("ACCText")))
        box->setEnabled(false);
    for (QLineEdit *box : controlArray<QLineEdit, 4>(*this, QStringLiteral("ACMText")))
        box->setEnabled(false);
    u.ErrorResp->setEnabled(false);
    u.TimestampResp->setEnabled(false);
    u.SetCANPara->setEnabled(false);
    u.DefCANPara->setEnabled(false);
    for (QLineEdit *box : {u.GatewayText, u.MaskText, u.MACText, u.WebIDText, u.WebPasswdText})
        box->setText(QStringLiteral("N/A"));
    for (QPushButton *button : controlArray<QPushButton, 3>(*this, QStringLiteral("SetNetwork")))
        button->setEnabled(false);
    for (QPushButton *button : controlArray<QPushButton, 2>(*this, QStringLiteral("SetWebConf")))
        button->setEnabled(false);
    u.ResetSystem->setChecked(false);
    u.ResetSystem->setEnabled(false);
    for (QPushButton *button : controlArray<QPushButton, 2>(*this, QStringLiteral("SetCom")))
        button->setEnabled(false);
    for (QLineEdit *box : controlArray<QLineEdit, 2>(*this, QStringLiteral("ComText")))
        box->setText(QStringLiteral("N/A"));
    u.ChkBoxEnableCANPair->setEnabled(false);
    u.SetPairConf->setEnabled(false);
    for (QRadioButton *option : {u.Option1_0, u.Option1_1, u.Option2_0, u.Option2_1})
        option->setEnabled(false);
    u.TextPairDestIP->setText(QStringLiteral("N/A"));
    u.SetPairDestIP->setEnabled(false);
}

void MainForm::EnableSettingsControls()
{
    Ui::MainForm &u = *ui_;
    u.CANSpecText->setEnabled(true);
    u.CANBaudText->setEnabled(true);
    for (QLineEdit *box : controlArray<QLineEdit, 4>(*this, QStringLiteral("ACCText")))
        box->setEnabled(true);
    for (QLineEdit *box : controlArray<QLineEdit, 4>(*this, QStringLiteral("ACMText")))
        box->setEnabled(true);
    u.ErrorResp->setEnabled(true);
    u.TimestampResp->setEnabled(true);
    u.SetCANPara->setEnabled(true);
    u.DefCANPara->setEnabled(true);
    for (QPushButton *button : controlArray<QPushButton, 3>(*this, QStringLiteral("SetNetwork")))
        button->setEnabled(true);
    // The web login commands exist from firmware 1.0.5 on, the pair link from 1.0.6 on.
    const bool webLogin = state_.FirmwareVersionCode > 10004;
    for (QPushButton *button : controlArray<QPushButton, 2>(*this, QStringLiteral("SetWebConf")))
        button->setEnabled(webLogin);
    u.ResetSystem->setEnabled(true);
    for (QPushButton *button : controlArray<QPushButton, 2>(*this, QStringLiteral("SetCom")))
        button->setEnabled(true);
    const bool pairLink = state_.FirmwareVersionCode > 10005;
    u.ChkBoxEnableCANPair->setEnabled(pairLink);
    u.SetPairConf->setEnabled(pairLink);
}

void MainForm::DisableTestControls()
{
    Ui::MainForm &u = *ui_;
    const auto entries = controlArray<QLineEdit, 12>(*this, QStringLiteral("CANPara"));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i]->setEnabled(false);
        entries[i]->setText(i == 0  ? QStringLiteral("000")
                            : i < 4 ? QStringLiteral("0")
                                    : QStringLiteral("00"));
    }
    u.SendCANMsg->clear();
    u.SendCmd->setEnabled(false);
    u.TxtSendtoTalvex->clear();
    u.TxtRecvFromTalvex->clear();
    u.TxtSendtoTalvex->setEnabled(false);
    u.TxtRecvFromTalvex->setEnabled(false);
    u.SendtoTalvex->setEnabled(false);
    u.ClearResult->setEnabled(false);
    u.IntervalVal->setEnabled(false);
    u.AutoCmd->setEnabled(false);
    u.StopCmd->setEnabled(false);
    u.ClearCmd->setEnabled(false);
    u.ReceiveCANMsg->clear();
    u.txtTimeStart->setText(QStringLiteral("Time Start"));
    u.txtTimeStop->setText(QStringLiteral("Time Stop"));
    u.TimerMode->setVisible(false);
    u.txtTimeStart->setEnabled(false);
    u.txtTimeStop->setEnabled(false);
    timer1_.stop();
    u.EnableReceive->setEnabled(false);
}

void MainForm::EnableTestControls()
{
    Ui::MainForm &u = *ui_;
    const auto entries = controlArray<QLineEdit, 12>(*this, QStringLiteral("CANPara"));
    for (std::size_t i = 0; i < 4; ++i)
        entries[i]->setEnabled(true);
    u.SendCmd->setEnabled(true);
    u.TxtSendtoTalvex->setEnabled(true);
    u.TxtRecvFromTalvex->setEnabled(true);
    u.SendtoTalvex->setEnabled(true);
    u.ClearResult->setEnabled(true);
    u.IntervalVal->setEnabled(true);
    u.AutoCmd->setEnabled(true);
    u.ClearCmd->setEnabled(true);
    u.txtTimeStart->setEnabled(true);
    u.txtTimeStop->setEnabled(true);
    u.EnableReceive->setEnabled(true);
}

void MainForm::openSettingSocket()
{
    // A fresh dialog each time, so it always starts from its default texts.
    settingSocket_ = new SettingSocket(*this);
    settingSocket_->show();
}

void MainForm::finishConnection(bool connectAttempted, QWidget *messageParent)
{
    if (link_.bothConnected()) {
        setConnectControls(false);
        if (link_.ReadGatewayStatus()) {
            EnableTestControls();
            EnableSettingsControls();
            setPanelText(QStringLiteral("ConnStatus"), QStringLiteral("Connected"));
            setEnabled(true);
            return;
        }
    }
    if (connectAttempted)
        notifier_.error(messageParent, QStringLiteral("Connect Timeout!!!"));
    setConnectControls(true);
    setPanelText(QStringLiteral("ConnStatus"), QStringLiteral("Not Connected"));
    link_.closeChannels();
    setEnabled(true);
}

void MainForm::DisconnectTalvex()
{
    link_.closeChannels();
    timer1_.stop();
    setConnectControls(true);
    setPanelText(QStringLiteral("ConnStatus"), QStringLiteral("Not Connected"));
    setPanelText(QStringLiteral("Mode"), QString());
    setPanelText(QStringLiteral("FirVer"), QString());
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
    timer1_.stop();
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
    if (previous == 0) {
        setPanelText(QStringLiteral("Mode"), QStringLiteral("Operation Mode"));
        ui_->TimerMode->setVisible(true);
    } else {
        setPanelText(QStringLiteral("Mode"), QStringLiteral("Configuration Mode"));
        ui_->TimerMode->setVisible(false);
    }
}

void MainForm::sendConsoleCommand()
{
    link_.sendConfig(ui_->TxtSendtoTalvex->text().toLatin1());
}

void MainForm::showConsoleText(const QString &text)
{
    ui_->TxtRecvFromTalvex->setText(text);
}

int MainForm::selectedBaudRateIndex() const
{
    return ui_->CANBaudText->currentIndex();
}

void MainForm::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    using protocol::Control;
    Ui::MainForm &u = *ui_;
    const auto textBox = [this, &u](Control control, int index) -> QLineEdit * {
        switch (control) {
        case Control::GatewayText:
            return u.GatewayText;
        case Control::MaskText:
            return u.MaskText;
        case Control::MACText:
            return u.MACText;
        case Control::WebIDText:
            return u.WebIDText;
        case Control::WebPasswdText:
            return u.WebPasswdText;
        case Control::TextPairDestIP:
            return u.TextPairDestIP;
        case Control::ComText:
            return findChild<QLineEdit *>(QStringLiteral("ComText_%1").arg(index));
        case Control::ACCText:
            return findChild<QLineEdit *>(QStringLiteral("ACCText_%1").arg(index));
        case Control::ACMText:
            return findChild<QLineEdit *>(QStringLiteral("ACMText_%1").arg(index));
        case Control::BTRText:
            return findChild<QLineEdit *>(QStringLiteral("BTRText_%1").arg(index));
        default:
            return nullptr;
        }
    };
    const auto list = [&u](Control control) -> QComboBox * {
        switch (control) {
        case Control::CANSpecText:
            return u.CANSpecText;
        case Control::CANBaudText:
            return u.CANBaudText;
        case Control::ErrorResp:
            return u.ErrorResp;
        case Control::TimestampResp:
            return u.TimestampResp;
        default:
            return nullptr;
        }
    };

    std::visit(
        [&](const auto &change) {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, protocol::SetText>) {
                if (QLineEdit *box = textBox(change.control, change.index))
                    box->setText(fromWire(change.text));
            } else if constexpr (std::is_same_v<T, protocol::SelectIndex>) {
                QComboBox *combo = list(change.control);
                if (!combo)
                    return;
                combo->setCurrentIndex(change.position);
                // The panel runs the baud-rate behaviour from this signal, whether or not the
                // position changed.
                if (change.control == Control::CANBaudText)
                    Q_EMIT canBaudRateSelected(combo->currentIndex());
            } else if constexpr (std::is_same_v<T, protocol::SetCheck>) {
                if (change.control != Control::ChkBoxEnableCANPair)
                    return;
                u.ChkBoxEnableCANPair->setCheckState(change.state == 0   ? Qt::Unchecked
                                                     : change.state == 1 ? Qt::Checked
                                                                         : Qt::PartiallyChecked);
                Q_EMIT pairCheckBoxClicked();
            } else if constexpr (std::is_same_v<T, protocol::SelectOption>) {
                const int group = change.control == Control::Option1 ? 1 : 2;
                auto *option = findChild<QRadioButton *>(
                    QStringLiteral("Option%1_%2").arg(group).arg(change.button));
                if (!option)
                    return;
                option->setChecked(true);
                Q_EMIT pairOptionClicked(group, change.button);
            } else if constexpr (std::is_same_v<T, protocol::SelectTab>) {
                // A real change emits currentChanged, which runs the tab-change step.
                u.SSTab1->setCurrentIndex(change.tab);
            } else if constexpr (std::is_same_v<T, protocol::SetPanel>) {
                static const char *const keys[] = {"ConnStatus", "Mode", "FirVer"};
                setPanelText(QString::fromLatin1(keys[static_cast<int>(change.panel)]),
                             fromWire(change.text));
            }
            // Firmware code, serial records and pair values are shared values: the link keeps
            // them.
        },
        update);
}

} // namespace talvex::ui
