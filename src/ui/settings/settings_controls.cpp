// The main window's settings buttons and the CAN bus pair link frame: opens the dialogs and
// carries the pair link behaviour.
#include "ui/settings/settings_controls.h"

#include "protocol/config_commands.h"
#include "protocol/config_replies.h"
#include "ui/main/main_form.h"
#include "ui/settings/password_reveal.h"
#include "ui/settings/set_com_param.h"
#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/set_web_config.h"
#include "ui/widgets/notifier.h"

#include "ui/main/ui_MainForm.h"

#include <QRadioButton>
#include <array>

namespace talvex::ui {

namespace {

// The partner address shown while the pair link is off.
const QString kDefaultPairRemoteIp = QStringLiteral("192.168.255.2");
// What the main window shows in a status box that holds no value.
const QString kNoValue = QStringLiteral("N/A");

std::array<QRadioButton *, 2> optionGroup(Ui::MainForm &ui, int group)
{
    if (group == 1)
        return {ui.Option1_0, ui.Option1_1};
    return {ui.Option2_0, ui.Option2_1};
}

// A stored value that no button stands for is shown on button 0 and kept as it is.
void selectOption(const std::array<QRadioButton *, 2> &buttons, int value)
{
    buttons[value == 1 ? 1 : 0]->setChecked(true);
}

} // namespace

SettingsControls::SettingsControls(MainForm &form)
    : QObject(&form), form_(form), passwordReveal_(PasswordReveal::install(form.ui().WebPasswdText))
{
    Ui::MainForm &ui = form.ui();
    link::SharedState &state = form.state();

    const std::array<QPushButton *, 3> setNetwork{ui.SetNetwork_0, ui.SetNetwork_1,
                                                  ui.SetNetwork_2};
    for (int i = 0; i < int(setNetwork.size()); ++i)
        connect(setNetwork[std::size_t(i)], &QPushButton::clicked, this,
                [this, i] { openAddressDialog(i); });
    connect(ui.SetPairDestIP, &QPushButton::clicked, this,
            [this] { openAddressDialog(int(protocol::AddressKind::PairRemoteIp)); });

    const std::array<QPushButton *, 2> setCom{ui.SetCom_0, ui.SetCom_1};
    for (int i = 0; i < int(setCom.size()); ++i)
        connect(setCom[std::size_t(i)], &QPushButton::clicked, this, [this, &state, i] {
            state.ComPortIndex = std::int16_t(i);
            showDialog(new SetComParam(form_));
        });

    const std::array<QPushButton *, 2> setWebConf{ui.SetWebConf_0, ui.SetWebConf_1};
    for (int i = 0; i < int(setWebConf.size()); ++i)
        connect(setWebConf[std::size_t(i)], &QPushButton::clicked, this, [this, &state, i] {
            state.WebFieldType = std::int16_t(i);
            showDialog(new SetWebConfig(form_));
        });

    connect(ui.ChkBoxEnableCANPair, &QCheckBox::clicked, this, [this] {
        // Only the gateway's reply shows the grey state; the user's clicks tick and clear.
        form_.ui().ChkBoxEnableCANPair->setTristate(false);
        pairCheckBoxClick();
    });
    connect(&form, &MainForm::pairCheckBoxClicked, this, &SettingsControls::pairCheckBoxClick);
    for (const int group : {1, 2}) {
        const std::array<QRadioButton *, 2> buttons = optionGroup(ui, group);
        for (int i = 0; i < int(buttons.size()); ++i)
            connect(buttons[std::size_t(i)], &QRadioButton::clicked, this,
                    [this, group, i] { pairOptionClick(group, i); });
    }
    connect(&form, &MainForm::pairOptionClicked, this, &SettingsControls::pairOptionClick);
    connect(ui.SetPairConf, &QPushButton::clicked, this, &SettingsControls::sendPairConf);

    connect(ui.WebPasswdText, &QLineEdit::textChanged, this,
            &SettingsControls::updatePasswordMasking);
    connect(&form.link().ConfigChannel(), &QAbstractSocket::stateChanged, this,
            &SettingsControls::updatePasswordMasking);
    updatePasswordMasking();
}

SettingsControls::~SettingsControls()
{
    // The window is going away: the dialog goes with it, and must not re-enable it first.
    if (dialog_) {
        disconnect(dialog_, nullptr, this, nullptr);
        delete dialog_;
    }
}

SettingsDialog *SettingsControls::openDialog() const
{
    return dialog_;
}

void SettingsControls::openAddressDialog(int fieldType)
{
    form_.state().AddressFieldType = std::int16_t(fieldType);
    showDialog(new SetIPGwMask(form_));
}

void SettingsControls::showDialog(SettingsDialog *dialog)
{
    dialog_ = dialog;
    form_.setEnabled(false);
    // A window is disabled with its parent; the dialog alone takes input while it is open.
    dialog->setEnabled(true);
    connect(dialog, &QDialog::finished, this, [this] { form_.setEnabled(true); });
    dialog->show();
}

void SettingsControls::pairCheckBoxClick()
{
    Ui::MainForm &ui = form_.ui();
    link::SharedState &state = form_.state();
    const bool on = ui.ChkBoxEnableCANPair->checkState() == Qt::Checked;
    const std::array<QRadioButton *, 2> protocols = optionGroup(ui, 1);
    const std::array<QRadioButton *, 2> roles = optionGroup(ui, 2);
    for (std::size_t i = 0; i < 2; ++i) {
        protocols[i]->setEnabled(on);
        roles[i]->setEnabled(on);
    }
    ui.SetPairDestIP->setEnabled(on);
    if (on) {
        selectOption(protocols, state.PairProtocol);
        selectOption(roles, state.PairRole);
        state.PairEnabled = 1;
        return;
    }
    selectOption(protocols, 0);
    selectOption(roles, 0);
    state.PairProtocol = 0;
    state.PairRole = 0;
    ui.TextPairDestIP->setText(kDefaultPairRemoteIp);
    state.PairEnabled = 0;
}

void SettingsControls::pairOptionClick(int group, int index)
{
    if (index != 0 && index != 1)
        return;
    link::SharedState &state = form_.state();
    (group == 1 ? state.PairProtocol : state.PairRole) = std::int16_t(index);
}

void SettingsControls::sendPairConf()
{
    link::GatewayLink &link = form_.link();
    if (link.awaitingReply()) {
        form_.notifier().beep();
        return;
    }
    const link::SharedState &state = form_.state();
    const QByteArray command = QByteArray::fromStdString(
        protocol::pairLinkCommand(state.PairEnabled, state.PairProtocol, state.PairRole));
    const link::RequestEnd end = link.awaitConfigRequest(protocol::kReplySettingAck, command);
    // A command that could not be sent, or a connection that ended during the wait, ends silently.
    if (end == link::RequestEnd::NotConnected || end == link::RequestEnd::ConnectionLost)
        return;
    const bool accepted = end == link::RequestEnd::Accepted;
    form_.notifier().information(
        &form_, accepted ? QStringLiteral("Setting has been changed, please restart.")
                         : QStringLiteral("Setting Failure"));
}

void SettingsControls::updatePasswordMasking()
{
    // "N/A" while disconnected is the window's placeholder, not a password.
    const bool placeholder =
        form_.ui().WebPasswdText->text() == kNoValue && !form_.link().configConnected();
    passwordReveal_->setConcealable(!placeholder);
}

} // namespace talvex::ui
