// SPDX-License-Identifier: MIT
// Fuzzes what a socketcand client can send the bridge and what a server sends a client: the reader
// gives the same elements however the bytes are cut and keeps a bounded buffer, every command a
// client's bytes make is well formed, and every frame read back writes and reads as itself.
#include "fuzz_check.h"
#include "protocol/socketcand.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace talvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view stream(reinterpret_cast<const char *>(data), size);

    std::vector<SocketcandReader::Element> whole;
    SocketcandReader().feed(stream, whole);
    // Cut after every third byte, a different split from the whole.
    std::vector<SocketcandReader::Element> pieces;
    SocketcandReader reader;
    for (std::size_t at = 0; at < stream.size(); at += 3)
        reader.feed(stream.substr(at, 3), pieces);
    FUZZ_CHECK(pieces == whole);

    for (const auto &element : whole) {
        FUZZ_CHECK(element.text.size() <= SocketcandReader::kMaxElementLength);
        const SocketcandCommand command = parseSocketcandCommand(element);
        if (command.kind == SocketcandCommandKind::Send) {
            FUZZ_CHECK(isValidFrame(command.frame));
            // What our own client writes for the frame means the same frame.
            const std::string again = socketcandSendElement(command.frame);
            std::vector<SocketcandReader::Element> back;
            SocketcandReader().feed(again, back);
            FUZZ_CHECK(back.size() == 1 && parseSocketcandCommand(back[0]).frame == command.frame);
        }
        if (const auto frame = parseSocketcandFrame(element.text)) {
            FUZZ_CHECK(isValidFrame(frame->frame));
            std::string written;
            appendSocketcandFrame(written, frame->frame, frame->timeUs);
            std::vector<SocketcandReader::Element> back;
            SocketcandReader().feed(written, back);
            FUZZ_CHECK(back.size() == 1);
            const auto reread = parseSocketcandFrame(back[0].text);
            FUZZ_CHECK(reread && reread->frame == frame->frame && reread->timeUs == frame->timeUs);
        }
    }
    return 0;
}
