// A connected main window for the CAN tool tests, kept across test functions of one program.
#pragma once

#include "ui/can/can_frame_editor.h"
#include "ui/can/can_parameter_panel.h"
#include "ui/can/periodic_sender.h"
#include "ui/can/receive_panel.h"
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
    ui::CanParameterPanel &parameters() const { return f.frame<ui::CanParameterPanel>(); }
    ui::CanFrameEditor &editor() const { return f.frame<ui::CanFrameEditor>(); }
    ui::PeriodicSender &sender() const { return f.frame<ui::PeriodicSender>(); }
    ui::ReceivePanel &receiver() const { return f.frame<ui::ReceivePanel>(); }

    // The focus moves from wherever it is to edit, as the Tab key would move it.
    static void focus(QWidget *widget) { widget->setFocus(Qt::TabFocusReason); }

    // Empties edit, then types text key by key or pastes it whole.
    static void enter(QLineEdit *edit, const QString &text, bool pasted)
    {
        edit->clear();
        if (pasted)
            edit->insert(text);
        else
            QTest::keyClicks(edit, text);
    }

    UiFixture f;
};

} // namespace talvex::test
