// SPDX-License-Identifier: MIT
// socketcand's text protocol in raw mode, both sides: the elements "< ... >" a server and its
// clients exchange, and the CAN frames inside them.
//
//     server                          client
//     < hi >                  ->
//                             <-      < open talvex0 >
//     < ok >                  ->
//                             <-      < rawmode >
//     < ok >                  ->
//     < frame 123 1700000000.123456 1122 >    (data frame, data as one run of hex digits)
//     < rtr 1ABCDEF0 1700000000.123456 2 >    (remote frame: its DLC, no data)
//                                             (a space before each frame element)
//                             <-      < send 123 2 11 22 >      (data bytes as separate words)
//                             <-      < sendrtr 1ABCDEF0 2 >
//     < error TEXT >          ->      whatever went wrong
//
// An identifier of 8 hexadecimal digits is extended. A shorter one is standard when it fits in
// 11 bits and extended otherwise, because some clients (python-can) write identifiers without
// leading zeros. Servers write 3 digits for a standard identifier and 8 for an extended one.
#pragma once

#include "protocol/can_frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::protocol {

inline constexpr std::string_view kSocketcandHi = "< hi >";
inline constexpr std::string_view kSocketcandOk = "< ok >";

// Cuts a byte stream into elements, whatever the chunks it arrives in: each element is the text
// between '<' and the next '>' without the brackets and the spaces at its ends ("send 123 0").
// Bytes outside brackets are skipped. An element longer than kMaxElementLength is reported as
// one that is truncated and the rest of it dropped, so the reader keeps at most that much.
class SocketcandReader {
public:
    static constexpr std::size_t kMaxElementLength = 4096;

    struct Element {
        std::string text;
        bool truncated = false;

        friend bool operator==(const Element &, const Element &) = default;
    };

    // Appends the elements completed by bytes to out (out is not cleared).
    void feed(std::string_view bytes, std::vector<Element> &out);

private:
    std::string element_;
    bool inside_ = false;
    bool discarding_ = false;
};

enum class SocketcandCommandKind {
    Open,     // word: the bus name
    RawMode,  // rawmode
    BcmMode,  // bcmmode
    Echo,     // echo
    Send,     // send, sendrtr: frame
    Unknown,  // a command this side does not offer; word: its name
    Malformed // a known command with wrong arguments, or an empty or over-long element
};

struct SocketcandCommand {
    SocketcandCommandKind kind = SocketcandCommandKind::Malformed;
    std::string word;
    CanFrame frame;
    std::string error; // Malformed: why, for the error element sent back

    friend bool operator==(const SocketcandCommand &, const SocketcandCommand &) = default;
};

// A client's element (as the reader gives it) as a command.
SocketcandCommand parseSocketcandCommand(const SocketcandReader::Element &element);

// Appends the element a server sends for a frame that arrived at timeUs (microseconds since the
// Unix epoch): "< frame 123 1700000000.123456 1122 >", or with no data
// "< frame 123 1700000000.123456  >" (the data field stays, empty, as clients split on spaces),
// or "< rtr 123 1700000000.123456 2 >"; each after one space. Clients skip what lies between
// elements, and python-can (4.1) drops the byte after the last element it could read whole in
// each read: without the space that byte is the '<' of the next frame, which is lost. (Before
// the element rather than after it, so that a read that takes all there is ends with the '>'
// and python-can finds no stray byte to warn about.)
void appendSocketcandFrame(std::string &out, const CanFrame &frame, std::int64_t timeUs);
// "< error TEXT >", any '<' or '>' in text replaced by a space so that the element stays one.
std::string socketcandError(std::string_view text);

// The client's side, for our own client and the tests.
// "< send 123 2 11 22 >" or "< sendrtr 1ABCDEF0 2 >".
std::string socketcandSendElement(const CanFrame &frame);
struct SocketcandFrame {
    CanFrame frame;
    std::int64_t timeUs = 0;

    friend bool operator==(const SocketcandFrame &, const SocketcandFrame &) = default;
};
// A "frame" or "rtr" element as the reader gives it; std::nullopt for anything else.
std::optional<SocketcandFrame> parseSocketcandFrame(std::string_view element);

} // namespace talvex::protocol
