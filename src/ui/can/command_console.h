// SPDX-License-Identifier: MIT
// The "Send Command To Talvex" frame: any text for the configuration channel, and what came back.
#pragma once

#include "ui/widgets/frame.h"

#include <QGroupBox>
#include <memory>

namespace Ui {
class CommandConsole;
}

namespace talvex::gateway {
class Operations;
}

namespace talvex::ui {

class Notifier;

class CommandConsole final : public QGroupBox, public Frame {
    Q_OBJECT
public:
    // The command goes out as the gateway operations' raw command, so that its answer is never
    // taken for another request's reply.
    CommandConsole(gateway::Operations &operations, Notifier &notifier, QWidget *parent = nullptr);
    ~CommandConsole() override;

    Ui::CommandConsole &ui() { return *ui_; }

    // Locked, both boxes are emptied and nothing works.
    void setLocked(bool locked) override;
    // Text of the configuration channel that no request waits for.
    void showText(const QString &text);

private:
    void send();

    std::unique_ptr<Ui::CommandConsole> ui_;
    gateway::Operations &operations_;
    Notifier &notifier_;
};

} // namespace talvex::ui
