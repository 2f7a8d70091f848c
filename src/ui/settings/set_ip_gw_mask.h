// The address dialog: gateway, subnet mask, IP address or pair link remote IP, and the restart.
#pragma once

#include "ui/settings/settings_dialog.h"

#include <memory>

namespace Ui {
class SetIPGwMask;
}

namespace talvex::ui {

class SetIPGwMask final : public SettingsDialog {
    Q_OBJECT
public:
    // Edits the address that form.state().AddressFieldType names (0 gateway, 1 subnet mask,
    // 2 IP address, 3 pair link remote IP).
    explicit SetIPGwMask(MainForm &form);
    ~SetIPGwMask() override;

    Ui::SetIPGwMask &ui() { return *ui_; }

private:
    bool applySetting();

    std::unique_ptr<Ui::SetIPGwMask> ui_;
    int fieldType_;
};

} // namespace talvex::ui
