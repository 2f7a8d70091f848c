// The command console: the command box goes out unchanged; answers land in the result box.
#include "ui/can/command_console.h"

#include "link/gateway_link.h"
#include "ui/can/ui_CommandConsole.h"

namespace talvex::ui {

CommandConsole::CommandConsole(link::GatewayLink &link, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::CommandConsole>())
{
    ui_->setupUi(this);
    connect(ui_->SendtoTalvex, &QPushButton::clicked, this,
            [this, &link] { link.sendConfig(ui_->TxtSendtoTalvex->text().toLatin1()); });
    connect(ui_->ClearResult, &QPushButton::clicked, ui_->TxtRecvFromTalvex, &QLineEdit::clear);
}

CommandConsole::~CommandConsole() = default;

void CommandConsole::setLocked(bool locked)
{
    if (locked) {
        ui_->TxtSendtoTalvex->clear();
        ui_->TxtRecvFromTalvex->clear();
    }
    for (QWidget *control : std::initializer_list<QWidget *>{
             ui_->TxtSendtoTalvex, ui_->TxtRecvFromTalvex, ui_->SendtoTalvex, ui_->ClearResult})
        control->setEnabled(!locked);
}

void CommandConsole::showText(const QString &text)
{
    ui_->TxtRecvFromTalvex->setText(text);
}

} // namespace talvex::ui
