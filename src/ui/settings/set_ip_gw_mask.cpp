// SPDX-License-Identifier: MIT
// The address dialog: gateway, subnet mask, IP address or pair link remote IP, and the restart.
#include "ui/settings/set_ip_gw_mask.h"

#include "gateway/operations.h"
#include "link/shared_state.h"
#include "protocol/config_commands.h"
#include "protocol/text.h"
#include "ui/settings/ui_SetIPGwMask.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/key_filter.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <algorithm>
#include <array>

namespace talvex::ui {

namespace {

// One entry per address kind: caption is the window title, label the text beside the box, and kind
// the address that is sent to the gateway.
struct AddressRow {
    const char *caption;
    const char *label;
    protocol::AddressKind kind;
    const char *fieldName; // the spoken names of the box and of the Set button
    const char *setName;
};

// The position in this table is the AddressFieldType value. SettingsControls opens index 3 as
// int(AddressKind::PairRemoteIp), so the order must stay as it is.
constexpr std::array<AddressRow, 4> kRows{{
    {"Set Gateway ... ", "Gateway :", protocol::AddressKind::Gateway, "Gateway",
     "Set gateway address"},
    {"Set Mask ... ", "Mask :", protocol::AddressKind::SubnetMask, "Mask", "Set subnet mask"},
    {"Set IP ... ", "IP :", protocol::AddressKind::IpAddress, "IP", "Set IP address"},
    {"Set CAN Pair Remote IP ... ", "CAN Pair IP :", protocol::AddressKind::PairRemoteIp,
     "CAN pair IP", "Set CAN pair remote IP"},
}};

} // namespace

// fieldType_ is clamped into the table, so an AddressFieldType of 9 opens the pair remote IP row
// and -1 opens the gateway row.
SetIPGwMask::SetIPGwMask(QWidget *window, gateway::Operations &operations, link::SharedState &state,
                         Notifier &notifier, const QString &address,
                         std::function<bool()> restartWanted)
    : SettingsDialog(window, operations, notifier, Border::Fixed),
      ui_(std::make_unique<Ui::SetIPGwMask>()), state_(state),
      restartWanted_(std::move(restartWanted)),
      fieldType_(std::clamp<int>(state.AddressFieldType, 0, int(kRows.size()) - 1))
{
    ui_->setupUi(this);
    setFixedSize(size());

    const AddressRow &row = kRows[std::size_t(fieldType_)];
    setWindowTitle(QString::fromLatin1(row.caption));
    ui_->Label1->setText(QString::fromLatin1(row.label));
    // Runs after setText because the label's text, and so its width, depends on the row.
    fitLabel(ui_->Label1, ui_->Text1);
    ui_->Text1->setAccessibleName(QString::fromLatin1(row.fieldName));
    ui_->Command1->setAccessibleName(QString::fromLatin1(row.setName));

    ui_->Text1->setText(address);
    // With the whole address selected, the first key typed replaces it instead of appending to it.
    ui_->Text1->selectAll();
    ui_->Text1->setFocus();
    // Restricts the box to the DigitsDot rule; the notifier is passed along with the rule.
    KeyFilter::install(ui_->Text1, KeyFilter::Rule::DigitsDot, notifier);

    connect(ui_->Command1, &QPushButton::clicked, this,
            [this] { runSetting([this] { return applySetting(); }); });
    connect(ui_->Command2, &QPushButton::clicked, this, &QDialog::close);

    centreOnScreen();
}

SetIPGwMask::~SetIPGwMask() = default;

bool SetIPGwMask::applySetting()
{
    const protocol::AddressKind kind = kRows[std::size_t(fieldType_)].kind;
    const QString typed = ui_->Text1->text();
    const gateway::Result result = awaitOperation([&](gateway::Done done) {
        // Stay sends only the address; a restart, if any, is a separate operation below.
        operations_.setAddress(kind, typed, gateway::Operations::AfterAddress::Stay,
                               std::move(done));
    });
    // Text the gateway refuses keeps the dialog open with the focus on the box; any other failure
    // closes it.
    if (const std::optional<bool> ended = reportUnaccepted(result, ui_->Text1))
        return *ended;
    notifier_.information(this, QStringLiteral("Setting has been changed, please reconnect."));

    // When a restart is wanted, the method returns without storing GatewayIP or emitting valueSet,
    // whether or not the kind needed a restart.
    if (restartWanted_()) {
        // The old connection is dead once the gateway restarts, however the restart went.
        if (gateway::Operations::takenOnRestart(kind)) {
            awaitOperation(
                [this](gateway::Done done) { operations_.restartGateway(std::move(done)); });
            Q_EMIT restarted();
        }
        return true;
    }

    // The shown value is the typed text after protocol::trimSpaces, converted through Latin-1.
    const QString address = fromLatin1(protocol::trimSpaces(latin1(typed)));
    // Only the IP address kind updates state_.GatewayIP; the other kinds are reported through
    // valueSet alone.
    if (kind == protocol::AddressKind::IpAddress)
        state_.GatewayIP = address;
    Q_EMIT valueSet(address);
    return true;
}

} // namespace talvex::ui
