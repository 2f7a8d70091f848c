// SPDX-License-Identifier: MIT
// The signal values dialog: one field per signal, reading numbers or value-table texts.
#include "ui/can/signal_values_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

namespace talvex::ui {

namespace {

// Gives an empty text when the signal has no range, which makes the constructor fall back to the
// tool tip without a range; otherwise it gives the two limits as formatNumber() writes them.
QString rangeText(const protocol::DbcSignal &signal)
{
    if (!signal.hasRange())
        return {};
    return QStringLiteral("%1 to %2")
        .arg(QString::fromStdString(protocol::formatNumber(signal.minimum)),
             QString::fromStdString(protocol::formatNumber(signal.maximum)));
}

} // namespace

// Builds one editable field per signal in the order of message.signalList, so fields_[i] always
// belongs to signalList[i], the pairing encode() relies on.
SignalValuesDialog::SignalValuesDialog(std::shared_ptr<const protocol::CanDatabase> database,
                                       const protocol::DbcMessage &message, QWidget *parent)
    : QDialog(parent), database_(std::move(database)), message_(message)
{
    setObjectName(QStringLiteral("SignalValues"));
    setWindowTitle(QStringLiteral("Signals of %1").arg(QString::fromStdString(message.name)));
    // The dialog frees itself once it closes, so neither it nor its fields may be used after that.
    setAttribute(Qt::WA_DeleteOnClose);

    auto *form = new QFormLayout;
    // One start value per signal, read by the same index i as the signal list.
    const std::vector<double> start = protocol::startValues(message);
    for (std::size_t i = 0; i < message.signalList.size(); ++i) {
        const protocol::DbcSignal &signal = message.signalList[i];
        auto *field = new QComboBox(this);
        field->setObjectName(QString::fromStdString(signal.name));
        field->setEditable(true);
        // Typed text is never added to the list, which keeps holding only the value-table entries.
        field->setInsertPolicy(QComboBox::NoInsert);
        for (const auto &[raw, text] : signal.values)
            field->addItem(QString::fromStdString(text));
        const std::string *text = nullptr;
        // Only for an integer signal with a nonzero factor is the start value turned back into a
        // raw value to look up its table text: start 12.5, offset 0.5 and factor 0.5 give (12.5 -
        // 0.5) / 0.5 = 24, and a text for 24 shows instead of the number.
        if (signal.valueType == protocol::SignalValueType::Integer && signal.factor != 0)
            text = signal.textOf(std::llround((start[i] - signal.offset) / signal.factor));
        field->setCurrentText(text ? QString::fromStdString(*text)
                                   : QString::fromStdString(protocol::formatNumber(start[i])));
        QString caption = QString::fromStdString(signal.name);
        if (!signal.unit.empty())
            caption += QStringLiteral(" (%1)").arg(QString::fromStdString(signal.unit));
        const QString range = rangeText(signal);
        field->setAccessibleName(QString::fromStdString(signal.name));
        field->setToolTip(range.isEmpty()
                              ? QStringLiteral("A number or a value-table entry")
                              : QStringLiteral("%1, or a value-table entry").arg(range));
        auto *label = new QLabel(caption + u':', this);
        label->setBuddy(field);
        form->addRow(label, field);
        fields_.push_back(field);
    }
    auto *inner = new QWidget;
    inner->setLayout(form);
    auto *scroll = new QScrollArea(this);
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes from field to field; the area itself is no stop.
    scroll->setFocusPolicy(Qt::NoFocus);

    error_ = new QLabel(this);
    error_->setObjectName(QStringLiteral("SignalError"));
    error_->setTextFormat(Qt::PlainText);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: red;"));
    error_->hide();

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Fill Frame"));
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("Fill frame"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Cancel"));
    // The dialog closes only when encode() succeeds; otherwise it stays open with the reason
    // shown.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (encode())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    // The height grows by 30 per signal from 120, up to 560: 5 signals give 270, 15 would give 570
    // and get 560, and the scroll area holds the rest.
    resize(360, std::min(120 + 30 * int(fields_.size()), 560));
}

std::optional<protocol::CanFrame> SignalValuesDialog::encode()
{
    std::vector<double> values;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        const protocol::DbcSignal &signal = message_.signalList[i];
        // Surrounding blanks are dropped, so they stop neither the number parse nor the table
        // lookup.
        const QString text = fields_[i]->currentText().trimmed();
        bool number = false;
        double value = text.toDouble(&number);
        // Text that is not a number is looked up as UTF-8 among the signal's table entries; the
        // first field that fails takes the focus.
        if (!number) {
            const QByteArray utf8 = text.toUtf8();
            const auto fromTable =
                protocol::valueOfText(signal, {utf8.constData(), std::size_t(utf8.size())});
            if (!fromTable) {
                error_->setText(QStringLiteral("%1: \"%2\" is neither a number nor one of its "
                                               "value-table entries")
                                    .arg(QString::fromStdString(signal.name), text));
                error_->show();
                fields_[i]->setFocus();
                return std::nullopt;
            }
            value = *fromTable;
        }
        values.push_back(value);
    }
    // Every field was read, yet encodeFrame() may still refuse the values; its reason is shown as
    // it is given.
    protocol::EncodeResult result = protocol::encodeFrame(message_, values);
    if (!result.frame) {
        error_->setText(QString::fromStdString(result.error));
        error_->show();
        return std::nullopt;
    }
    error_->hide();
    // A failed call leaves the last good frame in encoded_.
    encoded_ = result.frame;
    return result.frame;
}

} // namespace talvex::ui
