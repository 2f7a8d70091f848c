// The frames of the "Test" tab on their own, for their tests: a link to a gateway simulator on
// loopback and the frames on a tab page of a window of their own; no main window.
#pragma once

#include "link/gateway_link.h"
#include "sim/gateway_simulator.h"
#include "ui/can/can_frame_editor.h"
#include "ui/can/periodic_sender.h"
#include "ui/can/receive_panel.h"
#include "ui/can/time_stamp_panel.h"
#include "ui/widgets/notifier.h"
#include "window_controls.h"

#include <QLineEdit>
#include <QTabWidget>
#include <QtTest>
#include <memory>

namespace talvex::test {

class TestTabFixture {
public:
    static constexpr int kTestTab = 1;

    explicit TestTabFixture(sim::Options options = {})
        : sim(std::move(options)), listening(sim.start()),
          link(state, link::Ports{sim.dataPort(), sim.configPort()}), editor(link, notifier),
          sender(editor, notifier), stamps(sender), receiver(link)
    {
        // A first page that is not this one, as the "Settings" page is in the window.
        tabs.addTab(new QWidget, QStringLiteral("Settings"));
        auto *page = new QWidget;
        tabs.addTab(page, QStringLiteral("Test"));
        for (QWidget *frame :
             std::initializer_list<QWidget *>{&editor, &sender, &stamps, &receiver})
            frame->setParent(page);
        sender.move(editor.width() + 8, 0);
        receiver.move(editor.width() + 8, sender.height() + 8);
        stamps.move(0, editor.height() + 8);
        controls_ = std::make_unique<WindowControls>(tabs);
        lock(true);
    }

    // The frames' controls by name.
    const WindowControls &ui() const { return *controls_; }

    // Connects the link when it is not connected and unlocks the frames, as a connection does;
    // clears what earlier tests left in the logs.
    bool ready()
    {
        if (!listening)
            return false;
        tabs.show();
        sim.faults() = {};
        if (!link.bothConnected()) {
            link.openCanDataChannel(QStringLiteral("127.0.0.1"));
            link.openConfigChannel(QStringLiteral("127.0.0.1"));
            if (!link.waitForConnection(5000))
                return false;
            lock(false);
        }
        tabs.setCurrentIndex(kTestTab);
        tabs.activateWindow();
        if (!QTest::qWaitForWindowActive(&tabs))
            return false;
        // The simulator has taken both connections: what is sent now is logged.
        if (!QTest::qWaitFor(
                [this] { return sim.dataClientCount() == 1 && sim.configClientCount() == 1; }))
            return false;
        sim.clearLogs();
        notifier.messages.clear();
        notifier.beeps = 0;
        return true;
    }

    // What disconnecting does to these frames: the channels close and the frames lock.
    void disconnect()
    {
        link.closeChannels();
        lock(true);
    }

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

    sim::GatewaySimulator sim;
    const bool listening; // the simulator took its ports (it starts first: the link aims at them)
    link::SharedState state;
    ui::RecordingNotifier notifier;
    link::GatewayLink link;
    // Declared before the frames, so that they leave their page before it goes.
    QTabWidget tabs;
    ui::CanFrameEditor editor;
    ui::PeriodicSender sender;
    ui::TimeStampPanel stamps;
    ui::ReceivePanel receiver;

private:
    std::unique_ptr<WindowControls> controls_;

    void lock(bool locked)
    {
        for (ui::Frame *frame :
             std::initializer_list<ui::Frame *>{&editor, &sender, &receiver, &stamps})
            frame->setLocked(locked);
    }
};

} // namespace talvex::test
