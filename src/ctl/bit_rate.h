// SPDX-License-Identifier: MIT
// The CAN bit rate of a gateway's bus, as its status read tells it, for the commands that show
// bus load.
#pragma once

#include "ctl/command_line.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace talvex::ctl {

// Reads the CAN parameters of the gateway at host (a whole status read, on its own connection,
// closed before done runs). done gets the bit rate, or nothing and why: the gateway could not be
// read, or its baud rate is "User Defined".
void readBitRate(const CommandLine &commandLine, const QString &host,
                 std::function<void(std::optional<std::int64_t> bitRate, const QString &why)> done);

} // namespace talvex::ctl
