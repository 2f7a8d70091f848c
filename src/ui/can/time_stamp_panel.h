// SPDX-License-Identifier: MIT
// The "Timer mode (Date/Time)" frame: when periodic sending last started and stopped.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <memory>

namespace Ui {
class TimeStampPanel;
}

namespace talvex::ui {

class PeriodicSender;

class TimeStampPanel final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    // Shows the moments at which sender starts and stops.
    explicit TimeStampPanel(const PeriodicSender &sender, QWidget *parent = nullptr);
    ~TimeStampPanel() override;

    Ui::TimeStampPanel &ui() { return *ui_; }

    // Locked, the frame is hidden and shows its captions again; unlocked, its boxes work.
    void setLocked(bool locked) override;

private:
    std::unique_ptr<Ui::TimeStampPanel> ui_;
};

} // namespace talvex::ui
