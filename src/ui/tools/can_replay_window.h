// SPDX-License-Identifier: MIT
// The "Replay CAN Log" window: which frames, Start and Stop, progress and what was skipped.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class CanReplay;
}

namespace talvex::link {
class GatewayLink;
}

namespace talvex::gateway {
class CanLogReplayer;
}

namespace talvex::ui {

using gateway::CanLogReplayer;

class CanReplayWindow final : public QWidget {
    Q_OBJECT
public:
    // A window of its own over parent (which it closes with), for the log at path.
    CanReplayWindow(link::GatewayLink &link, QWidget *parent);
    ~CanReplayWindow() override;

    // Opens the log; false, with the reason in errorString(), when it cannot be read.
    bool open(const QString &path);
    QString errorString() const;

    Ui::CanReplay &ui() { return *ui_; }
    CanLogReplayer &replayer() { return *replayer_; }

private:
    void start();
    void showProgress();
    void finished(bool complete);
    void setRunning(bool running);
    QString counts() const;

    std::unique_ptr<Ui::CanReplay> ui_;
    CanLogReplayer *replayer_;
};

} // namespace talvex::ui
