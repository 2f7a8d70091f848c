// SPDX-License-Identifier: MIT
// What the fixtures of frames without the main window stand on: a gateway simulator on loopback,
// the shared values, a recording notifier, a link to the simulator, its operations, and the
// connecting and disconnecting that lock and unlock the fixture's frames.
#pragma once

#include "gateway/operations.h"
#include "link/gateway_link.h"
#include "sim/gateway_simulator.h"
#include "ui/widgets/frame.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/operation_wait.h"

#include <QtTest>
#include <vector>

namespace talvex::test {

struct FramesRig {
    explicit FramesRig(sim::Options options)
        : sim(std::move(options)), listening(sim.start()),
          link(state, link::Ports{sim.dataPort(), sim.configPort()}), operations(link)
    {
    }

    // Connects both channels to the simulator as the connection dialog does (address
    // "127.0.0.1", the given reply timeout) and reads the gateway's status. True once the
    // simulator has taken both connections too, so that what is sent from then on is logged.
    bool open(int replyTimeoutMs)
    {
        if (!listening)
            return false;
        state.GatewayIP = QStringLiteral("127.0.0.1");
        state.ReplyTimeout = std::int16_t(replyTimeoutMs);
        link.openCanDataChannel(state.GatewayIP);
        link.openConfigChannel(state.GatewayIP);
        if (!link.waitForConnection(replyTimeoutMs) || !readStatus())
            return false;
        return QTest::qWaitFor(
            [this] { return sim.dataClientCount() == 1 && sim.configClientCount() == 1; });
    }

    // open(), then the frames unlock, as a connection does.
    bool connect(int replyTimeoutMs)
    {
        if (!open(replyTimeoutMs))
            return false;
        lock(false);
        return true;
    }

    // What disconnecting does to the frames: the channels close and the frames lock.
    void disconnect()
    {
        link.closeChannels();
        lock(true);
    }

    // Both channels up and the frames unlocked: what the window shows as "Connected".
    bool connected() const { return link.bothConnected() && !locked_; }

    void lock(bool locked)
    {
        locked_ = locked;
        for (ui::Frame *frame : frames)
            frame->setLocked(locked);
    }

    // Reads the gateway's status (again), as a connection does.
    bool readStatus()
    {
        return ui::awaitOperation(
                   [this](gateway::Done done) { operations.readStatus(std::move(done)); })
            .accepted();
    }

    sim::GatewaySimulator sim;
    const bool listening; // the simulator took its ports (it starts first: the link aims at them)
    link::SharedState state;
    ui::RecordingNotifier notifier;
    link::GatewayLink link;
    gateway::Operations operations;
    // The fixture's frames, in the order in which they lock and unlock.
    std::vector<ui::Frame *> frames;

private:
    bool locked_ = true;
};

} // namespace talvex::test
