// SPDX-License-Identifier: MIT
// What the CAN log formats (candump, ASC) hold per line, shared by their readers and writers.
#pragma once

#include "protocol/can_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::protocol {

// Rx: the frame came from the bus (here: from the gateway); Tx: the logging program sent it.
enum class Direction { Rx, Tx };

struct LogRecord {
    // Microseconds. candump: since the Unix epoch; ASC: since the measurement start.
    std::int64_t timeUs = 0;
    CanFrame frame;
    // A line that does not say reads as Rx, as python-can and can-utils read it.
    Direction direction = Direction::Rx;
    // candump: the interface name ("talvex0"); ASC: the channel number ("1").
    std::string channel;

    friend bool operator==(const LogRecord &, const LogRecord &) = default;
};

enum class LogEntryKind {
    Frame,      // a classic CAN frame: the whole record is filled
    FdFrame,    // a CAN FD frame: timeUs, direction and channel only (the gateway cannot send it)
    ErrorFrame, // an error frame: timeUs and channel only
    Meta,       // a header line, comment, event marker or blank line: the format's own furniture
    Other,      // a line this reader does not understand; a replay skips and counts it
};

struct LogEntry {
    LogEntryKind kind = LogEntryKind::Other;
    LogRecord record;

    friend bool operator==(const LogEntry &, const LogEntry &) = default;
};

// Seconds with a decimal fraction, as both formats write time: "1700000000.123456" -> microseconds.
// 1 to 12 digits before the point and 1 to 9 after it (cut to microseconds); std::nullopt for
// anything else.
std::optional<std::int64_t> parseLogSeconds(std::string_view text);

// Appends microseconds as seconds with six decimals; the whole seconds are right-aligned in at
// least width characters. A negative time is written as 0.
void appendLogSeconds(std::string &out, std::int64_t timeUs, std::size_t width = 1);

// The words of a line, split at spaces and tabs.
std::vector<std::string_view> logWords(std::string_view line);

} // namespace talvex::protocol
