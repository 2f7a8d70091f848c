// SPDX-License-Identifier: MIT
// One classic CAN frame as a value: identifier, frame kind, DLC and data bytes.
#pragma once

#include <array>
#include <cstdint>

namespace talvex::protocol {

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

struct CanFrame {
    std::uint32_t id = 0;
    bool extended = false; // 29-bit identifier; otherwise 11-bit
    bool remote = false;   // remote (RTR) frame: carries no data
    std::uint8_t dlc = 0;  // 0-8; a remote frame may also carry 9
    // The first dlc bytes of a data frame; the rest (and all of a remote frame's) stay zero, so
    // that two equal frames compare equal.
    std::array<std::uint8_t, 8> data{};

    friend bool operator==(const CanFrame &, const CanFrame &) = default;
};

// Identifier within its width, DLC within its kind's range, unused data bytes zero.
constexpr bool isValidFrame(const CanFrame &frame)
{
    if (frame.id > (frame.extended ? kMaxExtendedId : kMaxStandardId))
        return false;
    if (frame.dlc > (frame.remote ? 9 : 8))
        return false;
    const unsigned used = frame.remote ? 0u : frame.dlc;
    for (unsigned i = used; i < frame.data.size(); ++i) {
        if (frame.data[i] != 0)
            return false;
    }
    return true;
}

} // namespace talvex::protocol
