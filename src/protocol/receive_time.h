// SPDX-License-Identifier: MIT
// The time a received frame is logged with: the host's receive time, spaced by the gateway's own
// millisecond stamps when it sends them.
#pragma once

#include <cstdint>
#include <optional>

namespace talvex::protocol {

// Frames reach the host in blocks, so a block's frames share one receive time and a stalled
// reader makes them look later than they were. The gateway's stamps tell when each frame crossed
// the bus but only to the millisecond, count from an unknown moment and wrap every minute. This
// puts the two together: the stamps give the spacing, the host clock the absolute time, and no
// frame is ever placed after the moment the host received it.
class ReceiveTimeline {
public:
    // Beyond this the two clocks are taken to disagree (a gateway restart, drift) and the stamps
    // are anchored afresh at the host time; below it, lateness is taken for transport delay.
    static constexpr std::int64_t kMaxLagUs = 1'000'000;

    // hostUs: when the frame was received (microseconds, any epoch, not decreasing between
    // calls); gatewayMs: its stamp, when the gateway sent one. Returns the frame's time on the
    // host's scale, never later than hostUs and, among stamped frames, never decreasing.
    std::int64_t frameTime(std::int64_t hostUs, std::optional<std::uint16_t> gatewayMs);

private:
    void anchor(std::int64_t hostUs);

    bool anchored_ = false;
    std::int64_t offsetUs_ = 0;   // host time of the gateway's count 0
    std::int64_t gatewayUs_ = 0;  // the gateway's count, unwrapped, in microseconds
    std::int64_t lastHostUs_ = 0; // host time of the last stamped frame
    int lastStampMs_ = 0;         // its stamp, within the wrap
};

} // namespace talvex::protocol
