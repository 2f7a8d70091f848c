// SPDX-License-Identifier: MIT
// Reading a gateway's CAN bit rate for a command, and the options that give it.
#include "ctl/bit_rate.h"

#include "ctl/fleet_run.h"
#include "gateway/can_bit_rate.h"
#include "gateway/operations.h"
#include "protocol/bit_timing.h"

namespace talvex::ctl {

void readBitRate(const CommandLine &commandLine, const QString &host, std::int64_t clockHz,
                 std::function<void(std::optional<std::int64_t> bitRate, const QString &why)> done)
{
    const CommonOptions &common = commandLine.common();
    // Runs finish exactly once: when the open fails or the status read ends.
    auto *session = new gateway::Session(link::Ports{common.dataPort, common.configPort});
    auto finish = [session, done = std::move(done)](std::optional<std::int64_t> bitRate,
                                                    const QString &why) {
        session->close();
        session->deleteLater();
        done(bitRate, why);
    };
    openSession(
        *session, commandLine, host,
        [session, finish, clockHz] {
            session->operations().readStatus(
                [session, finish, clockHz](const gateway::Result &result) {
                    if (!result.accepted() || !session->operations().status().can)
                        return finish(std::nullopt, QStringLiteral("the status read failed: ") +
                                                        gateway::outcomeText(result.outcome));
                    const gateway::BusBitRate read =
                        gateway::statusBitRate(session->operations().status(), clockHz);
                    finish(read.bitRate, read.why);
                });
        },
        [finish](const QString &reason) { finish(std::nullopt, reason); });
}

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
    readBitRate(commandLine_, host, clockHz_, std::move(done));
}

} // namespace talvex::ctl
