// SPDX-License-Identifier: MIT
// The CAN frame editor: key filters, focus corrections, kind letter, data fields and Send.
#include "ui/can/can_frame_editor.h"

#include "gateway/can_database_holder.h"
#include "link/gateway_link.h"
#include "protocol/can_frame_text.h"
#include "protocol/text.h"
#include "ui/can/field_focus.h"
#include "ui/can/signal_values_dialog.h"
#include "ui/can/ui_CanFrameEditor.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/key_filter.h"
#include "ui/widgets/notifier.h"

namespace talvex::ui {

namespace {

// Indexes into CANPara: the four frame fields come first and the eight data bytes follow, so data
// byte k (from 0) is CANPara[FirstData + k], and byte k counted from 1 is CANPara[Dlc + k].
enum Field { Identifier = 0, Mode = 1, Rtr = 2, Dlc = 3, FirstData = 4 };

// Largest 11-bit and 29-bit identifiers; correctIdentifier writes these in place of any larger
// value.
constexpr unsigned kStandardIdMax = 0x7FF;
constexpr unsigned kExtendedIdMax = 0x1FFFFFFF;

// Empty reads as 0; the key filters admit digits only.
unsigned decimalValue(const QLineEdit *edit)
{
    return edit->text().toUInt();
}

void setZeroPadded(QLineEdit *edit, std::string_view text, std::size_t width)
{
    edit->setText(fromLatin1(protocol::zeroPad(text, width)));
}

} // namespace

CanFrameEditor::CanFrameEditor(link::GatewayLink &link, Notifier &notifier, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::CanFrameEditor>()), link_(link),
      notifier_(notifier)
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    // The order of this list must match the Field indices above and the twelve texts that send
    // reads.
    CANPara = {ui_->CANPara_0, ui_->CANPara_1, ui_->CANPara_2,  ui_->CANPara_3,
               ui_->CANPara_4, ui_->CANPara_5, ui_->CANPara_6,  ui_->CANPara_7,
               ui_->CANPara_8, ui_->CANPara_9, ui_->CANPara_10, ui_->CANPara_11};
    focus_ = new FieldFocus(this);
    KeyFilter::install(CANPara[Identifier], KeyFilter::Rule::Hex, notifier);
    KeyFilter::install(CANPara[Mode], KeyFilter::Rule::Binary, notifier);
    KeyFilter::install(CANPara[Rtr], KeyFilter::Rule::Binary, notifier);
    KeyFilter::install(CANPara[Dlc], KeyFilter::Rule::Decimal, notifier);

    // Corrections run when a field loses focus; FieldFocus also runs them for a button that takes
    // the focus in an inactive window.
    focus_->watch(CANPara[Identifier], [this] { correctIdentifier(); });
    focus_->watch(CANPara[Mode], [this] { correctMode(); });
    // An emptied RTR or DLC field gets "0" back when left, so the kind letter and the enabled data
    // fields are recomputed from a digit.
    for (const int i : {Rtr, Dlc}) {
        QLineEdit *edit = CANPara[i];
        focus_->watch(edit, [edit] {
            if (edit->text().isEmpty())
                edit->setText(QStringLiteral("0"));
        });
    }
    for (std::size_t i = FirstData; i < CANPara.size(); ++i) {
        QLineEdit *edit = CANPara[i];
        KeyFilter::install(edit, KeyFilter::Rule::Hex, notifier);
        // A data byte is left as two digits: "A" becomes "0A"; a longer text is kept whole.
        focus_->watch(edit, [edit] { setZeroPadded(edit, latin1(edit->text()), 2); });
    }

