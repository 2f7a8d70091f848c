// SPDX-License-Identifier: MIT
// Decoding a BTR0/BTR1 pair into its segments and bit rate.
#include "protocol/bit_timing.h"

#include <charconv>

namespace talvex::protocol {

namespace {

// Exactly two hex digits of either case; "1", "0x1C" and "1C " are refused.
std::optional<std::uint8_t> hexByte(std::string_view text)
{
    unsigned value = 0;
    if (text.size() != 2)
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return std::uint8_t(value);
}

} // namespace

BitTiming decodeBitTiming(std::uint8_t btr0, std::uint8_t btr1)
{
    BitTiming timing;
    // BTR0 0x00 and BTR1 0x1C give SJW 1, prescaler 1, TSEG2 2 and TSEG1 13, which is 16 quanta
    // per bit.
    timing.syncJumpWidth = (btr0 >> 6) + 1;
    timing.prescaler = (btr0 & 0x3F) + 1;
    timing.tripleSampling = (btr1 & 0x80) != 0;
    timing.timeSegment2 = ((btr1 >> 4) & 0x07) + 1;
    timing.timeSegment1 = (btr1 & 0x0F) + 1;
    return timing;
}

std::optional<std::string_view> bitTimingError(const BitTiming &timing)
{
    // The checks run in order, and only the first that fails is reported.
    const int quanta = timing.quantaPerBit();
    if (quanta < 8 || quanta > 25)
        return "a bit must be 8 to 25 time quanta";
    if (timing.timeSegment2 < 2)
        return "TSEG2 must be at least 2 time quanta";
    if (timing.syncJumpWidth > timing.timeSegment2 || timing.syncJumpWidth > timing.timeSegment1)
        return "the synchronisation jump width must not exceed TSEG1 or TSEG2";
    return std::nullopt;
}

std::optional<std::int64_t> bitTimingBitRate(std::uint8_t btr0, std::uint8_t btr1,
                                             std::int64_t clockHz)
{
    const BitTiming timing = decodeBitTiming(btr0, btr1);
    if (clockHz <= 0 || bitTimingError(timing))
        return std::nullopt;
    // clock / (2 * prescaler * quanta), rounded to the nearest whole bit/s.
    const std::int64_t divisor = 2 * std::int64_t(timing.prescaler) * timing.quantaPerBit();
    return (clockHz + divisor / 2) / divisor;
}

std::optional<std::int64_t> bitTimingBitRate(std::string_view btr0, std::string_view btr1,
                                             std::int64_t clockHz)
{
    // Both texts must parse before the shared validation runs.
    const auto b0 = hexByte(btr0);
    const auto b1 = hexByte(btr1);
    if (!b0 || !b1)
        return std::nullopt;
    return bitTimingBitRate(*b0, *b1, clockHz);
}

} // namespace talvex::protocol
