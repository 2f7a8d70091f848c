// SPDX-License-Identifier: MIT
// Placing received frames in time from the host clock and the gateway's stamps.
#include "protocol/receive_time.h"

#include "protocol/can_frame_dialects.h"
#include "protocol/frame_stream.h"

#include <algorithm>

namespace talvex::protocol {

namespace {

constexpr std::int64_t kWrapUs = std::int64_t(kTimestampWrapMs) * 1000;

} // namespace

std::int64_t ReceiveTimeline::frameTime(std::int64_t hostUs, std::optional<std::uint16_t> gatewayMs)
{
    if (!gatewayMs) {
        // Stamps switched off: whatever comes later starts a new anchor.
        anchored_ = false;
        return hostUs;
    }
    const int stampMs = *gatewayMs % kTimestampWrapMs;
    if (!anchored_) {
        anchored_ = true;
        lastStampMs_ = stampMs;
        lastHostUs_ = hostUs;
        gatewayUs_ = 0;
        anchor(hostUs);
        return hostUs;
    }
    // The stamps tell the time between two frames modulo a minute; the host clock tells how many
    // whole minutes to add.
    const std::int64_t stepUs =
        std::int64_t((stampMs - lastStampMs_ + kTimestampWrapMs) % kTimestampWrapMs) * 1000;
    const std::int64_t hostStepUs = std::max<std::int64_t>(hostUs - lastHostUs_, 0);
    const std::int64_t wraps =
        std::max<std::int64_t>((hostStepUs - stepUs + kWrapUs / 2) / kWrapUs, 0);
    gatewayUs_ += stepUs + wraps * kWrapUs;
    lastStampMs_ = stampMs;
    lastHostUs_ = hostUs;

    const std::int64_t time = offsetUs_ + gatewayUs_;
    // A frame cannot have crossed the bus after it arrived: when the stamps say so, this one came
    // through faster than those before and the offset moves to it. Far behind the host clock,
    // the two clocks have parted: the stamps are anchored afresh.
    if (time > hostUs || hostUs - time > kMaxLagUs) {
        anchor(hostUs);
        return hostUs;
    }
    return time;
}

void ReceiveTimeline::anchor(std::int64_t hostUs)
{
    offsetUs_ = hostUs - gatewayUs_;
}

} // namespace talvex::protocol
