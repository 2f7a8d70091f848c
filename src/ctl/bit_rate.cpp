// SPDX-License-Identifier: MIT
// Reading a gateway's CAN bit rate for a command.
#include "ctl/bit_rate.h"

#include "ctl/fleet_run.h"
#include "gateway/link_test.h"
#include "gateway/operations.h"

namespace talvex::ctl {

void readBitRate(const CommandLine &commandLine, const QString &host,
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
        [session, finish] {
            session->operations().readStatus([session, finish](const gateway::Result &result) {
                const auto &can = session->operations().status().can;
                if (!result.accepted() || !can)
                    return finish(std::nullopt, QStringLiteral("the status read failed: ") +
                                                    gateway::outcomeText(result.outcome));
                if (const auto bitRate = gateway::canBaudBitRate(can->baudRate))
                    return finish(bitRate, QString());
                finish(std::nullopt, QStringLiteral("its baud rate is User Defined"));
            });
        },
        [finish](const QString &reason) { finish(std::nullopt, reason); });
}

} // namespace talvex::ctl
