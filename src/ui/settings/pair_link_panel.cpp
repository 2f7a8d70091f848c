// SPDX-License-Identifier: MIT
// The pair link frame: what the switch enables, the stored protocol and role, and the two
// settings it sends.
#include "ui/settings/pair_link_panel.h"

#include "gateway/operations.h"
#include "link/shared_state.h"
#include "protocol/config_commands.h"
#include "ui/settings/set_ip_gw_mask.h"
#include "ui/settings/ui_PairLinkPanel.h"
#include "ui/widgets/control_array.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <QPointer>
#include <array>

namespace talvex::ui {

namespace {

// The partner address shown while the pair link is off.
const QString kDefaultPairRemoteIp = QStringLiteral("192.168.255.2");

// A stored value that no button stands for is shown on button 0 and kept as it is.
void selectOption(const std::array<QRadioButton *, 2> &buttons, int value)
{
    // Value 1 checks button 1; 0, a negative value or 2 and above check button 0. For example, 5
    // checks button 0, and the caller's stored value stays 5.
    buttons[value == 1 ? 1 : 0]->setChecked(true);
}

} // namespace

// Option1 and Option2 are found by object name. User clicks and reply signals run the same two
// handlers, and restartWanted is passed on unchanged to the remote IP dialog.
PairLinkPanel::PairLinkPanel(gateway::Operations &operations, link::SharedState &state,
                             Notifier &notifier, std::function<bool()> restartWanted,
                             QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::PairLinkPanel>()), operations_(operations),
      state_(state), notifier_(notifier), restartWanted_(std::move(restartWanted))
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    Option1 = controlArray<QRadioButton, 2>(*this, QStringLiteral("Option1"));
    Option2 = controlArray<QRadioButton, 2>(*this, QStringLiteral("Option2"));

    // The grey state is dropped before the handler runs, so after a user click the box is only
    // ticked or clear.
    connect(ui_->ChkBoxEnableCANPair, &QCheckBox::clicked, this, [this] {
        // Only the gateway's reply shows the grey state; the user's clicks tick and clear.
        ui_->ChkBoxEnableCANPair->setTristate(false);
        pairCheckBoxClick();
    });
    connect(this, &PairLinkPanel::pairCheckBoxClicked, this, &PairLinkPanel::pairCheckBoxClick);
    // Each radio button is connected with its group (1 or 2) and its index (0 or 1).
    for (int group = 1; group <= 2; ++group)
        for (int i = 0; i < 2; ++i)
            connect(options(group)[std::size_t(i)], &QRadioButton::clicked, this,
                    [this, group, i] { pairOptionClick(group, i); });
    connect(this, &PairLinkPanel::pairOptionClicked, this, &PairLinkPanel::pairOptionClick);
    connect(ui_->SetPairConf, &QPushButton::clicked, this, &PairLinkPanel::sendPairConf);
    connect(ui_->SetPairDestIP, &QPushButton::clicked, this, &PairLinkPanel::openAddressDialog);
}

PairLinkPanel::~PairLinkPanel() = default;

void PairLinkPanel::setLocked(bool locked)
{
    // The pair link exists from firmware 1.0.6 on.
    const bool pairLink = !locked && state_.FirmwareVersionCode > 10005;
    ui_->ChkBoxEnableCANPair->setEnabled(pairLink);
    ui_->SetPairConf->setEnabled(pairLink);
    // Unlocking leaves the options and the remote IP button disabled; pairCheckBoxClick enables
    // them once the box becomes checked.
    if (!locked)
        return;
    for (int group = 1; group <= 2; ++group)
        for (QRadioButton *option : options(group))
            option->setEnabled(false);
    ui_->TextPairDestIP->setText(QStringLiteral("N/A"));
    ui_->SetPairDestIP->setEnabled(false);
}

