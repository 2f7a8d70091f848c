// SPDX-License-Identifier: MIT
// The command console: the command box goes out unchanged; answers land in the result box.
#include "ui/can/command_console.h"

#include "gateway/operations.h"
#include "ui/can/ui_CommandConsole.h"
#include "ui/widgets/notifier.h"

#include <QPointer>

namespace talvex::ui {

CommandConsole::CommandConsole(gateway::Operations &operations, Notifier &notifier, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::CommandConsole>()), operations_(operations),
      notifier_(notifier)
{
    ui_->setupUi(this);
    connect(ui_->SendtoTalvex, &QPushButton::clicked, this, &CommandConsole::send);
    connect(ui_->ClearResult, &QPushButton::clicked, ui_->TxtRecvFromTalvex, &QLineEdit::clear);
}

CommandConsole::~CommandConsole() = default;

void CommandConsole::send()
{
    // The answer reaches the result box through the window's console text, like any other text
    // of the configuration channel; only a refusal is this frame's to show.
    operations_.sendCommand(
        ui_->TxtSendtoTalvex->text().toLatin1(),
        [this, guard = QPointer<CommandConsole>(this)](const gateway::Result &result) {
            if (!guard || result.outcome != gateway::Outcome::Busy)
                return;
            notifier_.beep();
            ui_->TxtRecvFromTalvex->setText(
                QStringLiteral("Busy: a request is waiting for its reply; "
                               "the command was not sent."));
        });
}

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
