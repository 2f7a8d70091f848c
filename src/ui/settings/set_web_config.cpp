// The web login dialog: the gateway's web ID or web password.
#include "ui/settings/set_web_config.h"

#include "protocol/config_commands.h"
#include "protocol/config_replies.h"
#include "protocol/text.h"
#include "ui/main/main_form.h"
#include "ui/settings/password_reveal.h"
#include "ui/widgets/notifier.h"

#include "ui/main/ui_MainForm.h"
#include "ui/settings/ui_SetWebConfig.h"

#include <algorithm>

namespace talvex::ui {

SetWebConfig::SetWebConfig(MainForm &form)
    : SettingsDialog(form, Border::Sizable), ui_(std::make_unique<Ui::SetWebConfig>()),
      fieldType_(std::clamp<int>(form.state().WebFieldType, 0, 1))
{
    ui_->setupUi(this);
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

    Ui::MainForm &main = form.ui();
    ui_->Text1->setText(password ? main.WebPasswdText->text() : main.WebIDText->text());
    if (password)
        reveal_ = PasswordReveal::install(ui_->Text1);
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
    const QByteArray typed = ui_->Text1->text().toLatin1();
    const std::string_view text(typed.constData(), std::size_t(typed.size()));
    const auto field = protocol::WebField(fieldType_);
    const QByteArray command = QByteArray::fromStdString(protocol::webLoginCommand(field, text));
    if (!form_.link().AwaitConfigReply(protocol::kReplySettingAck, command)) {
        form_.notifier().information(this, QStringLiteral("Setting Failure"));
        return true;
    }
    form_.notifier().information(this, QStringLiteral("Setting has been changed."));
    Ui::MainForm &main = form_.ui();
    QLineEdit *target = field == protocol::WebField::Password ? main.WebPasswdText : main.WebIDText;
    target->setText(QString::fromLatin1(protocol::trimSpaces(text)));
    return true;
}

} // namespace talvex::ui
