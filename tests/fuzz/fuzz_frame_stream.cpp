// SPDX-License-Identifier: MIT
// Fuzzes the data channel's stream reader: the first byte picks a chunk size, the rest is the
// stream. Whatever the chunks, the items are the same, bounded, and every frame reads back.
#include "fuzz_check.h"
#include "protocol/frame_stream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace talvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Gives a chunk size from 1 to 64 bytes.
    const std::size_t chunk = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char *>(data) + 1, size - 1);

    // Reading the stream in one feed gives the items every split must match.
    FrameStreamReader whole;
    std::vector<StreamItem> expected;
    whole.feed(stream, expected);
    whole.finish(expected);

    FrameStreamReader pieces;
    std::vector<StreamItem> items;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        pieces.feed(stream.substr(at, chunk), items);
        // After each chunk the reader holds no more than one line's worth of bytes, however long
        // the line.
        FUZZ_CHECK(pieces.pending() <= FrameStreamReader::kMaxLineLength);
    }
    pieces.finish(items);
    FUZZ_CHECK(items == expected);

    std::size_t bells = 0;
    for (const StreamItem &item : items) {
        FUZZ_CHECK(item.text.size() <= FrameStreamReader::kMaxLineLength);
        // An item marked truncated is exactly kMaxLineLength long.
        FUZZ_CHECK(!item.truncated || item.text.size() == FrameStreamReader::kMaxLineLength);
        switch (item.kind) {
        case StreamItemKind::Frame: {
            // A frame item carries no text; its frame must have a gateway text that parses back to
            // the same frame, without a timestamp.
            FUZZ_CHECK(item.text.empty());
            const auto text = gatewayFrameText(item.frame);
            FUZZ_CHECK(text.has_value());
            const auto again = parseGatewayFrameLine(*text);
            FUZZ_CHECK(again && again->frame == item.frame && !again->timestampMs);
            break;
        }
        case StreamItemKind::Bell:
            ++bells;
            break;
        case StreamItemKind::Text:
            // Text items are never empty and never read as a frame line.
            FUZZ_CHECK(!item.text.empty() && !parseGatewayFrameLine(item.text));
            break;
        case StreamItemKind::Noise:
            FUZZ_CHECK(!item.text.empty());
            break;
        }
    }
    // Each BEL byte in the stream yields exactly one Bell item.
    FUZZ_CHECK(bells == std::size_t(std::count(stream.begin(), stream.end(), '\a')));
    return 0;
}
