// SPDX-License-Identifier: MIT
// The bit rate that a CAN controller's BTR0/BTR1 pair sets at a given clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvex::protocol {

// The clock that the usual CAN controllers of such gateways run at.
inline constexpr std::int64_t kDefaultCanClockHz = 16'000'000;

// The fields of a BTR pair, as time quanta. BTR0: bits 7-6 SJW - 1, bits 5-0 the prescaler - 1.
// BTR1: bit 7 triple sampling, bits 6-4 TSEG2 - 1, bits 3-0 TSEG1 - 1.
struct BitTiming {
    int prescaler = 1;     // 1 to 64
    int syncJumpWidth = 1; // 1 to 4
    int timeSegment1 = 1;  // 1 to 16, the propagation and first phase segments
    int timeSegment2 = 1;  // 1 to 8
    bool tripleSampling = false;
    // The sync segment and both time segments.
    int quantaPerBit() const { return 1 + timeSegment1 + timeSegment2; }
};

BitTiming decodeBitTiming(std::uint8_t btr0, std::uint8_t btr1);

// Why a timing cannot run a CAN bus; nothing when it can. A bit is 8 to 25 quanta, the second
// phase segment is at least the 2 quanta a controller needs to process the sample, and the
// resynchronisation jump is no longer than either segment.
std::optional<std::string_view> bitTimingError(const BitTiming &timing);

// The bit rate in bit/s (rounded to the nearest) that the pair sets with a controller clocked at
// clockHz: a quantum lasts 2 * prescaler clock periods. Nothing when the timing is not valid or
// the texts are not two hexadecimal digits each.
std::optional<std::int64_t> bitTimingBitRate(std::uint8_t btr0, std::uint8_t btr1,
                                             std::int64_t clockHz = kDefaultCanClockHz);
std::optional<std::int64_t> bitTimingBitRate(std::string_view btr0, std::string_view btr1,
                                             std::int64_t clockHz = kDefaultCanClockHz);

} // namespace talvex::protocol
