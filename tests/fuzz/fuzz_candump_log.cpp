// SPDX-License-Identifier: MIT
// Fuzzes the candump log line reader: every line of the input is read, and every frame read is
// written and read back unchanged. The input's first bytes also make a record to write and read.
#include "fuzz_check.h"
#include "protocol/candump_log.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace talvex::protocol;

namespace {

// Writes the record as one candump line, which must end in '\n', then parses it back and requires
// the same frame and time. Without a direction the line is expected to read back as Rx, whatever
// the record held.
void roundTrip(const LogRecord &record, bool withDirection)
{
    std::string line;
    appendCandumpLine(line, record, withDirection);
    FUZZ_CHECK(!line.empty() && line.back() == '\n');
    const LogEntry entry = parseCandumpLine(line);
    FUZZ_CHECK(entry.kind == LogEntryKind::Frame);
    FUZZ_CHECK(entry.record.frame == record.frame);
    FUZZ_CHECK(entry.record.timeUs == record.timeUs);
    FUZZ_CHECK(entry.record.direction == (withDirection ? record.direction : Direction::Rx));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // With no '\n' left, the remainder is the last line and the loop ends; otherwise reading
        // resumes after the newline, so empty lines between two newlines are parsed too.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        const LogEntry entry = parseCandumpLine(line);
        if (entry.kind != LogEntryKind::Frame) {
            // Anything that is not a frame must leave the frame untouched, equal to a default one.
            FUZZ_CHECK(entry.record.frame == CanFrame{});
            continue;
        }
        const CanFrame &frame = entry.record.frame;
        FUZZ_CHECK(frame.id <= (frame.extended ? kMaxExtendedId : kMaxStandardId));
        // A remote frame may carry a dlc up to 15, a data frame at most 8.
        FUZZ_CHECK(frame.dlc <= (frame.remote ? 15 : 8));
        roundTrip(entry.record, true);
    }

    // Sixteen bytes cover the fields read below: time in 0..7, flags in 8, id in 9..12, dlc in 13,
    // data from 14.
    if (size >= 16) {
        LogRecord record;
        std::uint64_t time = 0;
        std::memcpy(&time, data, sizeof time);
        // Keeps the time below 10^18 so it fits a non-negative int64: an all-ones word,
        // 18446744073709551615, becomes 446744073709551615.
        record.timeUs = std::int64_t(time % 1000000000000000000ULL);
        CanFrame &frame = record.frame;
        frame.extended = (data[8] & 1) != 0;
        frame.remote = (data[8] & 2) != 0;
        record.direction = (data[8] & 4) != 0 ? Direction::Tx : Direction::Rx;
        frame.id = (std::uint32_t(data[9]) << 24 | std::uint32_t(data[10]) << 16 |
                    std::uint32_t(data[11]) << 8 | data[12]) %
                   ((frame.extended ? kMaxExtendedId : kMaxStandardId) + 1);
        // Brings the dlc into range: 20 becomes 20 % 9 = 2 for a data frame and 20 % 16 = 4 for a
        // remote one.
        frame.dlc = std::uint8_t(data[13] % (frame.remote ? 16 : 9));
        // Only data frames get data, and only from bytes the input has; bytes past its end keep
        // their default value.
        for (std::size_t i = 0; !frame.remote && i < frame.dlc && 14 + i < size; ++i)
            frame.data[i] = data[14 + i];
        // Flag bit 3 picks whether the line carries the direction.
        roundTrip(record, (data[8] & 8) != 0);
    }
    return 0;
}
