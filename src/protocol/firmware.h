// SPDX-License-Identifier: MIT
// The numeric firmware version code computed from the version reply ("v1.1.0[...]").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace talvex::protocol {

// The positional version code: "v1.0.5[x]" -> 10005, "v2.13.4[x]" -> 30304, "v1.1.1" -> 10100.
// std::nullopt when a partial sum no longer fits in a signed 32-bit integer.
std::optional<std::int32_t> ComputeFirmwareVersionCode(std::string_view text);

// Whether text is a whole version reply: "v", three dot-separated numbers, then nothing or "["
// and further text closed by "]" ("v1.1.1", "v1.1.1[x]"; not "v1.1." or "v1.1.1[x").
bool isFirmwareVersion(std::string_view text);
// Whether text is the start of a version reply that is not whole yet ("v1.1.", "v1.1.1[x").
bool isFirmwareVersionStart(std::string_view text);

// Thresholds the program gates queries and controls on.
inline constexpr std::int32_t kWebLoginAbove = 10004;
inline constexpr std::int32_t kPairControlsAbove = 10005;
inline constexpr std::int32_t kPairQueriesAbove = 10100;

} // namespace talvex::protocol
