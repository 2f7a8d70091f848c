// SPDX-License-Identifier: MIT
// socketcand's elements read and written, and the frames inside them.
#include "protocol/socketcand.h"

#include "protocol/can_log.h"
#include "protocol/text.h"

#include <algorithm>

namespace talvex::protocol {

namespace {

struct Identifier {
    std::uint32_t id;
    bool extended;
};

// hexNumber refuses an empty word, more than 8 digits and any non-hex character; values above
// kMaxExtendedId are refused too. Exactly 8 digits is always extended ("000007FF"), a shorter word
// only when its value is above kMaxStandardId.
std::optional<Identifier> readIdentifier(std::string_view word)
{
    const auto value = hexNumber(word);
    if (!value || *value > kMaxExtendedId)
        return std::nullopt;
    return Identifier{*value, word.size() == 8 || *value > kMaxStandardId};
}

// One digit, 0 to max.
std::optional<std::uint8_t> readDlc(std::string_view word, int max)
{
    // A single character, so "08" or "10" are refused; max is 9 for remote frames and 8 for data
    // frames.
    if (word.size() != 1 || word[0] < '0' || word[0] > '0' + max)
        return std::nullopt;
    return std::uint8_t(word[0] - '0');
}

// The kind keeps its default, Malformed, so only the error text is set.
SocketcandCommand malformed(std::string error)
{
    SocketcandCommand command;
    command.error = std::move(error);
    return command;
}

// words[0] is "send" or "sendrtr". A remote frame takes a DLC of 0 to 9 and no data words; a data
// frame takes as many byte words as its DLC: "send 123 2 11 22" is five words, 3 + 2.
SocketcandCommand readSend(const std::vector<std::string_view> &words, bool remote)
{
    const std::string_view name = words[0];
    if (words.size() < 3)
        return malformed(std::string(name) + " wants an identifier and a DLC");
    const auto identifier = readIdentifier(words[1]);
    if (!identifier)
        return malformed(std::string(name) + ": no CAN identifier: " + std::string(words[1]));
    const auto dlc = readDlc(words[2], remote ? 9 : 8);
    if (!dlc)
        return malformed(std::string(name) + ": no DLC: " + std::string(words[2]));
    const std::size_t bytes = remote ? 0 : *dlc;
    // The count must match exactly: "send 123 2 11" is refused as "DLC 2 with 1 data bytes".
    if (words.size() != 3 + bytes)
        return malformed(std::string(name) + ": DLC " + std::string(words[2]) + " with " +
                         std::to_string(words.size() - 3) + " data bytes");
    SocketcandCommand command;
    command.kind = SocketcandCommandKind::Send;
    CanFrame &frame = command.frame;
    frame.id = identifier->id;
    frame.extended = identifier->extended;
    frame.remote = remote;
    frame.dlc = *dlc;
    for (std::size_t i = 0; i < bytes; ++i) {
        const std::string_view word = words[3 + i];
        // One or two hex digits per byte: "1" reads as 0x01, "112" is refused.
        const auto byte = word.size() <= 2 ? hexNumber(word) : std::nullopt;
        if (!byte)
            return malformed(std::string(name) + ": no data byte: " + std::string(word));
        frame.data[i] = std::uint8_t(*byte);
    }
    return command;
}

void appendIdentifier(std::string &out, const CanFrame &frame)
{
    // Upper-case hex, zero-padded to 3 digits for a standard identifier and 8 for an extended one.
    appendHexUpper(out, frame.id, frame.extended ? 8 : 3);
}

} // namespace

// Two states: outside brackets everything up to the next '<' is skipped; inside, text gathers in
// element_ until '>' or '<', and element_ lasts across calls, so an element may be split over any
// chunks.
void SocketcandReader::feed(std::string_view bytes, std::vector<Element> &out)
{
    while (!bytes.empty()) {
        if (!inside_) {
            const auto open = bytes.find('<');
            if (open == std::string_view::npos)
                return;
            inside_ = true;
            discarding_ = false;
            element_.clear();
            bytes.remove_prefix(open + 1);
            continue;
        }
        // A '<' before the '>' starts the element again: a client that lost its place recovers.
        const auto end = bytes.find_first_of("<>");
        const std::string_view part = bytes.substr(0, end);
        if (!discarding_) {
            // The part that still fits is kept and reported at once as truncated, before its '>'
            // arrives; discarding_ then drops the rest up to '>' so the element is reported only
            // once. With 4090 bytes held and 10 arriving, 6 are appended.
            if (element_.size() + part.size() > kMaxElementLength) {
                element_.append(part.substr(0, kMaxElementLength - element_.size()));
                out.push_back({std::move(element_), true});
                element_.clear();
                discarding_ = true;
            } else {
                element_.append(part);
            }
        }
        if (end == std::string_view::npos)
            return;
        // Only an element not already reported is pushed, trimmed of spaces; "<   >" gives empty
        // text, which parseSocketcandCommand calls an empty element.
        if (bytes[end] == '>') {
            if (!discarding_) {
                const auto first = element_.find_first_not_of(' ');
                const auto last = element_.find_last_not_of(' ');
                out.push_back({first == std::string::npos
                                   ? std::string()
                                   : element_.substr(first, last - first + 1),
                               false});
            }
            inside_ = false;
            bytes.remove_prefix(end + 1);
        } else {
            // A '<' inside: what was gathered is dropped and inside_ stays true, so a new element
            // starts.
            discarding_ = false;
            element_.clear();
            bytes.remove_prefix(end + 1);
        }
    }
}

SocketcandCommand parseSocketcandCommand(const SocketcandReader::Element &element)
{
    // Checked first, so the cut text is never read as a command.
    if (element.truncated)
        return malformed("element longer than " +
                         std::to_string(SocketcandReader::kMaxElementLength) + " bytes");
    const auto words = logWords(element.text);
    if (words.empty())
        return malformed("empty element");
    const std::string_view name = words[0];
    SocketcandCommand command;
    if (name == "send" || name == "sendrtr")
        return readSend(words, name == "sendrtr");
    if (name == "open") {
        if (words.size() != 2)
            return malformed("open wants one bus name");
        command.kind = SocketcandCommandKind::Open;
        command.word = std::string(words[1]);
        return command;
    }
    // These take no arguments: "echo x" is malformed. Any other name, such as "hi", comes back as
    // Unknown with the name in word.
    const struct {
        std::string_view name;
        SocketcandCommandKind kind;
    } plain[] = {{"rawmode", SocketcandCommandKind::RawMode},
                 {"bcmmode", SocketcandCommandKind::BcmMode},
                 {"echo", SocketcandCommandKind::Echo}};
    for (const auto &entry : plain) {
        if (name != entry.name)
            continue;
        if (words.size() != 1)
            return malformed(std::string(name) + " takes no arguments");
        command.kind = entry.kind;
        return command;
    }
    command.kind = SocketcandCommandKind::Unknown;
    command.word = std::string(name);
    return command;
}

// The leading space is written before the element. The DLC digit of a remote frame is capped at 9
// and data bytes at 8, so for id 0x123 and data 11 22 this appends " < frame 123 <seconds> 1122
// >"; with no data two spaces come before '>'.
void appendSocketcandFrame(std::string &out, const CanFrame &frame, std::int64_t timeUs)
{
    out += frame.remote ? " < rtr " : " < frame ";
    appendIdentifier(out, frame);
    out += ' ';
    appendLogSeconds(out, timeUs);
    out += ' ';
    if (frame.remote) {
        out += char('0' + std::min<int>(frame.dlc, 9));
    } else {
        for (std::size_t i = 0; i < std::min<std::size_t>(frame.dlc, 8); ++i)
            appendHexUpper(out, frame.data[i], 2);
    }
    out += " >";
}

// Each bracket becomes one space, so "a<b" gives "< error a b >".
std::string socketcandError(std::string_view text)
{
    std::string element = "< error ";
    for (const char c : text)
        element += (c == '<' || c == '>') ? ' ' : c;
    element += " >";
    return element;
}

std::string socketcandSendElement(const CanFrame &frame)
{
    std::string element = frame.remote ? "< sendrtr " : "< send ";
    appendIdentifier(element, frame);
    element += ' ';
    // The DLC digit is capped at 9 for a remote frame and 8 for a data frame; each data byte
    // follows as its own word.
    element += char('0' + std::min<int>(frame.dlc, frame.remote ? 9 : 8));
    if (!frame.remote) {
        for (std::size_t i = 0; i < std::min<std::size_t>(frame.dlc, 8); ++i) {
            element += ' ';
            appendHexUpper(element, frame.data[i], 2);
        }
    }
    element += " >";
    return element;
}

std::optional<SocketcandFrame> parseSocketcandFrame(std::string_view element)
{
    const auto words = logWords(element);
    // At least the kind, the identifier and the time, the words split as logWords splits them.
    if (words.size() < 3 || (words[0] != "frame" && words[0] != "rtr"))
        return std::nullopt;
    const auto identifier = readIdentifier(words[1]);
    const auto time = parseLogSeconds(words[2]);
    if (!identifier || !time)
        return std::nullopt;
    SocketcandFrame result;
    result.timeUs = *time;
    CanFrame &frame = result.frame;
    frame.id = identifier->id;
    frame.extended = identifier->extended;
    if (words[0] == "rtr") {
        // A remote frame is exactly four words, its last a DLC from 0 to 9.
        const auto dlc = words.size() == 4 ? readDlc(words[3], 9) : std::nullopt;
        if (!dlc)
            return std::nullopt;
        frame.remote = true;
        frame.dlc = *dlc;
        return result;
    }
    // The data as one run of hex digits, or as one word per byte.
    std::string digits;
    // Joining makes "11 22", "1122" and even "1 122" all read "1122"; an odd count or more than 16
    // digits is refused, and no data words give DLC 0.
    for (std::size_t i = 3; i < words.size(); ++i)
        digits += words[i];
    if (digits.size() % 2 != 0 || digits.size() > 16)
        return std::nullopt;
    for (std::size_t i = 0; i < digits.size() / 2; ++i) {
        // Two characters per byte; hexNumber refuses any that is not a hex digit.
        const auto byte = hexNumber(std::string_view(digits).substr(2 * i, 2));
        if (!byte)
            return std::nullopt;
        frame.data[i] = std::uint8_t(*byte);
    }
    frame.dlc = std::uint8_t(digits.size() / 2);
    return result;
}

} // namespace talvex::protocol
