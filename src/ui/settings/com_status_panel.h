// SPDX-License-Identifier: MIT
// The "COM Status" frame: the settings of the gateway's two serial ports and their Set buttons.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <memory>

namespace Ui {
class ComStatusPanel;
}

namespace talvex::gateway {
class Operations;
}

namespace talvex::link {
struct SharedState;
}

namespace talvex::ui {

class Notifier;

class ComStatusPanel final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    ComStatusPanel(gateway::Operations &operations, link::SharedState &state, Notifier &notifier,
                   QWidget *parent = nullptr);
    ~ComStatusPanel() override;

    Ui::ComStatusPanel &ui() { return *ui_; }

    // Locked, the boxes read "N/A" and the buttons do nothing.
    void setLocked(bool locked) override;
    // Shows a reply's value when it belongs to a control of this frame; false otherwise.
    bool applyReplyUpdate(const protocol::FieldUpdate &update) override;

private:
    void openPortDialog(int port);

    std::unique_ptr<Ui::ComStatusPanel> ui_;
    gateway::Operations &operations_;
    link::SharedState &state_;
    Notifier &notifier_;
};

} // namespace talvex::ui
