// SPDX-License-Identifier: MIT
// The gateway's data channel as the subcommands open it: one place for the wait and its failure.
#pragma once

#include "ctl/command_line.h"
#include "gateway/frame_channel.h"

#include <functional>

namespace talvex::ctl {

// Starts connecting channel to host's data port within the command's timeout. Once it is open,
// opened() runs; when it cannot be opened, or is lost later, the reason is printed and the event
// loop ends with kExitFailure, unless lost is given, which then runs instead (after opened).
void openDataChannel(gateway::FrameChannel &channel, const CommandLine &commandLine,
                     const QString &host, std::function<void()> opened,
                     std::function<void(const QString &reason)> lost = {});

} // namespace talvex::ctl
