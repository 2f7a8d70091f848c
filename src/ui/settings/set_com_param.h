// The serial port dialog: baud rate, data bits, parity and stop bits of COM1 or COM2.
#pragma once

#include "protocol/config_commands.h"
#include "ui/settings/settings_dialog.h"

#include <memory>
#include <optional>

namespace Ui {
class SetComParam;
}

namespace talvex::ui {

class SetComParam final : public SettingsDialog {
    Q_OBJECT
public:
    // Edits the port that form.state().ComPortIndex names (0 COM1, 1 COM2).
    explicit SetComParam(MainForm &form);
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
