// SPDX-License-Identifier: MIT
// The CAN parameter and bit-timing payloads, and the lists their digits index.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvex::protocol {

inline constexpr std::array<std::string_view, 2> kCanSpecifications{"2.0A", "2.0B"};
inline constexpr std::array<std::string_view, 10> kCanBaudRates{
    "10K", "20K", "50K", "100K", "125K", "250K", "500K", "800K", "1000K", "User Defined"};
inline constexpr int kUserDefinedBaud = 9;
// The bit rates in bit/s of the positions before "User Defined".
inline constexpr std::array<std::int64_t, kUserDefinedBaud> kCanBitRates{
    10000, 20000, 50000, 100000, 125000, 250000, 500000, 800000, 1000000};
inline constexpr std::array<std::string_view, 2> kNoYes{"No", "Yes"};

// The panel's values as the encoder reads them: list positions and the hex field texts.
struct CanParameters {
    int canStandard = 0;
    int baudRate = 0;
    std::array<std::string, 4> acceptanceCode;
    std::array<std::string, 4> acceptanceMask;
    int errorResponse = 0;
    int timestampResponse = 0;
};

// The 20-character payload: indexes as decimal numbers, hex texts trimmed of spaces.
std::string canParameterPayload(const CanParameters &p);
// "99$P114" + payload.
std::string canParameterCommand(const CanParameters &p);
// "99$P1B04" + trimmed BTR0 + trimmed BTR1.
std::string bitTimingCommand(std::string_view btr0, std::string_view btr1);

// The default set, with its carriage return, written to both channels by the Defaults action.
inline constexpr std::string_view kCanDefaultsCommand = "99$P1141800000000FFFFFFFF00\r";
// The panel as the default set shows it once acknowledged.
CanParameters canDefaultParameters();

} // namespace talvex::protocol
