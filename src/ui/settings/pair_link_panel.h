// SPDX-License-Identifier: MIT
// The "CAN Bus Pair Connection Status" frame: the pair link switch, its protocol and role, the
// remote IP and their Set buttons.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <array>
#include <functional>
#include <memory>

class QRadioButton;

namespace Ui {
class PairLinkPanel;
}

namespace talvex::gateway {
class Operations;
}

namespace talvex::link {
struct SharedState;
}

namespace talvex::ui {

class Notifier;

class PairLinkPanel final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    // restartWanted says whether the gateway is to restart after a remote IP change.
    PairLinkPanel(gateway::Operations &operations, link::SharedState &state, Notifier &notifier,
                  std::function<bool()> restartWanted, QWidget *parent = nullptr);
    ~PairLinkPanel() override;

    Ui::PairLinkPanel &ui() { return *ui_; }

    // Locked, the remote IP reads "N/A" and nothing works; unlocked, the switch and its Set
    // work when the gateway's firmware has the pair link.
    void setLocked(bool locked) override;
    // Shows a reply's value when it belongs to a control of this frame; false otherwise. The
    // check box and the options run what the user's click runs.
    bool applyReplyUpdate(const protocol::FieldUpdate &update) override;

    // The user's and the program's changes of the pair link controls run the same behaviour.
    void pairCheckBoxClick();
    void pairOptionClick(int group, int index);

Q_SIGNALS:
    // A reply set the check box or chose an option (group 1 = Option1, the protocol; 2 =
    // Option2, the role).
    void pairCheckBoxClicked();
    void pairOptionClicked(int group, int index);
    // The gateway restarts after a remote IP change: the connection is over.
    void disconnectRequested();

private:
    void openAddressDialog();
    void sendPairConf();
    // Option1 for group 1, Option2 for group 2.
    const std::array<QRadioButton *, 2> &options(int group) const
    {
        return group == 1 ? Option1 : Option2;
    }

    std::unique_ptr<Ui::PairLinkPanel> ui_;
    gateway::Operations &operations_;
    link::SharedState &state_;
    Notifier &notifier_;
    std::function<bool()> restartWanted_;
    std::array<QRadioButton *, 2> Option1{}; // the protocol
    std::array<QRadioButton *, 2> Option2{}; // the role
};

} // namespace talvex::ui
