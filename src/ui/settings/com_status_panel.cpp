// SPDX-License-Identifier: MIT
// The COM status frame: each port's settings and the dialog that changes them.
#include "ui/settings/com_status_panel.h"

#include "link/shared_state.h"
#include "ui/settings/set_com_param.h"
#include "ui/settings/ui_ComStatusPanel.h"
#include "ui/widgets/form_text.h"

#include <array>

namespace talvex::ui {

ComStatusPanel::ComStatusPanel(gateway::Operations &operations, link::SharedState &state,
                               Notifier &notifier, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::ComStatusPanel>()), operations_(operations),
      state_(state), notifier_(notifier)
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    connect(ui_->SetCom_0, &QPushButton::clicked, this, [this] { openPortDialog(0); });
    connect(ui_->SetCom_1, &QPushButton::clicked, this, [this] { openPortDialog(1); });
}

ComStatusPanel::~ComStatusPanel() = default;

// Locking disables both buttons and puts "N/A" in both boxes; unlocking leaves "N/A" there until a
// ComStatus reply or the port dialog's valueSet writes new text.
void ComStatusPanel::setLocked(bool locked)
{
    for (QPushButton *button : {ui_->SetCom_0, ui_->SetCom_1})
        button->setEnabled(!locked);
    if (locked)
        for (QLineEdit *box : {ui_->ComText_0, ui_->ComText_1})
            box->setText(QStringLiteral("N/A"));
}

// Every ComStatus update is claimed with true, even one whose index is neither 0 nor 1 and so
// changes nothing; any other field returns false.
bool ComStatusPanel::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    if (update.field != protocol::GatewayField::ComStatus)
        return false;
    if (update.index == 0 || update.index == 1)
        (update.index == 0 ? ui_->ComText_0 : ui_->ComText_1)->setText(fromLatin1(update.text));
    return true;
}

void ComStatusPanel::openPortDialog(int port)
{
    // The chosen port goes through the shared state and is set before SetComParam is constructed
    // over that state.
    state_.ComPortIndex = std::int16_t(port);
    auto *dialog = new SetComParam(window(), operations_, state_, notifier_);
    // The text the dialog reports with valueSet goes straight into the box of the port that opened
    // it.
    connect(dialog, &SettingsDialog::valueSet, port == 0 ? ui_->ComText_0 : ui_->ComText_1,
            &QLineEdit::setText);
    dialog->showOverWindow();
}

} // namespace talvex::ui
