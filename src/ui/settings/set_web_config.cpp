// SPDX-License-Identifier: MIT
// The web login dialog: the gateway's web ID or web password.
#include "ui/settings/set_web_config.h"

#include "gateway/operations.h"
#include "link/shared_state.h"
#include "protocol/config_commands.h"
#include "protocol/text.h"
#include "ui/settings/password_reveal.h"
#include "ui/settings/ui_SetWebConfig.h"
#include "ui/widgets/form_text.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <algorithm>

namespace talvex::ui {

// fieldType_ is clamped to 0 or 1, so any stored WebFieldType above 1 edits the password. This
// dialog uses the Sizable border, unlike the address and serial dialogs.
SetWebConfig::SetWebConfig(QWidget *window, gateway::Operations &operations,
                           const link::SharedState &state, Notifier &notifier, const QString &text)
    : SettingsDialog(window, operations, notifier, Border::Sizable),
      ui_(std::make_unique<Ui::SetWebConfig>()),
      fieldType_(std::clamp<int>(state.WebFieldType, 0, 1))
{
    ui_->setupUi(this);
    // Caps typed text at kWebTextMaxLength characters, so the gateway never receives a longer
    // value from this box.
    ui_->Text1->setMaxLength(int(protocol::kWebTextMaxLength));

    const bool password = fieldType_ == int(protocol::WebField::Password);
    setWindowTitle(password ? QStringLiteral("Set Web Password ... ")
                            : QStringLiteral("Set Web ID ... "));
    ui_->Label1->setText(password ? QStringLiteral("Web Passwd :") : QStringLiteral("Web ID :"));
    fitLabel(ui_->Label1, ui_->Text1);
    ui_->Text1->setAccessibleName(password ? QStringLiteral("Web password")
                                           : QStringLiteral("Web ID"));
    ui_->Command1->setAccessibleName(password ? QStringLiteral("Set web password")
                                              : QStringLiteral("Set web ID"));

    ui_->Text1->setText(text);
    // The eye is installed after setText, and only for the password; reveal_ stays null for the
    // web ID.
    if (password)
        reveal_ = PasswordReveal::install(ui_->Text1);
    // With the whole text selected, the first key typed replaces it.
    ui_->Text1->selectAll();
    ui_->Text1->setFocus();

    connect(ui_->Command1, &QPushButton::clicked, this,
            [this] { runSetting([this] { return applySetting(); }); });
    connect(ui_->Command2, &QPushButton::clicked, this, &QDialog::close);

    centreOnScreen();
}

SetWebConfig::~SetWebConfig() = default;

bool SetWebConfig::applySetting()
{
    const QString text = ui_->Text1->text();
    const gateway::Result result = awaitOperation([&](gateway::Done done) {
        // The clamped fieldType_ converts back to a WebField, 0 for the ID and 1 for the password.
        operations_.setWebText(protocol::WebField(fieldType_), text, std::move(done));
    });
    // Refused text keeps the dialog open with the focus in the box; any other failure closes it.
    if (const std::optional<bool> ended = reportUnaccepted(result, ui_->Text1))
        return *ended;
    notifier_.information(this, QStringLiteral("Setting has been changed."));
    // valueSet carries the text with its spaces trimmed, not the raw text that was sent.
    Q_EMIT valueSet(fromLatin1(protocol::trimSpaces(latin1(text))));
    return true;
}

} // namespace talvex::ui