bool PairLinkPanel::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    using protocol::GatewayField;
    // A value that is out of range is ignored but still returns true, because the field belongs to
    // this frame.
    switch (update.field) {
    case GatewayField::PairRemoteIp:
        ui_->TextPairDestIP->setText(fromLatin1(update.text));
        return true;
    case GatewayField::PairEnabled: {
        // The check box has three states; the shared value keeps any other.
        static constexpr Qt::CheckState kStates[] = {Qt::Unchecked, Qt::Checked,
                                                     Qt::PartiallyChecked};
        if (update.number < 0 || update.number > 2)
            return true;
        // Index 0, 1 and 2 give Unchecked, Checked and PartiallyChecked. Since pairCheckBoxClick
        // counts only Checked as on, a grey reply resets protocol, role and remote IP just as an
        // unticked box does.
        ui_->ChkBoxEnableCANPair->setCheckState(kStates[update.number]);
        // setCheckState does not emit clicked, so the signal runs the click handler explicitly.
        Q_EMIT pairCheckBoxClicked();
        return true;
    }
    case GatewayField::PairProtocol:
    case GatewayField::PairRole: {
        // Each group has two buttons; the shared value keeps any other.
        const int group = update.field == GatewayField::PairProtocol ? 1 : 2;
        if (update.number != 0 && update.number != 1)
            return true;
        options(group)[std::size_t(update.number)]->setChecked(true);
        Q_EMIT pairOptionClicked(group, int(update.number));
        return true;
    }
    default:
        return false;
    }
}

void PairLinkPanel::pairCheckBoxClick()
{
    // On restores the stored protocol and role onto the buttons; off also resets them to 0 and
    // puts back the default partner address.
    const bool on = ui_->ChkBoxEnableCANPair->checkState() == Qt::Checked;
    for (std::size_t i = 0; i < 2; ++i) {
        Option1[i]->setEnabled(on);
        Option2[i]->setEnabled(on);
    }
    ui_->SetPairDestIP->setEnabled(on);
    if (on) {
        selectOption(Option1, state_.PairProtocol);
        selectOption(Option2, state_.PairRole);
        state_.PairEnabled = 1;
        return;
    }
    selectOption(Option1, 0);
    selectOption(Option2, 0);
    state_.PairProtocol = 0;
    state_.PairRole = 0;
    ui_->TextPairDestIP->setText(kDefaultPairRemoteIp);
    state_.PairEnabled = 0;
}

void PairLinkPanel::pairOptionClick(int group, int index)
{
    // Indices other than 0 and 1 are ignored; group 1 writes PairProtocol, and any other group
    // writes PairRole.
    if (index != 0 && index != 1)
        return;
    (group == 1 ? state_.PairProtocol : state_.PairRole) = std::int16_t(index);
}

void PairLinkPanel::openAddressDialog()
{
    // The dialog reads the field type from the shared state, so it is set before the dialog is
    // built.
    state_.AddressFieldType = std::int16_t(protocol::AddressKind::PairRemoteIp);
    auto *dialog = new SetIPGwMask(window(), operations_, state_, notifier_,
                                   ui_->TextPairDestIP->text(), restartWanted_);
    connect(dialog, &SettingsDialog::valueSet, ui_->TextPairDestIP, &QLineEdit::setText);
    connect(dialog, &SetIPGwMask::restarted, this, &PairLinkPanel::disconnectRequested);
    dialog->showOverWindow();
}

void PairLinkPanel::sendPairConf()
{
    // The three values are sent as they stand in the shared state, as the controls last set them;
    // a busy gateway gets only a beep.
    if (operations_.busy()) {
        notifier_.beep();
        return;
    }
    const QPointer<PairLinkPanel> alive(this);
    const gateway::Result result = awaitOperation([this](gateway::Done done) {
        operations_.setPairLink(state_.PairEnabled, state_.PairProtocol, state_.PairRole,
                                std::move(done));
    });
    // A command that could not be sent, or a connection that ended during the wait, ends silently.
    if (!alive || result.outcome == gateway::Outcome::NotConnected ||
        result.outcome == gateway::Outcome::ConnectionLost)
        return;
    notifier_.information(
        window(), result.accepted() ? QStringLiteral("Setting has been changed, please restart.")
                                    : QStringLiteral("Setting Failure"));
}

} // namespace talvex::ui
