// SPDX-License-Identifier: MIT
// The "Send CAN Message" frame: twelve checked fields, the kind letter, the Send action and the
// text of the last frame sent.
#pragma once

#include "protocol/can_frame.h"
#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <QString>
#include <array>
#include <memory>

class QLineEdit;

namespace Ui {
class CanFrameEditor;
}

namespace talvex::link {
class GatewayLink;
}
namespace talvex::gateway {
class CanDatabaseHolder;
}

namespace talvex::ui {

class FieldFocus;
class Notifier;
class SignalValuesDialog;

class CanFrameEditor final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    CanFrameEditor(link::GatewayLink &link, Notifier &notifier, QWidget *parent = nullptr);
    ~CanFrameEditor() override;

    Ui::CanFrameEditor &ui() { return *ui_; }

    // Locked, every field shows its start value and nothing can be sent; unlocked, the first
    // four fields and Send work (the data fields follow the length).
    void setLocked(bool locked) override;
    // Send is not for the user while the periodic sender sends.
    void setSendEnabled(bool enabled);

    // "t", "T", "e" or "E", kept up to date with the Mode and RTR fields.
    const QString &CanFrameLetter() const { return CanFrameLetter_; }

    // Writes the frame the fields describe on the CAN data channel and shows it in SendCANMsg.
    // Does nothing, silently, when the channel is down or the fields make no frame.
    void send();

    // The database whose messages "Signals…" builds frames of; null for none, which hides it.
    void setDatabase(gateway::CanDatabaseHolder *database);
    // Opens the signals of the identifier's message; null, with a message to the user, when
    // the database has no such message.
    SignalValuesDialog *openSignals();
    // Fills the kind, length and data fields from a frame of the identifier's message.
    void fillFrom(const protocol::CanFrame &frame);

private:
    void databaseChanged();

    void frameKindChanged();
    void dataLengthChanged();
    void correctIdentifier();
    void correctMode();

    std::unique_ptr<Ui::CanFrameEditor> ui_;
    link::GatewayLink &link_;
    std::array<QLineEdit *, 12> CANPara;
    FieldFocus *focus_;
    Notifier &notifier_;
    gateway::CanDatabaseHolder *database_ = nullptr;
    QString CanFrameLetter_ = QStringLiteral("t");
};

} // namespace talvex::ui
