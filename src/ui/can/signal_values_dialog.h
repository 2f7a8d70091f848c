// SPDX-License-Identifier: MIT
// The "Signals" dialog of the frame editor: a message's signals as physical values or
// value-table entries, encoded into the frame's bytes.
#pragma once

#include "protocol/can_database.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;

namespace talvex::ui {

class SignalValuesDialog final : public QDialog {
    Q_OBJECT
public:
    // database keeps message alive while the dialog is open.
    SignalValuesDialog(std::shared_ptr<const protocol::CanDatabase> database,
                       const protocol::DbcMessage &message, QWidget *parent);

    // The value field of each signal, in the message's order.
    QComboBox *field(int signal) const { return fields_.at(std::size_t(signal)); }
    int fieldCount() const { return int(fields_.size()); }
    QLabel *errorLabel() const { return error_; }

    // The frame of the values typed, or std::nullopt with the reason shown in the dialog.
    std::optional<protocol::CanFrame> encode();
    // The frame of the last encode() that succeeded.
    const std::optional<protocol::CanFrame> &encoded() const { return encoded_; }

private:
    std::shared_ptr<const protocol::CanDatabase> database_;
    const protocol::DbcMessage &message_;
    std::vector<QComboBox *> fields_;
    QLabel *error_;
    std::optional<protocol::CanFrame> encoded_;
};

} // namespace talvex::ui
