// SPDX-License-Identifier: MIT
// The CAN parameter frame: field checks, baud-rate behaviour and the two setting actions.
#include "ui/can/can_parameter_panel.h"

#include "gateway/operations.h"
#include "protocol/can_parameters.h"
#include "protocol/text.h"
#include "ui/can/field_focus.h"
#include "ui/can/ui_CanParameterPanel.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/key_filter.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <QPointer>

namespace talvex::ui {

CanParameterPanel::CanParameterPanel(gateway::Operations &operations, Notifier &notifier,
                                     QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::CanParameterPanel>()), operations_(operations),
      notifier_(notifier)
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    ACCText = {ui_->ACCText_0, ui_->ACCText_1, ui_->ACCText_2, ui_->ACCText_3};
    ACMText = {ui_->ACMText_0, ui_->ACMText_1, ui_->ACMText_2, ui_->ACMText_3};
    BTRText = {ui_->BTRText_0, ui_->BTRText_1};
    focus_ = new FieldFocus(this);

    // Each hexadecimal field gets the hex key filter and is zero-padded to two digits when left:
    // "7" becomes "07".
    auto hexField = [this](QLineEdit *edit) {
        KeyFilter::install(edit, KeyFilter::Rule::Hex, notifier_);
        focus_->watch(edit, [edit] {
            edit->setText(fromLatin1(protocol::zeroPad(latin1(edit->text()), 2)));
        });
    };
    for (QLineEdit *edit : ACCText)
        hexField(edit);
    for (QLineEdit *edit : ACMText)
        hexField(edit);
    for (QLineEdit *edit : BTRText)
        hexField(edit);

    // activated fires only for the user's picks. The program's picks arrive through
    // canBaudRateSelected, and both reach baudRateSelected.
    connect(ui_->CANBaudText, &QComboBox::activated, this, &CanParameterPanel::baudRateSelected);
    connect(this, &CanParameterPanel::canBaudRateSelected, this,
            &CanParameterPanel::baudRateSelected);
    connect(ui_->SetCANPara, &QPushButton::clicked, this, &CanParameterPanel::setting);
    connect(ui_->DefCANPara, &QPushButton::clicked, this, &CanParameterPanel::defaults);
}

CanParameterPanel::~CanParameterPanel() = default;

void CanParameterPanel::setLocked(bool locked)
{
    for (QWidget *control :
         std::initializer_list<QWidget *>{ui_->CANSpecText, ui_->CANBaudText, ui_->ErrorResp,
                                          ui_->TimestampResp, ui_->SetCANPara, ui_->DefCANPara})
        control->setEnabled(!locked);
    for (QLineEdit *box : ACCText)
        box->setEnabled(!locked);
    for (QLineEdit *box : ACMText)
        box->setEnabled(!locked);
    // The BTR fields are only ever disabled here. Unlocking leaves them as baudRateSelected last
    // set them.
    if (locked)
        for (QLineEdit *box : BTRText)
            box->setEnabled(false);
}

bool CanParameterPanel::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    using protocol::GatewayField;
    const auto setText = [&update](const auto &boxes) {
        // An index outside the group is ignored, yet the update still counts as handled.
        if (update.index >= 0 && std::size_t(update.index) < boxes.size())
            boxes[std::size_t(update.index)]->setText(fromLatin1(update.text));
        return true;
    };
    const auto select = [&update](QComboBox *list) {
        // The reply's number is used directly as the list position.
        list->setCurrentIndex(update.number);
        return true;
    };
    switch (update.field) {
    case GatewayField::CanSpecification:
        return select(ui_->CANSpecText);
    case GatewayField::CanBaudRate:
        select(ui_->CANBaudText);
        // The baud-rate behaviour runs for the program's selection as for the user's.
        Q_EMIT canBaudRateSelected(ui_->CANBaudText->currentIndex());
        return true;
    case GatewayField::AcceptanceCode:
        return setText(ACCText);
    case GatewayField::AcceptanceMask:
        return setText(ACMText);
    case GatewayField::ErrorResponse:
        return select(ui_->ErrorResp);
    case GatewayField::TimestampResponse:
        return select(ui_->TimestampResp);
    case GatewayField::BitTiming:
        return setText(BTRText);
    default:
        // false lets the caller offer the update to another frame.
        return false;
    }
}

