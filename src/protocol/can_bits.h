// SPDX-License-Identifier: MIT
// A classic CAN frame's exact length on the wire (its own stuff bits included) and bus-load sums.
#pragma once

#include "protocol/can_frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace talvex::protocol {

// Bit rates of the baud-rate list's positions 0 to 8 ("10K" to "1000K"); position 9, "User
// Defined", has none that the list names.
inline constexpr std::array<std::uint32_t, 9> kBaudIndexBitRates{
    10'000, 20'000, 50'000, 100'000, 125'000, 250'000, 500'000, 800'000, 1'000'000};

// The bit rate of a baud-rate list position; none for "User Defined" or a position outside it.
constexpr std::optional<std::uint32_t> baudIndexBitRate(int index)
{
    if (index < 0 || index >= int(kBaudIndexBitRates.size()))
        return std::nullopt;
    return kBaudIndexBitRates[std::size_t(index)];
}

// Intermission between two frames on a busy bus; counted with every frame so that back-to-back
// frames add up to the time the bus is really taken.
inline constexpr unsigned kInterframeBits = 3;

// The bits of a frame from SOF through the last bit of the CRC sequence, before stuffing, in send
// order (false = dominant 0, true = recessive 1). This is the span that stuffing applies to.
std::vector<bool> stuffedSpanBits(const CanFrame &frame);

// CRC-15 (polynomial 0x4599, initial value 0) over the given bits.
std::uint16_t crc15(const std::vector<bool> &bits);

// Stuff bits a sender inserts into these bits: one after every run of five equal bits, and each
// stuff bit starts the next run.
unsigned stuffBitCount(const std::vector<bool> &bits);

struct FrameBits {
    unsigned unstuffed = 0; // SOF to the end of EOF, plus the interframe space
    unsigned stuff = 0;     // the stuff bits this frame's own pattern needs
    unsigned total() const { return unstuffed + stuff; }
};

// Counts by part. A data frame carries min(dlc, 8) bytes; a remote frame carries none but still
// sends its DLC field. The frame is expected to be valid (isValidFrame).
FrameBits frameBits(const CanFrame &frame);

// Bits the frame takes on the bus: SOF to EOF, its stuff bits and the interframe space.
inline unsigned frameBitLength(const CanFrame &frame)
{
    return frameBits(frame).total();
}

// Nanoseconds a frame of this many bits takes at this bit rate (rounded to nearest); 0 for a bit
// rate of 0.
std::uint64_t frameDurationNs(unsigned bits, std::uint32_t bitRate);

// Bus load in percent: bits per second on the bus over the bit rate. 0 for a bit rate of 0.
double busLoadPercent(double bitsPerSecond, std::uint32_t bitRate);

// The most whole frames of this many bits (interframe space included) a bus at this bit rate
// carries in one second. 0 when either is 0.
std::uint32_t maxFramesPerSecond(std::uint32_t bitRate, unsigned frameBits);

} // namespace talvex::protocol
