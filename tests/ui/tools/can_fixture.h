// SPDX-License-Identifier: MIT
// A connected main window for the tests of what the CAN tools do through the window's menus and
// status bar (log, replay, trace), kept across test functions of one program.
#pragma once

#include "ui/tools/can_log_controls.h"
#include "ui_fixture.h"

#include <QLineEdit>
#include <QtTest>

namespace talvex::test {

// Short, so that a test waiting out a timeout stays fast.
inline constexpr int kReplyTimeoutMs = 300;

class CanFixture {
public:
    explicit CanFixture(sim::Options options = {}) : f(std::move(options)) {}

    // Connects (again) when needed and clears what earlier tests left in the logs.
    bool ready()
    {
        if (!f.form && !f.start())
            return false;
        f.sim.faults() = {};
        if (!f.form->link().bothConnected() && !f.connectGateway(kReplyTimeoutMs))
            return false;
        f.form->activateWindow();
        if (!QTest::qWaitForWindowActive(f.form.get()))
            return false;
        f.sim.clearLogs();
        f.notifier.messages.clear();
        f.notifier.beeps = 0;
        return true;
    }

    const WindowControls &ui() const { return f.ui(); }
    ui::CanLogControls &logs() const { return f.frame<ui::CanLogControls>(); }

    UiFixture f;
};

} // namespace talvex::test
