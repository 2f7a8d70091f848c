// SPDX-License-Identifier: MIT
// Frames the simulator puts on the bus by itself, at a steady rate.
#pragma once

#include "protocol/can_frame.h"

#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <optional>

namespace talvex::sim {

class VirtualBus;

class TrafficGenerator {
public:
    // fixed: the frame to repeat; none: random standard data frames like cangen's defaults
    // (random identifier, random DLC 0-8, random data).
    TrafficGenerator(VirtualBus &bus, int framesPerSecond, std::optional<protocol::CanFrame> fixed);

    void start();

private:
    // How many frames are due after elapsedNs since the start, minus those already taken. A
    // stall does not cause an unbounded burst: at most a tenth of a second is caught up.
    qint64 takeDue(qint64 elapsedNs);
    protocol::CanFrame next();
    std::uint64_t random();
    void tick();

    VirtualBus &bus_;
    int rate_;
    std::optional<protocol::CanFrame> fixed_;
    qint64 produced_ = 0;
    std::uint64_t seed_;
    QTimer timer_;
    QElapsedTimer clock_;
};

} // namespace talvex::sim
