// SPDX-License-Identifier: MIT
// Helpers shared by the settings tests: the connected settings frames and the open dialog.
#pragma once

#include "settings_frames_fixture.h"
#include "ui/settings/settings_dialog.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace talvex::test {

// Short enough for tests that let a reply wait run out, long enough for a loopback reply.
inline constexpr int kReplyTimeoutMs = 300;

// The frames connected to a fresh simulator, with its logs cleared after the status read.
inline std::unique_ptr<SettingsFramesFixture> connectedFixture(sim::Options options = {})
{
    auto f = std::make_unique<SettingsFramesFixture>(std::move(options));
    if (!f->connectGateway(kReplyTimeoutMs))
        return nullptr;
    f->sim.clearLogs();
    f->notifier.messages.clear();
    f->notifier.beeps = 0;
    return f;
}

// Brings the frames that an earlier case used back to what a fresh connection to a simulator in
// state `start` shows, without building the window again: faults off, the simulator's settings
// put back and read again (over the same connection while it lasts, over a new one otherwise),
// the connection's own address, "Reset System" clear, empty logs. False when that fails.
inline bool renew(SettingsFramesFixture &f, const sim::GatewayState &start)
{
    f.sim.faults() = {};
    f.sim.state() = start;
    f.ui().ResetSystem->setChecked(false);
    if (f.link.bothConnected()) {
        f.state.GatewayIP = QStringLiteral("127.0.0.1");
        if (!f.readStatus())
            return false;
    } else {
        // A case that restarted the gateway waits out its restart pause, as a user would.
        if (!QTest::qWaitFor([&] { return !f.sim.isRestarting(); }, 10000))
            return false;
        if (!f.connectGateway(kReplyTimeoutMs))
            return false;
    }
    f.sim.clearLogs();
    f.notifier.messages.clear();
    f.notifier.beeps = 0;
    return true;
}

// The settings dialog opened last over window, until it is deleted; null when there is none.
inline ui::SettingsDialog *openSettingsDialog(QWidget &window)
{
    const QList<ui::SettingsDialog *> dialogs =
        window.findChildren<ui::SettingsDialog *>(Qt::FindDirectChildrenOnly);
    return dialogs.isEmpty() ? nullptr : dialogs.last();
}

inline ui::SettingsDialog *openSettingsDialog(SettingsFramesFixture &f)
{
    return openSettingsDialog(f.window);
}

template<class Dialog> Dialog *openDialog(SettingsFramesFixture &f)
{
    return qobject_cast<Dialog *>(openSettingsDialog(f));
}

// After a case that shares its window with the next: closes the dialog it left open. A case
// that failed may have left anything behind, so the next one starts from scratch.
inline void tidyUp(std::unique_ptr<SettingsFramesFixture> &f)
{
    if (!f)
        return;
    if (QTest::currentTestFailed()) {
        f.reset();
        return;
    }
    if (QPointer<ui::SettingsDialog> dialog = openSettingsDialog(*f)) {
        dialog->close();
        QTRY_VERIFY(!dialog);
    }
    QVERIFY(f->window.isEnabled());
}

// Watches the notifier while a reply wait runs: a message shown before the wait is over is an
// early verdict on a rejected reply.
class WaitProbe {
public:
    explicit WaitProbe(SettingsFramesFixture &f) : f_(f)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(kReplyTimeoutMs / 3);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (f_.link.awaitingReply()) {
                sawWait_ = true;
                messagesDuringWait_ = f_.notifier.messages.size();
            }
        });
        timer_.start();
        clock_.start();
    }
    bool sawWait() const { return sawWait_; }
    qsizetype messagesDuringWait() const { return messagesDuringWait_; }
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    SettingsFramesFixture &f_;
    QTimer timer_;
    QElapsedTimer clock_;
    bool sawWait_ = false;
    qsizetype messagesDuringWait_ = 0;
};

} // namespace talvex::test
