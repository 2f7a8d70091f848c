// SPDX-License-Identifier: MIT
// Fuzzes the CAN frame dialects: every line that parses prints back as itself (hex in upper case)
// and survives a trip through the other dialect; every frame printed parses back to itself.
#include "fuzz_check.h"
#include "protocol/can_frame_dialects.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace talvex::protocol;

namespace {

// The input as a printer would write it: the letter kept, the hex digits in upper case.
bool sameText(std::string_view input, std::string_view printed)
{
    if (input.size() != printed.size() || input.empty() || input[0] != printed[0])
        return false;
    for (std::size_t i = 1; i < input.size(); ++i) {
        if (char(std::toupper(static_cast<unsigned char>(input[i]))) != printed[i])
            return false;
    }
    return true;
}

void checkLine(FrameDialect dialect, std::string_view line)
{
    const FrameDialect other =
        dialect == FrameDialect::Gateway ? FrameDialect::Slcan : FrameDialect::Gateway;
    const auto stamped = parseStampedFrame(dialect, line);
    const auto plain = parseFrame(dialect, line);
    if (plain) {
        FUZZ_CHECK(isValidFrame(*plain));
        FUZZ_CHECK(stamped && stamped->frame == *plain && !stamped->timestampMs);
        FUZZ_CHECK(sameText(line, formatFrame(dialect, *plain)));
    }
    const auto translated =
        dialect == FrameDialect::Gateway ? gatewayToSlcan(line) : slcanToGateway(line);
    FUZZ_CHECK(translated.has_value() == stamped.has_value());
    if (!stamped)
        return;
    FUZZ_CHECK(isValidFrame(stamped->frame));
    FUZZ_CHECK(sameText(line, formatFrame(dialect, stamped->frame, stamped->timestampMs)));
    FUZZ_CHECK(translated->size() == line.size());
    const auto back = parseStampedFrame(other, *translated);
    FUZZ_CHECK(back && *back == *stamped);
    const auto returned = dialect == FrameDialect::Gateway ? slcanToGateway(*translated)
                                                           : gatewayToSlcan(*translated);
    FUZZ_CHECK(returned && sameText(line, *returned));
}

// A frame from raw bytes, in range or not: what it prints as must always be a frame text.
void checkFrame(const std::uint8_t *data, std::size_t size)
{
    if (size < 6)
        return;
    CanFrame frame;
    frame.id = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
               std::uint32_t(data[3]) << 24;
    frame.extended = (data[4] & 1) != 0;
    frame.remote = (data[4] & 2) != 0;
    const bool stamp = (data[4] & 4) != 0;
    frame.dlc = data[5];
    for (std::size_t i = 0; i < frame.data.size() && 6 + i < size; ++i)
        frame.data[i] = data[6 + i];
    const std::optional<std::uint16_t> timestamp =
        stamp ? std::optional<std::uint16_t>(std::uint16_t(frame.id)) : std::nullopt;
    for (const FrameDialect dialect : {FrameDialect::Gateway, FrameDialect::Slcan}) {
        const std::string text = formatFrame(dialect, frame, timestamp);
        FUZZ_CHECK(text.size() <= kMaxFrameTextLength);
        const auto parsed = parseStampedFrame(dialect, text);
        FUZZ_CHECK(parsed && parsed->timestampMs == timestamp);
        FUZZ_CHECK(parseFrame(dialect, text).has_value() == !stamp);
        if (isValidFrame(frame))
            FUZZ_CHECK(parsed->frame == frame);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    checkLine(FrameDialect::Gateway, line);
    checkLine(FrameDialect::Slcan, line);
    checkFrame(data, size);
    return 0;
}
