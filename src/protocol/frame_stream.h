// SPDX-License-Identifier: MIT
// The CAN data channel read as a stream: the gateway's frame lines, its timestamps, and the
// other bytes that arrive there.
#pragma once

#include "protocol/can_frame.h"
#include "protocol/can_frame_dialects.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::protocol {

// One line without its terminator: "t12321122", "T7FF8", "e01ABCDEF0", "E1FFFFFFF3", each
// optionally followed by four hexadecimal digits of timestamp ("t12321122EA5F"). Hexadecimal
// digits of either case. std::nullopt for anything else. The gateway's dialect of the shared frame
// text parser, named for the readers of the data channel.
std::optional<StampedFrame> parseGatewayFrameLine(std::string_view line);

// The frame as the gateway takes it, without the carriage return ("t12321122"); std::nullopt when
// the gateway's text cannot express it (an identifier out of range, a data frame's DLC above 8, a
// remote frame's above 9) rather than a text cut to the fields' widths as formatFrame() writes.
std::optional<std::string> gatewayFrameText(const CanFrame &frame);

enum class StreamItemKind {
    Frame, // a frame line
    Bell,  // a BEL byte: the gateway refusing a line it was sent
    Text,  // a line of printable characters that is no frame, e.g. a command echoed back
    Noise, // a line holding other bytes, an over-long line, or a line the stream ended inside
};

struct StreamItem {
    StreamItemKind kind = StreamItemKind::Noise;
    CanFrame frame;                           // Frame
    std::optional<std::uint16_t> timestampMs; // Frame: the gateway's timestamp, when it adds one
    std::string text;                         // Text and Noise: the line, without its terminator
    bool truncated = false; // Noise: the line ran past kMaxLineLength; the rest of it was dropped

    friend bool operator==(const StreamItem &, const StreamItem &) = default;
};

// Splits the data channel's bytes into items, whatever the chunks they arrive in. A line ends at
// CR or LF (so CR, LF, CR LF and LF CR all work; empty lines give nothing) or at a BEL, which is
// reported as a Bell item after the line it ends. Nothing stops the reader: after any bytes at
// all, the next well-formed line is a frame again. What it keeps between chunks never exceeds
// kMaxLineLength bytes.
class FrameStreamReader {
public:
    // Far above the longest frame line (30 bytes) and any command text echoed back.
    static constexpr std::size_t kMaxLineLength = 256;

    // Appends the items completed by bytes to out (out is not cleared: a caller may reuse one
    // vector across calls to avoid allocations).
    void feed(std::string_view bytes, std::vector<StreamItem> &out);
    // The stream has ended: a partial line left over is reported as Noise. The reader is then
    // ready for a new stream.
    void finish(std::vector<StreamItem> &out);
    // Forgets a partial line without reporting it (a new connection).
    void reset();
    // Bytes of the partial line kept for the next chunk.
    std::size_t pending() const { return line_.size(); }

private:
    void completeLine(std::string_view line, std::vector<StreamItem> &out);

    std::string line_;
    bool discarding_ = false; // inside an over-long line that has been reported already
};

} // namespace talvex::protocol
