// SPDX-License-Identifier: MIT
// The serial port dialog: baud rate, data bits, parity and stop bits of COM1 or COM2.
#include "ui/settings/set_com_param.h"

#include "gateway/operations.h"
#include "link/shared_state.h"
#include "ui/settings/ui_SetComParam.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <QComboBox>
#include <algorithm>
#include <span>

namespace talvex::ui {

namespace {

constexpr qreal kLabelPointSize = 9.75;

// Appends the items in order and selects position. A stored position outside the list selects
// nothing (-1): a parity of 5 with three parities leaves that list empty, and chosen() then keeps
// Set disabled until the user picks one.
void fill(QComboBox *combo, std::span<const std::string_view> items, int position)
{
    for (const std::string_view item : items)
        combo->addItem(fromLatin1(item));
    // A stored position outside the list has no item to show; the user must pick one.
    combo->setCurrentIndex(position >= 0 && position < combo->count() ? position : -1);
}

} // namespace

// port_ is clamped to 0 or 1, so a ComPortIndex of 7 edits COM2 and -3 edits COM1. The clamped
// value also indexes ComSettings below, so that index stays within the two records.
SetComParam::SetComParam(QWidget *window, gateway::Operations &operations,
                         const link::SharedState &state, Notifier &notifier)
    : SettingsDialog(window, operations, notifier, Border::Fixed),
      ui_(std::make_unique<Ui::SetComParam>()), port_(std::clamp<int>(state.ComPortIndex, 0, 1))
{
    ui_->setupUi(this);
    // Fixes the window at the size the designer form gave it, which matches the Fixed border.
    setFixedSize(size());
    setWindowTitle(port_ == 0 ? QStringLiteral("Set COM1 ...") : QStringLiteral("Set COM2 ..."));
    ui_->Command1->setAccessibleName(port_ == 0 ? QStringLiteral("Set COM1")
                                                : QStringLiteral("Set COM2"));

    for (QLabel *label : {ui_->Label1_0, ui_->Label1_1, ui_->Label1_2, ui_->Label1_3}) {
        // The style hint lets Qt fall back to any sans-serif face when no font of this family is
        // installed.
        QFont font(QStringLiteral("Sans Serif"));
        font.setStyleHint(QFont::SansSerif);
        font.setPointSizeF(kLabelPointSize);
        label->setFont(font);
        label->adjustSize();
    }

    // record is a local that outlives the string_view handed to serialSettingsFromRecord. The
    // record's stored positions become the initial selections of the four lists.
    const QByteArray record = state.ComSettings[std::size_t(port_)].toLatin1();
    const protocol::SerialSettings stored =
        protocol::serialSettingsFromRecord(std::string_view(record.constData(), record.size()));
    fill(ui_->Combo1, protocol::kSerialBaudRates, stored.baudRate);
    fill(ui_->Combo2, protocol::kSerialDataBits, stored.dataBits);
    fill(ui_->Combo3, protocol::kSerialParities, stored.parity);
    fill(ui_->Combo4, protocol::kSerialStopBits, stored.stopBits);

    // Set is enabled only while all four lists have a selection. The lambda runs on every index
    // change and once right after the connections, so the button starts in the right state.
    const auto updateSet = [this] {
        ui_->Command1->setEnabled(chosen().has_value());
    };
    for (QComboBox *combo : {ui_->Combo1, ui_->Combo2, ui_->Combo3, ui_->Combo4})
        connect(combo, &QComboBox::currentIndexChanged, this, updateSet);
    updateSet();

    connect(ui_->Command1, &QPushButton::clicked, this,
            [this] { runSetting([this] { return applySetting(); }); });
    connect(ui_->Command2, &QPushButton::clicked, this, &QDialog::close);

    centreOnScreen();
}

SetComParam::~SetComParam() = default;

std::optional<protocol::SerialSettings> SetComParam::chosen() const
{
    // The settings are the list positions, not the item texts. Positions 3, 0, -1, 0 give nullopt
    // because one list has no selection.
    protocol::SerialSettings s;
    s.baudRate = ui_->Combo1->currentIndex();
    s.dataBits = ui_->Combo2->currentIndex();
    s.parity = ui_->Combo3->currentIndex();
    s.stopBits = ui_->Combo4->currentIndex();
    if (std::min({s.baudRate, s.dataBits, s.parity, s.stopBits}) < 0)
        return std::nullopt;
    return s;
}

bool SetComParam::applySetting()
{
    const std::optional<protocol::SerialSettings> s = chosen();
    // Set is disabled until every list has a selection.
    if (!s)
        return false;
    // Acknowledged, the operation stores the port's new record.
    const gateway::Result result = awaitOperation(
        [&](gateway::Done done) { operations_.setSerialPort(port_, *s, std::move(done)); });
    // A refused or failed operation still returns true, so runSetting closes the dialog after the
    // notice, just as it does after success.
    if (!result.accepted()) {
        notifier_.information(this, QStringLiteral("Setting Failure"));
        return true;
    }
    notifier_.information(this, QStringLiteral("Setting O.K."));
    // valueSet carries the display text of the chosen settings, not the record that the gateway
    // stores.
    Q_EMIT valueSet(fromLatin1(protocol::serialPortDisplayText(*s)));
    return true;
}

} // namespace talvex::ui
