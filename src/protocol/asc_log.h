// SPDX-License-Identifier: MIT
// Vector's ASC log format (.asc), as python-can and can-utils (log2asc, asc2log) write and read
// it and as automotive analysis tools open it.
#pragma once

#include "protocol/can_log.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::protocol {

// A calendar date and time of day as an ASC header gives it (local time, no time zone).
struct AscDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
    int hour = 0;  // 0-23
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    friend bool operator==(const AscDate &, const AscDate &) = default;
};

// "Tue Nov 14 10:13:20.123 pm 2023": English names and a 12-hour clock, the form python-can
// writes and the only one can-utils' asc2log reads without a German locale.
std::string ascDateText(const AscDate &date);

// Reads that form and can-utils' 24-hour one ("Tue Nov 14 22:13:20 2023"): the weekday may be
// missing and is not checked, the milliseconds are optional, am/pm of either case, and the German
// month names Vector's tools may write (Mai, Okt, Dez) are understood. std::nullopt otherwise.
std::optional<AscDate> parseAscDate(std::string_view text);

// Conversions in the system's time zone (the only part of the log formats that depends on it).
AscDate localAscDate(std::int64_t epochUs);
std::optional<std::int64_t> epochUsFromLocal(const AscDate &date);

// Writes one log: header() once, frame lines, footer() once. Frame times are written relative to
// the measurement start, which is the start time cut to whole milliseconds, because the header
// shows it to the millisecond: python-can and asc2log add the two to get each frame's time back.
class AscWriter {
public:
    // startUs: the measurement start in microseconds since the epoch; it is shown in local time.
    explicit AscWriter(std::int64_t startUs, int channel = 1);

    std::int64_t startUs() const { return startUs_; }

    // "date ...", "base hex  timestamps absolute", "internal events logged", "Begin Triggerblock
    // ..." and the "Start of measurement" event, each ended by a line feed.
    std::string header() const;
    // "   0.100000 1  123             Rx   d 2 11 22" and a line feed; extended identifiers end
    // in "x", remote frames read "r <dlc>". record.timeUs is microseconds since the epoch; a
    // frame from before the start is written at 0.
    void appendFrame(std::string &out, const LogRecord &record) const;
    static std::string_view footer() { return "End TriggerBlock\n"; }

private:
    std::int64_t startUs_;
    int channel_;
    AscDate date_;
};

// Reads a log line by line. Frames come back with record.timeUs counted from the measurement
// start ("timestamps relative" files are summed up), the direction from Rx/Tx and the channel
// number as text. Classic frames logged in the CANFD form count as frames; real CAN FD frames
// (CANFD lines with the FD flag) as FdFrame; ErrorFrame lines as ErrorFrame; the header lines,
// comments, trigger block marks and "Start of measurement" as Meta; anything else (status and
// statistics events, CANXL, TxRq, malformed lines) as Other. A trailing CR is ignored.
class AscReader {
public:
    LogEntry readLine(std::string_view line);

    // The dates of the "date" line and of the last "Begin Triggerblock" line, when they could be
    // read. python-can counts frame times from the trigger block's, asc2log from the "date" line's.
    const std::optional<AscDate> &date() const { return date_; }
    const std::optional<AscDate> &triggerDate() const { return triggerDate_; }

private:
    LogEntry readClassic(const std::vector<std::string_view> &words, LogEntry entry) const;
    LogEntry readFd(const std::vector<std::string_view> &words, LogEntry entry) const;
    std::optional<std::uint32_t> number(std::string_view text) const;
    bool readId(std::string_view text, CanFrame &frame) const;

    bool decimal_ = false;        // "base dec": identifiers and data in decimal
    bool relativeTimes_ = false;  // "timestamps relative": each time counts from the line before
    std::int64_t lastTimeUs_ = 0; // the time of the last timed line
    std::optional<AscDate> date_;
    std::optional<AscDate> triggerDate_;
};

} // namespace talvex::protocol
