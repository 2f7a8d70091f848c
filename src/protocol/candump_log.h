// SPDX-License-Identifier: MIT
// candump's log format, the one can-utils (candump -L, canplayer, log2asc) and python-can read
// and write: "(1700000000.123456) talvex0 123#1122 R".
#pragma once

#include "protocol/can_log.h"

#include <string>
#include <string_view>

namespace talvex::protocol {

// The interface name written when a record has none (or one a log line cannot hold).
inline constexpr std::string_view kDefaultCandumpInterface = "talvex0";

// Appends one line with its line feed: the time with six decimals, the interface, the frame
// ("123#1122", "1ABCDEF0#", "7FF#R", "00000005#R3": three identifier digits for a standard frame,
// eight for an extended one, a remote frame's DLC after the R unless it is 0) and, with
// withDirection, " R" or " T" as python-can writes them (can-utils' readers skip or use it).
void appendCandumpLine(std::string &out, const LogRecord &record, bool withDirection = true);

// Reads one line (a trailing CR or LF is ignored). Frame for a classic frame of DLC 0-8 (remote:
// 0-15); FdFrame for "123##1..."; ErrorFrame for an identifier with the error flag (20000000);
// Meta for a blank line; Other for anything else, including a data frame with a DLC above 8
// ("..._9"). Identifiers and data of either case; bytes may be separated by dots.
LogEntry parseCandumpLine(std::string_view line);

// The frame word alone, as cansend takes it ("123#1122", "1ABCDEF0#R", "123#R3"): Frame with
// frame filled, FdFrame or ErrorFrame (frame left empty), or Other for anything else.
LogEntryKind parseCandumpFrame(std::string_view text, CanFrame &frame);

} // namespace talvex::protocol
