// The web login dialog: the gateway's web ID or web password.
#pragma once

#include "ui/settings/settings_dialog.h"

#include <memory>

namespace Ui {
class SetWebConfig;
}

namespace talvex::ui {

class PasswordReveal;

class SetWebConfig final : public SettingsDialog {
    Q_OBJECT
public:
    // Edits the field that form.state().WebFieldType names (0 web ID, 1 web password).
    explicit SetWebConfig(MainForm &form);
    ~SetWebConfig() override;

    Ui::SetWebConfig &ui() { return *ui_; }
    // The eye button of the password field; null for the web ID.
    PasswordReveal *passwordReveal() const { return reveal_; }

private:
    bool applySetting();

    std::unique_ptr<Ui::SetWebConfig> ui_;
    int fieldType_;
    PasswordReveal *reveal_ = nullptr;
};

} // namespace talvex::ui
