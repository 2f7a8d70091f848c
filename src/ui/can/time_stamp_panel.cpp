// SPDX-License-Identifier: MIT
// The time stamps of periodic sending.
#include "ui/can/time_stamp_panel.h"

#include "ui/can/periodic_sender.h"
#include "ui/can/ui_TimeStampPanel.h"
#include "ui/widgets/form_text.h"

namespace talvex::ui {

TimeStampPanel::TimeStampPanel(const PeriodicSender &sender, QWidget *parent)
    : QGroupBox(parent), ui_(std::make_unique<Ui::TimeStampPanel>())
{
    ui_->setupUi(this);
    fitAutosizeLabels(*this);
    // Each stamp arrives already formatted and replaces the last one shown.
    connect(&sender, &PeriodicSender::started, ui_->txtTimeStart, &QLineEdit::setText);
    connect(&sender, &PeriodicSender::stopped, ui_->txtTimeStop, &QLineEdit::setText);
}

TimeStampPanel::~TimeStampPanel() = default;

void TimeStampPanel::setLocked(bool locked)
{
    // Locking puts back the captions and hides the frame; unlocking only enables the boxes again
    // and leaves the frame hidden.
    if (locked) {
        ui_->txtTimeStart->setText(QStringLiteral("Time Start"));
        ui_->txtTimeStop->setText(QStringLiteral("Time Stop"));
        setVisible(false);
    }
    ui_->txtTimeStart->setEnabled(!locked);
    ui_->txtTimeStop->setEnabled(!locked);
}

} // namespace talvex::ui
