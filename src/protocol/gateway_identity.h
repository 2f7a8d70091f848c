// SPDX-License-Identifier: MIT
// Telling a gateway from another service on its configuration port, with the fewest queries that
// give its firmware, mode, MAC address and CAN bit rate. Queries only: nothing is changed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::protocol {

struct GatewayIdentity {
    std::string firmware;  // "v1.1.1[x]"
    int mode = 0;          // 0 configuration, 1 operation
    std::string mac;       // "00-0E-C6-12-34-56"
    int baudRate = 0;      // position in kCanBaudRates
    std::string bitTiming; // with "User Defined": BTR0 and BTR1, "031C"; empty otherwise
};

// Sent one at a time, each awaiting its reply: firmware, mode, MAC, CAN parameters.
inline constexpr std::array<std::string_view, 4> kIdentityQueries{"99#PV", "99#B", "21", "99#P1"};
// Asked only when the CAN parameters say "User Defined".
inline constexpr std::string_view kIdentityBitTimingQuery = "99#P1B";

// Fills identity from the reply to kIdentityQueries[index]; false when the reply is not what a
// gateway answers to it.
bool takeIdentityReply(GatewayIdentity &identity, std::size_t index, std::string_view reply);
// The reply to kIdentityBitTimingQuery ("06" + 6 characters, BTR0 and BTR1 at positions 5-8).
bool takeBitTimingReply(GatewayIdentity &identity, std::string_view reply);

// A MAC address in the gateway's form, "00-0E-C6-12-34-56", from six hexadecimal pairs
// separated by "-" or ":" (one of them throughout) in either case; nothing for any other text.
std::optional<std::string> canonicalMac(std::string_view text);

// "Configuration Mode" or "Operation Mode".
std::string_view modeName(int mode);
// The mode as every JSON output (and talvex-ctl status's text) writes it: "configuration" or
// "operation".
std::string_view modeKey(int mode);
// "500K", or "User Defined (BTR 031C)".
std::string bitRateText(const GatewayIdentity &identity);

} // namespace talvex::protocol
