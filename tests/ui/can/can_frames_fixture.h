// SPDX-License-Identifier: MIT
// The CAN frames on their own, for their tests: a link to a gateway simulator on loopback, its
// operations and the frames on the pages of a window of their own (CAN parameters on "Settings",
// the rest on "Test"), no main window.
#pragma once

#include "frames_rig.h"
#include "ui/can/can_frame_editor.h"
#include "ui/can/can_parameter_panel.h"
#include "ui/can/periodic_sender.h"
#include "ui/can/receive_panel.h"
#include "ui/can/time_stamp_panel.h"
#include "window_controls.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>
#include <memory>

namespace talvex::test {

// Short, so that a test waiting out a timeout stays fast.
inline constexpr int kReplyTimeoutMs = 300;

class CanFramesFixture final : public FramesRig, public link::ReplyView {
public:
    static constexpr int kSettingsTab = 0;
    static constexpr int kTestTab = 1;

    explicit CanFramesFixture(sim::Options options = {})
        : FramesRig(std::move(options)), parameters(operations, notifier), editor(link, notifier),
          sender(editor, notifier), stamps(sender), receiver(link)
    {
        state.ReplyTimeout = kReplyTimeoutMs;
        operations.setDownstream(this);
        auto *settings = new QWidget;
        tabs.addTab(settings, QStringLiteral("Settings"));
        parameters.setParent(settings);
        auto *test = new QWidget;
        tabs.addTab(test, QStringLiteral("Test"));
        for (QWidget *frame :
             std::initializer_list<QWidget *>{&editor, &sender, &stamps, &receiver})
            frame->setParent(test);
        sender.move(editor.width() + 8, 0);
        receiver.move(editor.width() + 8, sender.height() + 8);
        stamps.move(0, editor.height() + 8);
        controls_ = std::make_unique<WindowControls>(tabs);
        frames = {&parameters, &editor, &sender, &receiver, &stamps};
        lock(true);
    }

    ~CanFramesFixture() override { operations.setDownstream(nullptr); }

    // The frames' controls by name.
    const WindowControls &ui() const { return *controls_; }

    // Connects when the link is not connected, reads the gateway's status and unlocks the frames,
    // as a connection does; clears what earlier tests left in the logs.
    bool ready()
    {
        if (!listening)
            return false;
        tabs.show();
        sim.faults() = {};
        if (!link.bothConnected() && !connect())
            return false;
        tabs.activateWindow();
        if (!QTest::qWaitForWindowActive(&tabs))
            return false;
        sim.clearLogs();
        notifier.messages.clear();
        notifier.beeps = 0;
        return true;
    }

    bool connect() { return FramesRig::connect(kReplyTimeoutMs); }

    // link::ReplyView, downstream of the operations: of the CAN frames only the parameters show
    // the gateway's fields.
    void applyReplyUpdate(const protocol::FieldUpdate &update) override
    {
        parameters.applyReplyUpdate(update);
    }
    void showConsoleText(const QString &) override {}

    // The focus moves from wherever it is to widget, as the Tab key would move it.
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

    // Declared before the frames, so that they leave their pages before the pages go.
    QTabWidget tabs;
    ui::CanParameterPanel parameters;
    ui::CanFrameEditor editor;
    ui::PeriodicSender sender;
    ui::TimeStampPanel stamps;
    ui::ReceivePanel receiver;

private:
    std::unique_ptr<WindowControls> controls_;
};

} // namespace talvex::test