    // Edits to Mode and RTR recompute the kind letter; DLC edits enable or disable data fields.
    // setText calls fire these too.
    connect(CANPara[Mode], &QLineEdit::textChanged, this, &CanFrameEditor::frameKindChanged);
    connect(CANPara[Rtr], &QLineEdit::textChanged, this, &CanFrameEditor::frameKindChanged);
    connect(CANPara[Dlc], &QLineEdit::textChanged, this, &CanFrameEditor::dataLengthChanged);
    connect(ui_->SendCmd, &QPushButton::clicked, this, [this] {
        // Focus moves first so the field being edited is corrected before send reads its text.
        focus_->takeFocus(ui_->SendCmd);
        send();
    });
    connect(ui_->SignalsCmd, &QPushButton::clicked, this, [this] {
        focus_->takeFocus(ui_->SignalsCmd);
        openSignals();
    });
    // Run once so the letter and the data fields match the start texts before any edit.
    frameKindChanged();
    dataLengthChanged();
}

CanFrameEditor::~CanFrameEditor() = default;

void CanFrameEditor::setDatabase(gateway::CanDatabaseHolder *database)
{
    database_ = database;
    if (database_)
        connect(database_, &gateway::CanDatabaseHolder::changed, this,
                &CanFrameEditor::databaseChanged);
    // Called directly so the button and the text width are right even with a null holder.
    databaseChanged();
}

void CanFrameEditor::databaseChanged()
{
    const bool loaded = database_ && database_->database();
    // The sent frame's text gives way to the button only while there is a database.
    ui_->SignalsCmd->setVisible(loaded);
    // With the button shown, SendCANMsg ends 6 pixels left of Signals; without it, 12 pixels left
    // of Send.
    QRect sent = ui_->SendCANMsg->geometry();
    sent.setRight((loaded ? ui_->SignalsCmd->geometry().left() : ui_->SendCmd->geometry().left()) -
                  (loaded ? 6 : 12));
    ui_->SendCANMsg->setGeometry(sent);
}

SignalValuesDialog *CanFrameEditor::openSignals()
{
    const auto database = database_ ? database_->database() : nullptr;
    if (!database)
        return nullptr;
    // Mode "1" looks up an extended identifier; any other text, "0" or empty, a standard one.
    const bool extended = decimalValue(CANPara[Mode]) == 1;
    const unsigned id = CANPara[Identifier]->text().toUInt(nullptr, 16);
    const protocol::DbcMessage *message = database->find(id, extended);
    if (!message) {
        notifier_.error(this,
                        QStringLiteral("The CAN database has no message with the %1 "
                                       "identifier %2.")
                            .arg(extended ? QStringLiteral("extended") : QStringLiteral("standard"),
                                 CANPara[Identifier]->text()));
        return nullptr;
    }
    // The dialog belongs to the top-level window; open() returns at once, so fillFrom runs later
    // from accepted.
    auto *dialog = new SignalValuesDialog(database, *message, window());
    connect(dialog, &QDialog::accepted, this, [this, dialog] {
        // A dialog accepted without an encoded frame leaves the fields as they are.
        if (dialog->encoded())
            fillFrom(*dialog->encoded());
    });
    dialog->open();
    return dialog;
}

void CanFrameEditor::fillFrom(const protocol::CanFrame &frame)
{
    // The fields take the frame as if typed, and the editor's own corrections then run on them.
    CANPara[Rtr]->setText(QStringLiteral("0"));
    // This setText fires dataLengthChanged, so the data fields up to the length are enabled before
    // they are filled.
    CANPara[Dlc]->setText(QString::number(frame.dlc));
    // Bytes past the length become "00". With dlc 2 and data 0x0A, 0xFF, the fields read "0A",
    // "FF", then six "00".
    for (std::size_t k = 0; k < 8; ++k)
        CANPara[FirstData + k]->setText(
            k < frame.dlc
                ? QStringLiteral("%1").arg(frame.data[k], 2, 16, QLatin1Char('0')).toUpper()
                : QStringLiteral("00"));
}

