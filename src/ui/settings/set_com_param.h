// SPDX-License-Identifier: MIT
// The serial port dialog: baud rate, data bits, parity and stop bits of COM1 or COM2.
#pragma once

#include "protocol/config_commands.h"
#include "ui/settings/settings_dialog.h"

#include <memory>
#include <optional>

namespace talvex::link {
struct SharedState;
}

namespace Ui {
class SetComParam;
}

namespace talvex::ui {

class SetComParam final : public SettingsDialog {
    Q_OBJECT
public:
    // Edits the port that state.ComPortIndex names (0 COM1, 1 COM2), starting from its stored
    // record; valueSet() carries the port's new settings as its status box shows them.
    SetComParam(QWidget *window, gateway::Operations &operations, const link::SharedState &state,
                Notifier &notifier);
    ~SetComParam() override;

    Ui::SetComParam &ui() { return *ui_; }

private:
    // The four list positions, or nothing while a list has no selection.
    std::optional<protocol::SerialSettings> chosen() const;
    bool applySetting();

    std::unique_ptr<Ui::SetComParam> ui_;
    int port_;
};

} // namespace talvex::ui
