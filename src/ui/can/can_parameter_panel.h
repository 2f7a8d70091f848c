// SPDX-License-Identifier: MIT
// The "CAN Parameters" frame: hexadecimal fields, baud-rate selection, Setting and Defaults.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <array>
#include <memory>

class QLineEdit;

namespace Ui {
class CanParameterPanel;
}

namespace talvex::gateway {
class Operations;
}

namespace talvex::ui {

class FieldFocus;
class Notifier;

class CanParameterPanel final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    CanParameterPanel(gateway::Operations &operations, Notifier &notifier,
                      QWidget *parent = nullptr);
    ~CanParameterPanel() override;

    Ui::CanParameterPanel &ui() { return *ui_; }

    // Locked, nothing can be changed; unlocked, everything but the BTR fields, which follow the
    // baud rate.
    void setLocked(bool locked) override;
    // Shows a reply's value when it belongs to a control of this frame; false otherwise.
    bool applyReplyUpdate(const protocol::FieldUpdate &update) override;

    // "User Defined" (9) enables both BTR fields and leaves their texts; any other index
    // disables them and shows "00". Runs for the user's and the program's selections.
    void baudRateSelected(int index);

    // The actions of the Setting and Defaults buttons.
    void setting();
    void defaults();

Q_SIGNALS:
    // A reply selected a baud rate: the behaviour of a user's selection runs from here, whether
    // or not the position changed.
    void canBaudRateSelected(int index);

private:
    std::unique_ptr<Ui::CanParameterPanel> ui_;
    gateway::Operations &operations_;
    Notifier &notifier_;
    std::array<QLineEdit *, 4> ACCText;
    std::array<QLineEdit *, 4> ACMText;
    std::array<QLineEdit *, 2> BTRText;
    FieldFocus *focus_;
};

} // namespace talvex::ui
