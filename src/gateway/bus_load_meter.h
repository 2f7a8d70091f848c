// SPDX-License-Identifier: MIT
// Bus load over intervals, as can-utils' canbusload measures it: the frames that arrived in an
// interval, their exact bits (each frame's own stuff bits and the interframe space included),
// and those bits per second over the bit rate.
#pragma once

#include "protocol/can_frame.h"

#include <cstdint>
#include <optional>

namespace talvex::gateway {

struct BusLoadSample {
    std::uint64_t frames = 0;
    std::uint64_t bits = 0;
    double seconds = 0;
    double framesPerSecond = 0;
    double bitsPerSecond = 0;
    std::optional<double> loadPercent; // when the bit rate is known
};

class BusLoadMeter {
public:
    explicit BusLoadMeter(std::optional<std::int64_t> bitRate = std::nullopt) : bitRate_(bitRate) {}

    void setBitRate(std::optional<std::int64_t> bitRate) { bitRate_ = bitRate; }
    const std::optional<std::int64_t> &bitRate() const { return bitRate_; }

    // A frame that was on the bus in the current interval.
    void add(const protocol::CanFrame &frame);
    // Closes the current interval, which lasted seconds, and starts the next.
    BusLoadSample take(double seconds);
    // The highest frames per second of the intervals taken so far.
    double peakFramesPerSecond() const { return peakFramesPerSecond_; }

private:
    std::optional<std::int64_t> bitRate_;
    std::uint64_t frames_ = 0;
    std::uint64_t bits_ = 0;
    double peakFramesPerSecond_ = 0;
};

} // namespace talvex::gateway
