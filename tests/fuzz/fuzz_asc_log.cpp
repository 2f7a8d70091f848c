// SPDX-License-Identifier: MIT
// Fuzzes the ASC reader: every line of the input goes through one reader (so header lines change
// how later lines read), every frame read is written and read back unchanged, and every date
// read is written and read back unchanged.
#include "fuzz_check.h"
#include "protocol/asc_log.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace talvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const AscWriter writer(0);
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    AscReader reader;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);

        if (const auto date = parseAscDate(line)) {
            const auto again = parseAscDate(ascDateText(*date));
            FUZZ_CHECK(again && *again == *date);
        }

        const LogEntry entry = reader.readLine(line);
        FUZZ_CHECK(entry.record.timeUs >= 0);
        if (entry.kind != LogEntryKind::Frame) {
            FUZZ_CHECK(entry.record.frame == CanFrame{});
            continue;
        }
        const CanFrame &frame = entry.record.frame;
        FUZZ_CHECK(frame.id <= (frame.extended ? kMaxExtendedId : kMaxStandardId));
        FUZZ_CHECK(frame.dlc <= (frame.remote ? 15 : 8));

        std::string written;
        writer.appendFrame(written, entry.record);
        AscReader fresh;
        const LogEntry back = fresh.readLine(written);
        FUZZ_CHECK(back.kind == LogEntryKind::Frame);
        FUZZ_CHECK(back.record.frame == frame);
        FUZZ_CHECK(back.record.direction == entry.record.direction);
        FUZZ_CHECK(back.record.timeUs == entry.record.timeUs);
    }
    return 0;
}
