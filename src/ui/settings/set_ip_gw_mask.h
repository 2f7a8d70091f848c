// SPDX-License-Identifier: MIT
// The address dialog: gateway, subnet mask, IP address or pair link remote IP, and the restart.
#pragma once

#include "ui/settings/settings_dialog.h"

#include <functional>
#include <memory>

namespace talvex::link {
struct SharedState;
}

namespace Ui {
class SetIPGwMask;
}

namespace talvex::ui {

class SetIPGwMask final : public SettingsDialog {
    Q_OBJECT
public:
    // Edits the address that state.AddressFieldType names (0 gateway, 1 subnet mask, 2 IP
    // address, 3 pair link remote IP), starting from address. After an acknowledged change,
    // restartWanted() decides: the gateway restarts (for an address it takes only on a restart)
    // and restarted() follows,
    // or nothing more happens; when it is false the new address is stored (IP address) and
    // valueSet() carries it.
    SetIPGwMask(QWidget *window, gateway::Operations &operations, link::SharedState &state,
                Notifier &notifier, const QString &address, std::function<bool()> restartWanted);
    ~SetIPGwMask() override;

    Ui::SetIPGwMask &ui() { return *ui_; }

Q_SIGNALS:
    // The gateway was told to restart: the connection to it is over.
    void restarted();

private:
    bool applySetting();

    std::unique_ptr<Ui::SetIPGwMask> ui_;
    link::SharedState &state_;
    std::function<bool()> restartWanted_;
    int fieldType_;
};

} // namespace talvex::ui