void CanParameterPanel::baudRateSelected(int index)
{
    // Non-user rates reset both texts to "00", so the BTR values sent with them are always "00".
    const bool userDefined = index == protocol::kUserDefinedBaud;
    for (QLineEdit *edit : BTRText) {
        edit->setEnabled(userDefined);
        if (!userDefined)
            edit->setText(QStringLiteral("00"));
    }
}

void CanParameterPanel::setting()
{
    // Focus moves first so the field being edited is corrected before its text is read.
    focus_->takeFocus(ui_->SetCANPara);
    // While a request waits for its reply, the button only beeps.
    if (operations_.busy()) {
        notifier_.beep();
        return;
    }
    protocol::CanParameters parameters;
    // currentIndex is -1 for a list with no selection; Operations reports that as InvalidInput.
    parameters.canStandard = ui_->CANSpecText->currentIndex();
    parameters.baudRate = ui_->CANBaudText->currentIndex();
    parameters.errorResponse = ui_->ErrorResp->currentIndex();
    parameters.timestampResponse = ui_->TimestampResp->currentIndex();
    for (std::size_t m = 0; m < 4; ++m) {
        parameters.acceptanceCode[m] = latin1(ACCText[m]->text());
        parameters.acceptanceMask[m] = latin1(ACMText[m]->text());
    }
    // The BTR texts travel beside the parameters, not inside them.
    const std::array<QString, 2> bitTiming{BTRText[0]->text(), BTRText[1]->text()};

    // The window may be closed while a reply is awaited; nothing of it may be touched then.
    const QPointer<CanParameterPanel> alive(this);
    const gateway::Result result = awaitOperation([&](gateway::Done done) {
        operations_.setCanParameters(parameters, bitTiming, std::move(done));
    });
    if (!alive)
        return;
    switch (result.outcome) {
    case gateway::Outcome::Accepted:
        notifier_.information(window(), QStringLiteral("Setting O.K."));
        return;
    // A list without a selection has no digit to send; the gateway is left as it is.
    case gateway::Outcome::InvalidInput:
    // Busy from the operation itself gets the same beep as a busy check before it.
    case gateway::Outcome::Busy:
        notifier_.beep();
        return;
    // With no connection, nothing is shown.
    case gateway::Outcome::NotConnected:
        return;
    case gateway::Outcome::Refused:
    case gateway::Outcome::NoReply:
    case gateway::Outcome::ConnectionLost:
        notifier_.information(window(), QStringLiteral("Setting Failure"));
        return;
    }
}

void CanParameterPanel::defaults()
{
    focus_->takeFocus(ui_->DefCANPara);
    if (operations_.busy()) {
        notifier_.beep();
        return;
    }
    const QPointer<CanParameterPanel> alive(this);
    const gateway::Result result =
        awaitOperation([this](gateway::Done done) { operations_.setCanDefaults(std::move(done)); });
    if (!alive)
        return;
    if (!result.accepted()) {
        notifier_.information(window(), QStringLiteral("Setting Failure"));
        return;
    }
    // The fields are set only after the gateway accepted. The values come from
    // canDefaultParameters, not from a reply.
    const protocol::CanParameters defaults = protocol::canDefaultParameters();
    ui_->CANSpecText->setCurrentIndex(defaults.canStandard);
    ui_->CANBaudText->setCurrentIndex(defaults.baudRate);
    // setCurrentIndex does not fire activated, so the BTR behaviour is called directly: the fields
    // are disabled with "00" unless the default is the user-defined rate.
    baudRateSelected(defaults.baudRate);
    for (std::size_t m = 0; m < 4; ++m) {
        ACCText[m]->setText(fromLatin1(defaults.acceptanceCode[m]));
        ACMText[m]->setText(fromLatin1(defaults.acceptanceMask[m]));
    }
    ui_->ErrorResp->setCurrentIndex(defaults.errorResponse);
    ui_->TimestampResp->setCurrentIndex(defaults.timestampResponse);
    notifier_.information(window(), QStringLiteral("Setting O.K."));
}

} // namespace talvex::ui
