// SPDX-License-Identifier: MIT
// Reading the gateway's frame lines out of the CAN data channel's byte stream.
#include "protocol/frame_stream.h"

#include <algorithm>

namespace talvex::protocol {

namespace {

// BEL ends a line just as CR or LF do, and is also reported as a Bell item after that line.
constexpr char kBell = '\a';

bool isTerminator(char c)
{
    return c == '\r' || c == '\n' || c == kBell;
}

// Only bytes 0x20 through 0x7E count; where char is signed, bytes from 0x80 up are negative and
// fail too.
bool isPrintable(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

} // namespace

std::optional<StampedFrame> parseGatewayFrameLine(std::string_view line)
{
    return parseStampedFrame(FrameDialect::Gateway, line);
}

std::optional<std::string> gatewayFrameText(const CanFrame &frame)
{
    // The limits are checked here, so formatGatewayFrame is only reached with a frame the
    // gateway's text can carry.
    if (frame.id > (frame.extended ? kMaxExtendedId : kMaxStandardId) ||
        frame.dlc > (frame.remote ? 9 : 8))
        return std::nullopt;
    return formatGatewayFrame(frame);
}

void FrameStreamReader::feed(std::string_view bytes, std::vector<StreamItem> &out)
{
    // Each pass takes one segment up to the next CR, LF or BEL. For "t123\r\nX", "t123" is
    // completed, the empty segment before the LF gives no item, and "X" is kept in line_ because
    // no terminator follows it.
    while (!bytes.empty()) {
        const auto end = std::find_if(bytes.begin(), bytes.end(), isTerminator);
        const std::size_t length = std::size_t(end - bytes.begin());
        const bool terminated = end != bytes.end();
        const std::string_view segment = bytes.substr(0, length);
        // The over-long line's tail is dropped; a terminator in this chunk ends the dropping, and
        // a BEL there is still reported below.
        if (discarding_) {
            discarding_ = !terminated;
        } else if (line_.size() + length > kMaxLineLength) {
            // Report the beginning of the line now and drop the rest up to its terminator, so
            // that a stream without line ends cannot grow the buffer.
            line_.append(segment.substr(0, kMaxLineLength - line_.size()));
            // The item keeps its default Noise kind and holds exactly kMaxLineLength bytes;
            // discarding_ stays set only while no terminator has been seen.
            StreamItem item;
            item.text = std::move(line_);
            item.truncated = true;
            out.push_back(std::move(item));
            // line_ was moved from, so clearing it gives a known empty buffer for the next line.
            line_.clear();
            discarding_ = !terminated;
        } else if (!terminated) {
            line_.append(segment);
        } else if (line_.empty()) {
            // With nothing buffered, the line is parsed straight from the chunk without a copy.
            completeLine(segment, out);
        } else {
            line_.append(segment);
            completeLine(line_, out);
            line_.clear();
        }
        if (!terminated)
            break;
        if (*end == kBell) {
            StreamItem bell;
            bell.kind = StreamItemKind::Bell;
            out.push_back(std::move(bell));
        }
        // Skips the segment and its one terminator byte; a CR LF pair leaves an empty segment for
        // the next pass.
        bytes.remove_prefix(length + 1);
    }
}

void FrameStreamReader::finish(std::vector<StreamItem> &out)
{
    // The leftover is reported as Noise without being parsed, even if it reads as a frame; reset
    // then empties the moved-from buffer and ends any discarding.
    if (!line_.empty()) {
        StreamItem item;
        item.text = std::move(line_);
        out.push_back(std::move(item));
    }
    reset();
}

void FrameStreamReader::reset()
{
    line_.clear();
    discarding_ = false;
}

void FrameStreamReader::completeLine(std::string_view line, std::vector<StreamItem> &out)
{
    // Empty lines, such as the gap inside a CR LF pair, give no item.
    if (line.empty())
        return;
    StreamItem item;
    if (auto parsed = parseGatewayFrameLine(line)) {
        item.kind = StreamItemKind::Frame;
        item.frame = parsed->frame;
        item.timestampMs = parsed->timestampMs;
    } else {
        item.kind = isPrintable(line) ? StreamItemKind::Text : StreamItemKind::Noise;
        item.text = std::string(line);
    }
    out.push_back(std::move(item));
}

} // namespace talvex::protocol
