// SPDX-License-Identifier: MIT
// Bus load over intervals.
#include "gateway/bus_load_meter.h"

#include "protocol/can_bits.h"

#include <algorithm>

namespace talvex::gateway {

// Counts keep growing until take() closes the interval and resets them.
void BusLoadMeter::add(const protocol::CanFrame &frame)
{
    ++frames_;
    bits_ += protocol::frameBitLength(frame);
}

BusLoadSample BusLoadMeter::take(double seconds)
{
    BusLoadSample sample;
    sample.frames = frames_;
    sample.bits = bits_;
    sample.seconds = seconds;
    // A non-positive interval leaves both rates at 0, with no division. For example, 500 frames
    // and 60000 bits over 0.5 s give 1000 frames/s and 120000 bit/s.
    if (seconds > 0) {
        sample.framesPerSecond = double(frames_) / seconds;
        sample.bitsPerSecond = double(bits_) / seconds;
    }
    if (bitRate_ && *bitRate_ > 0)
        sample.loadPercent =
            protocol::busLoadPercent(sample.bitsPerSecond, std::uint32_t(*bitRate_));
    // The peak is updated before the counters reset, so it covers every interval taken so far.
    peakFramesPerSecond_ = std::max(peakFramesPerSecond_, sample.framesPerSecond);
    frames_ = 0;
    bits_ = 0;
    return sample;
}

} // namespace talvex::gateway
