// SPDX-License-Identifier: MIT
// Writing and reading candump log lines.
#include "protocol/candump_log.h"

#include "protocol/text.h"

namespace talvex::protocol {

namespace {

// Checked only on eight-digit identifiers, before the range test. A set bit turns the line into an
// error frame.
constexpr std::uint32_t kErrorFlag = 0x20000000;

// Only printable characters without space or control codes pass, so the name stays a single word
// that parseCandumpLine reads back as the second word.
bool isInterfaceName(std::string_view name)
{
    if (name.empty())
        return false;
    for (const char c : name) {
        if (c <= ' ' || c > '~')
            return false;
    }
    return true;
}

// Data bytes as can-utils writes and reads them: hex pairs, optionally separated by dots.
// std::nullopt when the text is not that or holds more than maxBytes.
std::optional<std::size_t> readDataBytes(std::string_view text, std::size_t maxBytes,
                                         std::uint8_t *bytes)
{
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '.') {
            ++i;
            continue;
        }
        // A lone last digit ("112") or a byte beyond maxBytes refuses the whole text.
        if (i + 1 >= text.size() || count == maxBytes)
            return std::nullopt;
        const auto byte = hexNumber(text.substr(i, 2));
        if (!byte)
            return std::nullopt;
        // With a null buffer the bytes are only checked and counted; the CAN FD path uses this.
        if (bytes)
            bytes[count] = std::uint8_t(*byte);
        ++count;
        i += 2;
    }
    return count;
}

} // namespace

void appendCandumpLine(std::string &out, const LogRecord &record, bool withDirection)
{
    const CanFrame &frame = record.frame;
    out += '(';
    appendLogSeconds(out, record.timeUs);
    out += ") ";
    // A missing or unprintable channel is replaced, so the written line always splits into the
    // words the parser expects.
    out += isInterfaceName(record.channel) ? std::string_view(record.channel)
                                           : kDefaultCandumpInterface;
    out += ' ';
    // The widths 3 and 8 are the only '#' positions parseCandumpFrame accepts. Standard id 5
    // becomes "005".
    appendHexUpper(out, frame.id, frame.extended ? 8 : 3);
    out += '#';
    if (frame.remote) {
        out += 'R';
        // A DLC of 0 writes a bare "R", which the parser reads back as 0. One hex digit covers
        // DLCs up to 15.
        if (frame.dlc > 0)
            appendHexUpper(out, frame.dlc, 1);
    } else {
        // The loop stops at the array size too, so a DLC above it writes only the stored bytes.
        for (std::size_t i = 0; i < frame.dlc && i < frame.data.size(); ++i)
            appendHexUpper(out, frame.data[i], 2);
    }
    if (withDirection)
        out += record.direction == Direction::Tx ? " T" : " R";
    out += '\n';
}

LogEntry parseCandumpLine(std::string_view line)
{
    LogEntry entry;
    line = trimBlanks(line);
    if (line.empty()) {
        entry.kind = LogEntryKind::Meta;
        return entry;
    }
    const auto words = logWords(line);
    // A default LogEntry has kind Other and an empty record.
    if (words.size() != 3 && words.size() != 4)
        return {};
    LogRecord &record = entry.record;
    if (words.size() == 4) {
        // The direction word is read in either case. A three-word line keeps the default Rx.
        if (words[3] == "T" || words[3] == "t")
            record.direction = Direction::Tx;
        else if (words[3] != "R" && words[3] != "r")
            return {};
    }
    const std::string_view stamp = words[0];
    if (stamp.size() < 2 || stamp.front() != '(' || stamp.back() != ')')
        return {};
    const auto time = parseLogSeconds(stamp.substr(1, stamp.size() - 2));
    if (!time)
        return {};
    record.timeUs = *time;
    record.channel = std::string(words[1]);

    entry.kind = parseCandumpFrame(words[2], record.frame);
    // Returning {} instead of entry drops the time and channel already filled in, so an Other
    // entry is always empty.
    if (entry.kind == LogEntryKind::Other)
        return {};
    return entry;
}

LogEntryKind parseCandumpFrame(std::string_view text, CanFrame &frame)
{
    frame = {};
    const auto hash = text.find('#');
    // The position of '#' alone decides standard or extended: "12#11" is refused.
    if (hash != 3 && hash != 8)
        return LogEntryKind::Other;
    const auto id = hexNumber(text.substr(0, hash));
    if (!id)
        return LogEntryKind::Other;
    const std::string_view body = text.substr(hash + 1);
    frame.extended = hash == 8;
    // The flag lies outside the identifier range, so it is tested before the range check would
    // refuse the line.
    if (frame.extended && (*id & kErrorFlag) != 0) {
        frame = {};
        return LogEntryKind::ErrorFrame;
    }
    if (*id > (frame.extended ? kMaxExtendedId : kMaxStandardId))
        return LogEntryKind::Other;
    frame.id = *id;

    // "##" must be followed by a hex flag digit and at most 64 bytes. The frame is then cleared,
    // because the record cannot hold it.
    if (!body.empty() && body[0] == '#') {
        // CAN FD: "##", one digit of flags, up to 64 data bytes.
        if (body.size() < 2 || hexDigitValue(body[1]) < 0 ||
            !readDataBytes(body.substr(2), 64, nullptr))
            return LogEntryKind::Other;
        frame = {};
        return LogEntryKind::FdFrame;
    }
    if (!body.empty() && (body[0] == 'R' || body[0] == 'r')) {
        // Only "R" or "R" plus one hex digit pass: "R3" gives DLC 3, "RF" gives 15.
        if (body.size() > 2)
            return LogEntryKind::Other;
        const int dlc = body.size() == 2 ? hexDigitValue(body[1]) : 0;
        if (dlc < 0)
            return LogEntryKind::Other;
        frame.remote = true;
        frame.dlc = std::uint8_t(dlc);
        return LogEntryKind::Frame;
    }
    // The byte count becomes the DLC: "1122" gives 2. A ninth byte hits maxBytes and is refused.
    const auto count = readDataBytes(body, frame.data.size(), frame.data.data());
    if (!count)
        return LogEntryKind::Other;
    frame.dlc = std::uint8_t(*count);
    return LogEntryKind::Frame;
}

} // namespace talvex::protocol
