// One classic CAN frame, as every frame text and log format of the program carries it.
#pragma once

#include <array>
#include <cstdint>

namespace talvex::protocol {

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;

struct CanFrame {
    std::uint32_t id = 0;
    bool extended = false; // 29-bit identifier
    bool remote = false;   // remote (RTR) frame: no data bytes
    // 0-8 on a data frame; a remote frame's DLC field may hold up to 15 (the gateway sends 0-9).
    std::uint8_t dlc = 0;
    // The first dlc bytes of a data frame; every other byte stays 0, so frames compare by value.
    std::array<std::uint8_t, 8> data{};

    friend bool operator==(const CanFrame &, const CanFrame &) = default;
};

} // namespace talvex::protocol
