// SPDX-License-Identifier: MIT
// Parsing and printing of CAN frame text lines in the gateway's and slcan's dialects.
#include "protocol/can_frame_dialects.h"

#include "protocol/text.h"

#include <algorithm>

namespace talvex::protocol {

namespace {

// Printers write upper-case hex, as the header promises.
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr std::size_t kTimestampDigits = 4;

struct Kind {
    bool extended;
    bool remote;
};

// The same letter means different kinds in the two dialects. For example, 'T' is a standard remote
// frame in the gateway dialect but an extended data frame in slcan, so the dialect must be known.
std::optional<Kind> kindOf(FrameDialect dialect, char letter)
{
    if (dialect == FrameDialect::Gateway) {
        switch (letter) {
        case 't':
            return Kind{false, false};
        case 'T':
            return Kind{false, true};
        case 'e':
            return Kind{true, false};
        case 'E':
            return Kind{true, true};
        default:
            return std::nullopt;
        }
    }
    switch (letter) {
    case 't':
        return Kind{false, false};
    case 'r':
        return Kind{false, true};
    case 'T':
        return Kind{true, false};
    case 'R':
        return Kind{true, true};
    default:
        return std::nullopt;
    }
}

char letterOf(FrameDialect dialect, const CanFrame &frame)
{
    if (dialect == FrameDialect::Gateway)
        return frame.extended ? (frame.remote ? 'E' : 'e') : (frame.remote ? 'T' : 't');
    return frame.extended ? (frame.remote ? 'R' : 'T') : (frame.remote ? 'r' : 't');
}

// The digits must all be there: the callers check the length first.
std::optional<std::uint32_t> parseHex(std::string_view digits)
{
    // At most 8 digits reach this function, so the value fits 32 bits. A 3-digit standard id can
    // still reach 0xFFF, which parse then checks.
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int v = hexDigitValue(c);
        if (v < 0)
            return std::nullopt;
        value = (value << 4) | std::uint32_t(v);
    }
    return value;
}

// Fills from the right and pads with zeros. Digits above the requested count are dropped, so
// writeHex(p, 0x1A, 2) writes "1A".
char *writeHex(char *out, std::uint32_t value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = kHexUpper[value & 0xF];
        value >>= 4;
    }
    return out + digits;
}

std::optional<StampedFrame> parse(FrameDialect dialect, std::string_view line, bool stampAllowed)
{
    if (line.empty())
        return std::nullopt;
    const auto kind = kindOf(dialect, line[0]);
    if (!kind)
        return std::nullopt;
    const std::size_t idDigits = kind->extended ? 8 : 3;
    const std::size_t dlcAt = 1 + idDigits;
    // Without this check, line[dlcAt] would read past the end when the line has no DLC character.
    if (line.size() <= dlcAt)
        return std::nullopt;
    const char dlcChar = line[dlcAt];
    // A DLC of 9 is accepted only on remote frames.
    if (dlcChar < '0' || dlcChar > (kind->remote ? '9' : '8'))
        return std::nullopt;
    const auto dlc = std::size_t(dlcChar - '0');
    // For example, a standard data frame with DLC 2 is 1 + 3 + 1 + 4 = 9 characters long.
    const std::size_t frameLength = dlcAt + 1 + (kind->remote ? 0 : 2 * dlc);
    // A timestamp counts only when exactly four characters follow the frame and the caller allows
    // one.
    const bool stamped = stampAllowed && line.size() == frameLength + kTimestampDigits;
    if (line.size() != frameLength && !stamped)
        return std::nullopt;

    StampedFrame result;
    CanFrame &frame = result.frame;
    const auto id = parseHex(line.substr(1, idDigits));
    // Three hex digits can reach 0xFFF, which is above the standard range of 0x7FF.
    if (!id || *id > (kind->extended ? kMaxExtendedId : kMaxStandardId))
        return std::nullopt;
    frame.id = *id;
    frame.extended = kind->extended;
    frame.remote = kind->remote;
    frame.dlc = std::uint8_t(dlc);
    if (!frame.remote) {
        for (std::size_t i = 0; i < dlc; ++i) {
            const auto byte = parseHex(line.substr(dlcAt + 1 + 2 * i, 2));
            if (!byte)
                return std::nullopt;
            frame.data[i] = std::uint8_t(*byte);
        }
    }
    if (stamped) {
        const auto stamp = parseHex(line.substr(frameLength, kTimestampDigits));
        if (!stamp)
            return std::nullopt;
        // Four hex digits fit 16 bits. The value is kept as written, not reduced to the wrap.
        result.timestampMs = std::uint16_t(*stamp);
    }
    return result;
}

std::optional<std::string> translate(FrameDialect from, FrameDialect to, std::string_view line)
{
    const auto parsed = parseStampedFrame(from, line);
    if (!parsed)
        return std::nullopt;
    // Parsing and then printing, rather than swapping letters, also turns lower-case hex into
    // upper case.
    return formatFrame(to, parsed->frame, parsed->timestampMs);
}

} // namespace

std::optional<CanFrame> parseFrame(FrameDialect dialect, std::string_view line)
{
    const auto parsed = parse(dialect, line, false);
    if (!parsed)
        return std::nullopt;
    return parsed->frame;
}

std::optional<StampedFrame> parseStampedFrame(FrameDialect dialect, std::string_view line)
{
    return parse(dialect, line, true);
}

std::size_t writeFrame(FrameDialect dialect, const CanFrame &frame,
                       std::optional<std::uint16_t> timestampMs, char *out)
{
    char *p = out;
    *p++ = letterOf(dialect, frame);
    // Masking drops identifier bits above the field's width, so the digit count stays fixed.
    p = frame.extended ? writeHex(p, frame.id & kMaxExtendedId, 8)
                       : writeHex(p, frame.id & kMaxStandardId, 3);
    // Clamping keeps the DLC to one digit and the data bytes within the buffer.
    const int dlc = std::min<int>(frame.dlc, frame.remote ? 9 : 8);
    *p++ = char('0' + dlc);
    if (!frame.remote) {
        for (int i = 0; i < dlc; ++i)
            p = writeHex(p, frame.data[std::size_t(i)], 2);
    }
    if (timestampMs)
        p = writeHex(p, *timestampMs, int(kTimestampDigits));
    return std::size_t(p - out);
}

std::string formatFrame(FrameDialect dialect, const CanFrame &frame,
                        std::optional<std::uint16_t> timestampMs)
{
    char buffer[kMaxFrameTextLength];
    return std::string(buffer, writeFrame(dialect, frame, timestampMs, buffer));
}

std::optional<std::string> gatewayToSlcan(std::string_view line)
{
    return translate(FrameDialect::Gateway, FrameDialect::Slcan, line);
}

std::optional<std::string> slcanToGateway(std::string_view line)
{
    return translate(FrameDialect::Slcan, FrameDialect::Gateway, line);
}

} // namespace talvex::protocol
