// SPDX-License-Identifier: MIT
// The "Network Status" frame: the gateway's addresses and web login, their Set buttons and the
// "Reset System" choice.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <memory>

namespace Ui {
class NetworkStatusPanel;
}

namespace talvex::gateway {
class Operations;
}

namespace talvex::link {
struct SharedState;
}

namespace talvex::ui {

class Notifier;
class PasswordReveal;

class NetworkStatusPanel final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    NetworkStatusPanel(gateway::Operations &operations, link::SharedState &state,
                       Notifier &notifier, QWidget *parent = nullptr);
    ~NetworkStatusPanel() override;

    Ui::NetworkStatusPanel &ui() { return *ui_; }

    // Locked, the boxes read "N/A", "Reset System" is cleared and nothing works; unlocked, the
    // buttons work that the gateway's firmware supports.
    void setLocked(bool locked) override;
    // Shows a reply's value when it belongs to a control of this frame; false otherwise.
    bool applyReplyUpdate(const protocol::FieldUpdate &update) override;

    // Whether the gateway is to restart after an address change ("Reset System" ticked).
    bool restartWanted() const;
    // The eye button of WebPasswdText.
    PasswordReveal *passwordReveal() const { return passwordReveal_; }

Q_SIGNALS:
    // The gateway restarts after an address change: the connection is over.
    void disconnectRequested();

private:
    void openAddressDialog(int fieldType);
    void openWebDialog(int field);
    void updatePasswordMasking();

    std::unique_ptr<Ui::NetworkStatusPanel> ui_;
    gateway::Operations &operations_;
    link::SharedState &state_;
    Notifier &notifier_;
    PasswordReveal *passwordReveal_;
};

} // namespace talvex::ui
