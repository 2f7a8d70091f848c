// SPDX-License-Identifier: MIT
// A gateway's CAN bit rate from its status, and bit rate names.
#include "gateway/can_bit_rate.h"

#include "protocol/can_parameters.h"

namespace talvex::gateway {

std::span<const std::int64_t> canBitRates()
{
    return protocol::kCanBitRates;
}

std::optional<std::int64_t> canBaudBitRate(int baudRateIndex)
{
    // The index is a position in kCanBitRates. A negative index, or one at or past the list's end,
    // gives nothing.
    if (baudRateIndex < 0 || baudRateIndex >= int(protocol::kCanBitRates.size()))
        return std::nullopt;
    return protocol::kCanBitRates[std::size_t(baudRateIndex)];
}

QString bitRateName(std::int64_t bitRate)
{
    // For example, 500000 gives "500K", 125000 gives "125K" and 83333 gives "83333 bit/s".
    if (bitRate % 1000 == 0)
        return QStringLiteral("%1K").arg(bitRate / 1000);
    return QStringLiteral("%1 bit/s").arg(bitRate);
}

BusBitRate statusBitRate(const GatewayStatus &status, std::int64_t clockHz)
{
    // A negative baudRate marks a baud rate that was not read.
    if (!status.can || status.can->baudRate < 0)
        return {std::nullopt, QStringLiteral("its baud rate was not read")};
    // Any index other than User Defined goes to canBaudBitRate. An index past the list still gives
    // no bit rate, and in that case why stays empty.
    if (status.can->baudRate != protocol::kUserDefinedBaud)
        return {canBaudBitRate(status.can->baudRate), QString()};
    if (!status.bitTiming)
        return {std::nullopt, QStringLiteral("its baud rate is User Defined and its BTR0/BTR1 "
                                             "were not read")};
    // Trimming keeps surrounding blanks from making a valid pair fail to decode; the trimmed
    // values are also the ones the message shows.
    const QString btr0 = (*status.bitTiming)[0].trimmed();
    const QString btr1 = (*status.bitTiming)[1].trimmed();
    if (const auto bitRate =
            protocol::bitTimingBitRate(btr0.toStdString(), btr1.toStdString(), clockHz))
        return {bitRate, QString()};
    // The clock is shown in MHz: for example, 16000000 Hz is written as 16.
    return {std::nullopt,
            QStringLiteral("its baud rate is User Defined and BTR0/BTR1 %1 %2 are not a valid "
                           "timing for a %3 MHz CAN clock")
                .arg(btr0, btr1)
                .arg(double(clockHz) / 1e6)};
}

} // namespace talvex::gateway
