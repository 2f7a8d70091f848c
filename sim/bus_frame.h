// One frame on the simulated CAN bus and its two text dialects: the gateway's and slcan's.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

namespace talvex::sim {

struct BusFrame {
    std::uint32_t id = 0;
    bool extended = false;
    bool remote = false;
    std::uint8_t dlc = 0; // 0-8, or 9 on a remote frame
    std::array<std::uint8_t, 8> data{};
};

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
// Timestamps count milliseconds and wrap here (4 hex digits, 0000-EA5F).
inline constexpr int kTimestampWrapMs = 60000;

// Both parsers take one line without its carriage return and accept hex digits of either case.
// Gateway dialect: "t"/"T" standard data/remote, "e"/"E" extended data/remote.
bool parseGatewayFrame(const char *line, qsizetype length, BusFrame &frame);
// slcan dialect: "t"/"T" standard/extended data, "r"/"R" standard/extended remote.
bool parseSlcanFrame(const char *line, qsizetype length, BusFrame &frame);

// Append the frame text, then the timestamp (when timestampMs >= 0) and a carriage return.
void appendGatewayFrame(QByteArray &out, const BusFrame &frame, int timestampMs = -1);
void appendSlcanFrame(QByteArray &out, const BusFrame &frame, int timestampMs = -1);

} // namespace talvex::sim
