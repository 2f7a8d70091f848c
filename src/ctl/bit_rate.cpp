// SPDX-License-Identifier: MIT
// The options that give a command a bus's CAN bit rate, and the read that does when they do not.
#include "ctl/bit_rate.h"

#include "gateway/bit_rate_read.h"
#include "protocol/bit_timing.h"

namespace talvex::ctl {

BitRateOptions::BitRateOptions(CommandLine &commandLine, const QString &subject)
    : commandLine_(commandLine),
      bitRate_(QStringLiteral("bitrate"),
               QStringLiteral("%1 CAN bit rate in bit/s; without it, the status read tells it "
                              "(a User Defined BTR0/BTR1 pair is decoded for a 16 MHz CAN "
                              "clock, or --can-clock).")
                   .arg(subject),
               QStringLiteral("BPS")),
      clock_(QStringLiteral("can-clock"),
             QStringLiteral("The CAN controller's clock in Hz that a User Defined BTR0/BTR1 "
                            "pair is decoded with (default 16000000)."),
             QStringLiteral("HZ")),
      clockHz_(protocol::kDefaultCanClockHz)
{
    commandLine.addOption(bitRate_);
    commandLine.addOption(clock_);
}

bool BitRateOptions::read()
{
    qint64 bitRate = 0;
    qint64 clockHz = clockHz_;
    if (!commandLine_.readNumber(bitRate_, 1, 10'000'000, bitRate) ||
        !commandLine_.readNumber(clock_, 1'000'000, 1'000'000'000, clockHz))
        return false;
    if (commandLine_.isSet(bitRate_))
        given_ = bitRate;
    clockHz_ = clockHz;
    return true;
}

void BitRateOptions::resolve(
    const QString &host,
    std::function<void(std::optional<std::int64_t> bitRate, const QString &why)> done)
{
    if (given_)
        return done(given_, QString());
    const CommonOptions &common = commandLine_.common();
    gateway::BitRateRead::start(link::Ports{common.dataPort, common.configPort}, host,
                                common.timeoutMs, clockHz_, std::move(done));
}

} // namespace talvex::ctl
