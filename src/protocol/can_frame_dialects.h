// SPDX-License-Identifier: MIT
// CAN frames as text lines in the gateway's dialect and in slcan's, parsed, printed and translated.
//
// Both dialects write a frame as: kind letter, identifier (3 hex digits standard, 8 extended), DLC
// (one decimal digit), then DLC data bytes as two hex digits each on a data frame, and an optional
// timestamp of 4 hex digits (milliseconds, wrapping at kTimestampWrapMs). They differ only in the
// letters:
//
//               standard data  standard remote  extended data  extended remote
//     gateway        t               T                e               E
//     slcan          t               r                T               R
//
// A line here never holds its terminating carriage return: the stream reader strips it, and the
// writer appends it. Parsers take hex digits of either case; printers write upper case.
#pragma once

#include "protocol/can_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talvex::protocol {

enum class FrameDialect { Gateway, Slcan };

// Timestamps count milliseconds from 0000 up to EA5F and then start again at 0000.
inline constexpr int kTimestampWrapMs = 60000;
// The longest frame text: an extended data frame of 8 bytes with a timestamp.
inline constexpr std::size_t kMaxFrameTextLength = 1 + 8 + 1 + 16 + 4;

struct StampedFrame {
    CanFrame frame;
    std::optional<std::uint16_t> timestampMs; // as written, not reduced to the wrap

    friend bool operator==(const StampedFrame &, const StampedFrame &) = default;
};

// Exactly one frame text, without a timestamp: what a client writes. Anything else (an unknown
// letter, an identifier above its range, a DLC above 8 on a data frame or above 9 on a remote
// one, a length that does not match the DLC, a character that is not a hex digit) gives nothing.
std::optional<CanFrame> parseFrame(FrameDialect dialect, std::string_view line);
// The same, followed by an optional timestamp: what a gateway or an slcan adapter sends.
std::optional<StampedFrame> parseStampedFrame(FrameDialect dialect, std::string_view line);

// Writes the frame text (and the timestamp when given) to out, which must hold
// kMaxFrameTextLength characters; returns how many it wrote. A frame that is not isValidFrame()
// is written cut to the fields' widths (identifier bits above its width dropped, DLC at most 8 on
// a data frame and 9 on a remote one), so the text is always well formed.
std::size_t writeFrame(FrameDialect dialect, const CanFrame &frame,
                       std::optional<std::uint16_t> timestampMs, char *out);
std::string formatFrame(FrameDialect dialect, const CanFrame &frame,
                        std::optional<std::uint16_t> timestampMs = std::nullopt);

// One line from one dialect to the other, the timestamp (if any) carried over; nothing when the
// line is not a frame text of its dialect. e.g. gatewayToSlcan("e01ABCDEF0") == "T01ABCDEF0".
std::optional<std::string> gatewayToSlcan(std::string_view line);
std::optional<std::string> slcanToGateway(std::string_view line);

// Shorthands for the two dialects.
inline std::optional<CanFrame> parseGatewayFrame(std::string_view line)
{
    return parseFrame(FrameDialect::Gateway, line);
}
inline std::optional<CanFrame> parseSlcanFrame(std::string_view line)
{
    return parseFrame(FrameDialect::Slcan, line);
}
inline std::string formatGatewayFrame(const CanFrame &frame,
                                      std::optional<std::uint16_t> timestampMs = std::nullopt)
{
    return formatFrame(FrameDialect::Gateway, frame, timestampMs);
}
inline std::string formatSlcanFrame(const CanFrame &frame,
                                    std::optional<std::uint16_t> timestampMs = std::nullopt)
{
    return formatFrame(FrameDialect::Slcan, frame, timestampMs);
}

} // namespace talvex::protocol
