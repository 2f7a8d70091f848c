// SPDX-License-Identifier: MIT
// A gateway's CAN bit rate: the rule that reads it from a status, and its name as people write it.
#pragma once

#include "gateway/gateway_status.h"
#include "protocol/bit_timing.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace talvex::gateway {

// The bit rates of the baud-rate list, in its order ("User Defined" is not among them).
std::span<const std::int64_t> canBitRates();
// The bit rate of a baud-rate list position; nothing for "User Defined" or out of the list.
std::optional<std::int64_t> canBaudBitRate(int baudRateIndex);
// "500K" style name of a bit rate.
QString bitRateName(std::int64_t bitRate);

// A bus's bit rate as a status tells it, or why it does not.
struct BusBitRate {
    std::optional<std::int64_t> bitRate;
    QString why; // when there is no bit rate: a phrase ("its baud rate is User Defined ...")
};
// The one rule: the baud rate's list position, unless it is "User Defined"; then the BTR0/BTR1
// pair read with it, decoded for a controller clocked at clockHz, when it is a valid timing.
BusBitRate statusBitRate(const GatewayStatus &status,
                         std::int64_t clockHz = protocol::kDefaultCanClockHz);

} // namespace talvex::gateway
