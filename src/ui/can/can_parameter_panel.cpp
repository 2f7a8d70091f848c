// The CAN parameter panel: field checks, baud-rate behaviour and the two setting actions.
#include "ui/can/can_parameter_panel.h"

#include "protocol/can_parameters.h"
#include "protocol/text.h"
#include "ui/can/field_focus.h"
#include "ui/main/main_form.h"
#include "ui/main/ui_MainForm.h"
#include "ui/widgets/key_filter.h"
#include "ui/widgets/notifier.h"

#include <QPointer>

namespace talvex::ui {

namespace {

constexpr int kSettingReply = 11;

std::string latin1(const QString &text)
{
    return text.toLatin1().toStdString();
}

QString fromLatin1(const std::string &text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

QByteArray bytes(std::string_view text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace

CanParameterPanel::CanParameterPanel(MainForm &form, QObject *parent)
    : QObject(parent), form_(form),
      ui_(form.ui()), ACCText{ui_.ACCText_0, ui_.ACCText_1, ui_.ACCText_2, ui_.ACCText_3},
      ACMText{ui_.ACMText_0, ui_.ACMText_1, ui_.ACMText_2, ui_.ACMText_3}, BTRText{ui_.BTRText_0,
                                                                                   ui_.BTRText_1},
      focus_(new FieldFocus(this))
{
    auto hexField = [this](QLineEdit *edit) {
        KeyFilter::install(edit, KeyFilter::Rule::Hex, form_.notifier());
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

    connect(ui_.CANBaudText, &QComboBox::activated, this, &CanParameterPanel::baudRateSelected);
    connect(&form_, &MainForm::canBaudRateSelected, this, &CanParameterPanel::baudRateSelected);
    connect(ui_.SetCANPara, &QPushButton::clicked, this, &CanParameterPanel::setting);
    connect(ui_.DefCANPara, &QPushButton::clicked, this, &CanParameterPanel::defaults);
}

void CanParameterPanel::baudRateSelected(int index)
{
    const bool userDefined = index == protocol::kUserDefinedBaud;
    for (QLineEdit *edit : BTRText) {
        edit->setEnabled(userDefined);
        if (!userDefined)
            edit->setText(QStringLiteral("00"));
    }
}

void CanParameterPanel::setting()
{
    focus_->takeFocus(ui_.SetCANPara);
    link::GatewayLink &link = form_.link();
    protocol::CanParameters parameters;
    parameters.canStandard = ui_.CANSpecText->currentIndex();
    parameters.baudRate = ui_.CANBaudText->currentIndex();
    parameters.errorResponse = ui_.ErrorResp->currentIndex();
    parameters.timestampResponse = ui_.TimestampResp->currentIndex();
    // A list without a selection has no digit to send; the gateway is left as it is.
    const bool complete = parameters.canStandard >= 0 && parameters.baudRate >= 0 &&
                          parameters.errorResponse >= 0 && parameters.timestampResponse >= 0;
    if (link.awaitingReply() || !complete) {
        form_.notifier().beep();
        return;
    }
    if (!link.configConnected())
        return;
    for (std::size_t m = 0; m < 4; ++m) {
        parameters.acceptanceCode[m] = latin1(ACCText[m]->text());
        parameters.acceptanceMask[m] = latin1(ACMText[m]->text());
    }

    // The window may be closed while a reply is awaited; nothing of it may be touched then.
    const QPointer<CanParameterPanel> alive(this);
    const bool parametersAccepted =
        link.AwaitConfigReply(kSettingReply, bytes(protocol::canParameterCommand(parameters)));
    if (!alive)
        return;
    if (!parametersAccepted) {
        form_.notifier().information(&form_, QStringLiteral("Setting Failure"));
        return;
    }
    if (ui_.CANBaudText->currentIndex() == protocol::kUserDefinedBaud) {
        const std::string command =
            protocol::bitTimingCommand(latin1(BTRText[0]->text()), latin1(BTRText[1]->text()));
        const bool timingAccepted = link.AwaitConfigReply(kSettingReply, bytes(command));
        if (!alive)
            return;
        if (!timingAccepted) {
            form_.notifier().information(&form_, QStringLiteral("Setting Failure"));
            return;
        }
    }
    form_.notifier().information(&form_, QStringLiteral("Setting O.K."));
}

void CanParameterPanel::defaults()
{
    focus_->takeFocus(ui_.DefCANPara);
    link::GatewayLink &link = form_.link();
    if (link.awaitingReply()) {
        form_.notifier().beep();
        return;
    }
    const QByteArray command = bytes(protocol::kCanDefaultsCommand);
    // The copy on the data channel is not answered; if its write fails the configuration
    // channel still decides the outcome.
    link.sendCanData(command);
    const QPointer<CanParameterPanel> alive(this);
    const bool accepted = link.AwaitConfigReply(kSettingReply, command);
    if (!alive)
        return;
    if (!accepted) {
        form_.notifier().information(&form_, QStringLiteral("Setting Failure"));
        return;
    }
    const protocol::CanParameters defaults = protocol::canDefaultParameters();
    ui_.CANSpecText->setCurrentIndex(defaults.canStandard);
    ui_.CANBaudText->setCurrentIndex(defaults.baudRate);
    baudRateSelected(defaults.baudRate);
    for (std::size_t m = 0; m < 4; ++m) {
        ACCText[m]->setText(fromLatin1(defaults.acceptanceCode[m]));
        ACMText[m]->setText(fromLatin1(defaults.acceptanceMask[m]));
    }
    ui_.ErrorResp->setCurrentIndex(defaults.errorResponse);
    ui_.TimestampResp->setCurrentIndex(defaults.timestampResponse);
    form_.notifier().information(&form_, QStringLiteral("Setting O.K."));
}

} // namespace talvex::ui
