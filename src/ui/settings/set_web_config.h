// SPDX-License-Identifier: MIT
// The web login dialog: the gateway's web ID or web password.
#pragma once

#include "ui/settings/settings_dialog.h"

#include <memory>

namespace talvex::link {
struct SharedState;
}

namespace Ui {
class SetWebConfig;
}

namespace talvex::ui {

class PasswordReveal;

class SetWebConfig final : public SettingsDialog {
    Q_OBJECT
public:
    // Edits the field that state.WebFieldType names (0 web ID, 1 web password), starting from
    // text; valueSet() carries the text the gateway took.
    SetWebConfig(QWidget *window, gateway::Operations &operations, const link::SharedState &state,
                 Notifier &notifier, const QString &text);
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
