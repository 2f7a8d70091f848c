// SPDX-License-Identifier: MIT
// The frames of the "Settings" tab that change the gateway through their dialogs (network status,
// COM status, pair link) on their own, for their tests: the rig (simulator, link, operations) and
// the frames on a window of their own, no main window.
#pragma once

#include "frames_rig.h"
#include "ui/settings/com_status_panel.h"
#include "ui/settings/network_status_panel.h"
#include "ui/settings/pair_link_panel.h"
#include "window_controls.h"

#include <memory>

namespace talvex::test {

class SettingsFramesFixture final : public FramesRig, public link::ReplyView {
public:
    explicit SettingsFramesFixture(sim::Options options = {})
        : FramesRig(std::move(options)), network(operations, state, notifier),
          com(operations, state, notifier),
          pair(operations, state, notifier, [this] { return network.restartWanted(); })
    {
        operations.setDownstream(this);
        // Where the window puts them on its "Settings" page.
        network.setParent(&window);
        network.move(262, 4);
        com.setParent(&window);
        com.move(8, 278);
        pair.setParent(&window);
        pair.move(262, 206);
        window.resize(network.x() + network.width() + 8, com.y() + com.height() + 8);
        controls_ = std::make_unique<WindowControls>(window);
        // What the window does when a frame or the link says the connection is over.
        QObject::connect(&network, &ui::NetworkStatusPanel::disconnectRequested, &window,
                         [this] { disconnect(); });
        QObject::connect(&pair, &ui::PairLinkPanel::disconnectRequested, &window,
                         [this] { disconnect(); });
        QObject::connect(&link, &link::GatewayLink::channelLost, &window, [this] { disconnect(); });
        frames = {&network, &com, &pair};
        lock(true);
    }

    ~SettingsFramesFixture() override { operations.setDownstream(nullptr); }

    // The frames' controls by name.
    const WindowControls &ui() const { return *controls_; }
    // The frame (or other part of the window) of type T.
    template<class T> T &frame() { return *window.findChild<T *>(); }

    // Connects, reads the gateway's status and unlocks the frames, as a connection does. True
    // when the frames are connected.
    bool connectGateway(int replyTimeoutMs)
    {
        window.show();
        return connect(replyTimeoutMs);
    }

    // link::ReplyView, downstream of the operations: each field to the frame whose control
    // shows it.
    void applyReplyUpdate(const protocol::FieldUpdate &update) override
    {
        for (ui::Frame *frame : frames)
            if (frame->applyReplyUpdate(update))
                return;
    }
    void showConsoleText(const QString &) override {}

    // Declared before the frames, so that they leave it before it goes; the dialogs it holds go
    // with it, before the operations and the link.
    QWidget window;
    ui::NetworkStatusPanel network;
    ui::ComStatusPanel com;
    ui::PairLinkPanel pair;

private:
    std::unique_ptr<WindowControls> controls_;
};

} // namespace talvex::test
