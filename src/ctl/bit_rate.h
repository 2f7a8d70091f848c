// SPDX-License-Identifier: MIT
// The CAN bit rate of a gateway's bus for the commands that show bus load: --bitrate, else what
// its status read tells (a "User Defined" BTR0/BTR1 pair decoded at --can-clock).
#pragma once

#include "ctl/command_line.h"

#include <QCommandLineOption>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace talvex::ctl {

// --bitrate and --can-clock, declared, read and applied the same way by every command that
// takes them.
class BitRateOptions {
public:
    // subject names whose bus it is in the help ("DEST's", "The bus's").
    explicit BitRateOptions(CommandLine &commandLine, const QString &subject);
    // After parse(); false after printing a usage error.
    bool read();
    bool given() const { return given_.has_value(); }
    // --bitrate when given (done runs at once), else the status read of host on a connection of
    // its own (gateway::BitRateRead), closed before done runs: the bit rate, or nothing and why.
    void resolve(const QString &host,
                 std::function<void(std::optional<std::int64_t> bitRate, const QString &why)> done);

private:
    CommandLine &commandLine_;
    QCommandLineOption bitRate_;
    QCommandLineOption clock_;
    std::optional<std::int64_t> given_;
    std::int64_t clockHz_;
};

} // namespace talvex::ctl
