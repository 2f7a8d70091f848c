// SPDX-License-Identifier: MIT
// The network status frame: address and web login boxes, the dialogs that change them, and the
// masked password.
#include "ui/settings/network_status_panel.h"

#include "gateway/operations.h"
#include "link/shared_state.h"
#include "protocol/config_commands.h"
#include "ui/settings/password_reveal.h"
#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/set_web_config.h"
#include "ui/settings/ui_NetworkStatusPanel.h"
#include "ui/widgets/form_text.h"

#include <array>

namespace talvex::ui {

namespace {

// What a status box shows while it holds no value.
const QString kNoValue = QStringLiteral("N/A");

} // namespace

// Five Set buttons are wired by their position in the form: three open the address dialog and two
// open the web login dialog. The password's masking follows both its text and the config channel's
// state, and is set once at start.
NetworkStatusPanel::NetworkStatusPanel(gateway::Operations &operations, link::SharedState &state,
                                       Notifier &notifier, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::NetworkStatusPanel>()), operations_(operations),
      state_(state), notifier_(notifier)
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    passwordReveal_ = PasswordReveal::install(ui_->WebPasswdText);

    // The loop index is the address field type, so SetNetwork_1 calls openAddressDialog(1).
    const std::array<QPushButton *, 3> setNetwork{ui_->SetNetwork_0, ui_->SetNetwork_1,
                                                  ui_->SetNetwork_2};
    for (int i = 0; i < int(setNetwork.size()); ++i)
        connect(setNetwork[std::size_t(i)], &QPushButton::clicked, this,
                [this, i] { openAddressDialog(i); });
    const std::array<QPushButton *, 2> setWebConf{ui_->SetWebConf_0, ui_->SetWebConf_1};
    for (int i = 0; i < int(setWebConf.size()); ++i)
        connect(setWebConf[std::size_t(i)], &QPushButton::clicked, this,
                [this, i] { openWebDialog(i); });

    connect(ui_->WebPasswdText, &QLineEdit::textChanged, this,
            &NetworkStatusPanel::updatePasswordMasking);
    connect(&operations_.link().ConfigChannel(), &QAbstractSocket::stateChanged, this,
            &NetworkStatusPanel::updatePasswordMasking);
    updatePasswordMasking();
}

NetworkStatusPanel::~NetworkStatusPanel() = default;

void NetworkStatusPanel::setLocked(bool locked)
{
    // Only locking writes "N/A"; unlocking leaves the boxes for replies to fill. Writing the
    // password box also fires textChanged, which rechecks its masking.
    if (locked) {
        for (QLineEdit *box :
             {ui_->GatewayText, ui_->MaskText, ui_->MACText, ui_->WebIDText, ui_->WebPasswdText})
            box->setText(kNoValue);
    }
    for (QPushButton *button : {ui_->SetNetwork_0, ui_->SetNetwork_1, ui_->SetNetwork_2})
        button->setEnabled(!locked);
    // The web login commands exist from firmware 1.0.5 on.
    const bool webLogin = !locked && state_.FirmwareVersionCode > 10004;
    for (QPushButton *button : {ui_->SetWebConf_0, ui_->SetWebConf_1})
        button->setEnabled(webLogin);
    if (locked)
        ui_->ResetSystem->setChecked(false);
    ui_->ResetSystem->setEnabled(!locked);
}

bool NetworkStatusPanel::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    using protocol::GatewayField;
    // Fields without a box in this frame give nullptr, so the update is left for another frame.
    QLineEdit *box = update.field == GatewayField::Gateway       ? ui_->GatewayText
                     : update.field == GatewayField::Mask        ? ui_->MaskText
                     : update.field == GatewayField::Mac         ? ui_->MACText
                     : update.field == GatewayField::WebId       ? ui_->WebIDText
                     : update.field == GatewayField::WebPassword ? ui_->WebPasswdText
                                                                 : nullptr;
    if (!box)
        return false;
    box->setText(fromLatin1(update.text));
    return true;
}

bool NetworkStatusPanel::restartWanted() const
{
    return ui_->ResetSystem->isChecked();
}

void NetworkStatusPanel::openAddressDialog(int fieldType)
{
    // The chosen field type is stored in the shared state before the dialog is built from that
    // state.
    state_.AddressFieldType = std::int16_t(fieldType);
    const auto kind = protocol::AddressKind(fieldType);
    // Only the gateway and subnet mask kinds have a box here; any other kind starts from
    // state_.GatewayIP and has no box for valueSet to update.
    QLineEdit *box = kind == protocol::AddressKind::Gateway      ? ui_->GatewayText
                     : kind == protocol::AddressKind::SubnetMask ? ui_->MaskText
                                                                 : nullptr;
    auto *dialog =
        new SetIPGwMask(window(), operations_, state_, notifier_,
                        box ? box->text() : state_.GatewayIP, [this] { return restartWanted(); });
    if (box)
        connect(dialog, &SettingsDialog::valueSet, box, &QLineEdit::setText);
    connect(dialog, &SetIPGwMask::restarted, this, &NetworkStatusPanel::disconnectRequested);
    dialog->showOverWindow();
}

void NetworkStatusPanel::openWebDialog(int field)
{
    state_.WebFieldType = std::int16_t(field);
    // The password index selects the password box, and any other index selects the login ID box.
    QLineEdit *box =
        field == int(protocol::WebField::Password) ? ui_->WebPasswdText : ui_->WebIDText;
    auto *dialog = new SetWebConfig(window(), operations_, state_, notifier_, box->text());
    connect(dialog, &SettingsDialog::valueSet, box, &QLineEdit::setText);
    dialog->showOverWindow();
}

void NetworkStatusPanel::updatePasswordMasking()
{
    // "N/A" while disconnected is the window's placeholder, not a password.
    const bool placeholder =
        ui_->WebPasswdText->text() == kNoValue && !operations_.link().configConnected();
    // When the field is not concealable, PasswordReveal clears its check and shows the text
    // plainly, with the eye hidden.
    passwordReveal_->setConcealable(!placeholder);
}

} // namespace talvex::ui