void CanFrameEditor::setLocked(bool locked)
{
    if (!locked) {
        // Only the first four fields are enabled again. A lock leaves DLC at "0", so the data
        // fields stay disabled until a length is typed.
        for (std::size_t i = 0; i <= Dlc; ++i)
            CANPara[i]->setEnabled(true);
        ui_->SendCmd->setEnabled(true);
        ui_->SignalsCmd->setEnabled(true);
        return;
    }
    for (std::size_t i = 0; i < CANPara.size(); ++i) {
        CANPara[i]->setEnabled(false);
        // Each setText fires textChanged, so the kind letter is recomputed and all data fields are
        // disabled through the DLC "0".
        CANPara[i]->setText(i == Identifier ? QStringLiteral("000")
                            : i <= Dlc      ? QStringLiteral("0")
                                            : QStringLiteral("00"));
    }
    ui_->SendCANMsg->clear();
    ui_->SendCmd->setEnabled(false);
    ui_->SignalsCmd->setEnabled(false);
}

void CanFrameEditor::setSendEnabled(bool enabled)
{
    ui_->SendCmd->setEnabled(enabled);
}

void CanFrameEditor::frameKindChanged()
{
    // The result is kept for CanFrameLetter() and send.
    CanFrameLetter_ = fromLatin1(
        protocol::canFrameLetter(latin1(CANPara[Mode]->text()), latin1(CANPara[Rtr]->text())));
}

void CanFrameEditor::dataLengthChanged()
{
    // DLC "3" enables CANPara[4] to [6] and disables the rest; any length of 8 or more enables all
    // eight.
    const unsigned length = decimalValue(CANPara[Dlc]);
    for (unsigned k = 1; k <= 8; ++k)
        CANPara[Dlc + k]->setEnabled(k <= length);
}

void CanFrameEditor::correctIdentifier()
{
    QLineEdit *id = CANPara[Identifier];
    const unsigned mode = decimalValue(CANPara[Mode]);
    // The value is read before padding; an empty or unreadable text gives 0.
    const unsigned value = id->text().toUInt(nullptr, 16);
    // With Mode 0, "FFF" becomes "7FF" and "1A" becomes "01A". A Mode text other than 0 or 1
    // leaves the identifier as typed.
    if (mode == 0) {
        setZeroPadded(id, value > kStandardIdMax ? "7FF" : latin1(id->text()), 3);
    } else if (mode == 1) {
        setZeroPadded(id, value > kExtendedIdMax ? "1FFFFFFF" : latin1(id->text()), 8);
    }
}

void CanFrameEditor::correctMode()
{
    QLineEdit *id = CANPara[Identifier];
    const std::string text = latin1(id->text());
    // Going to extended widens the field before padding: "1A3" becomes "000001A3".
    if (decimalValue(CANPara[Mode]) == 1) {
        id->setMaxLength(8);
        setZeroPadded(id, text, 8);
    } else {
        // Cut before shrinking: QLineEdit would keep the leftmost characters, the frame the
        // rightmost ones.
        setZeroPadded(id, protocol::rightmost(text, 3), 3);
        id->setMaxLength(3);
    }
}

void CanFrameEditor::send()
{
    // Every early return leaves SendCANMsg showing the previous frame.
    if (!link_.canDataConnected())
        return;
    std::array<std::string, 12> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = latin1(CANPara[i]->text());
    const std::string letter = latin1(CanFrameLetter_);
    protocol::FrameEditorFields fields{letter,     texts[Identifier], texts[Mode],
                                       texts[Rtr], texts[Dlc],        {}};
    for (std::size_t k = 0; k < 8; ++k)
        fields.data[k] = texts[FirstData + k];
    // Any status but Ok stops here without a message to the user.
    const protocol::FrameText frame = protocol::composeFrameText(fields);
    if (frame.status != protocol::FrameStatus::Ok)
        return;
    // The frame goes out with a trailing carriage return that the shown text leaves out. When the
    // write fails, the display stays as it was.
    if (!link_.sendCanData(QByteArray(frame.text.data(), qsizetype(frame.text.size())) + '\r'))
        return;
    ui_->SendCANMsg->setText(fromLatin1(frame.text));
}

} // namespace talvex::ui
