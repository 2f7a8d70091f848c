// SPDX-License-Identifier: MIT
// slcan commands answered and frames taken, line by line.
#include "protocol/slcan_adapter.h"

#include "protocol/can_frame_dialects.h"

#include <algorithm>

namespace talvex::protocol {

namespace {

// CR is the answer to every accepted command; BEL below answers a refused command, a frame that is
// not taken and an over-long line.
constexpr std::string_view kAccepted = "\r";
constexpr std::string_view kRefused = "\a";

// Also true for an empty text, since all_of over nothing holds; callers fix the length first with
// isCommand, so the text checked is never empty.
bool isHexText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    });
}

// name followed by exactly argLength characters.
bool isCommand(std::string_view line, std::string_view name, std::size_t argLength)
{
    // "M" with 8 matches "M0000FFFF" (nine characters) but neither "M000" nor "M0000FFFF0".
    return line.size() == name.size() + argLength && line.substr(0, name.size()) == name;
}

// Exactly a letter and one digit from '0' to last: ('S', '8') takes "S0" to "S8" and refuses "S9"
// and "S10".
bool isDigitCommand(std::string_view line, char name, char last)
{
    return line.size() == 2 && line[0] == name && line[1] >= '0' && line[1] <= last;
}

} // namespace

SlcanAdapter::SlcanAdapter(std::string version, std::string serialNumber)
    : version_(std::move(version)), serialNumber_(std::move(serialNumber))
{
}

SlcanAdapter::Reply SlcanAdapter::handleLine(std::string_view line)
{
    // An empty line reads as '\0' and goes to answerCommand, where it matches nothing and is
    // refused.
    const char first = line.empty() ? '\0' : line[0];
    if (first != 't' && first != 'T' && first != 'r' && first != 'R')
        return {answerCommand(line), std::nullopt};
    // A frame is taken only on a channel open for sending; the frame itself is not answered.
    if (open_ && !listenOnly_) {
        if (const auto frame = parseSlcanFrame(line))
            return {std::string(), *frame};
    }
    // A frame line that does not parse, or any frame while closed or listening only, ends here.
    return {std::string(kRefused), std::nullopt};
}

std::string SlcanAdapter::answerCommand(std::string_view line)
{
    // "O" after "L" clears listenOnly_; "C" leaves it as it was, and it is set again by the next
    // open.
    if (line == "O" || line == "L") {
        open_ = true;
        listenOnly_ = line == "L";
    } else if (line == "C") {
        open_ = false;
    } else if (line == "Z0" || line == "Z1") {
        // Only stored, for timestamps(); taken whether or not the channel is open.
        timestamps_ = line == "Z1";
    } else if (line == "V") {
        return 'V' + version_ + '\r';
    } else if (line == "N") {
        return 'N' + serialNumber_ + '\r';
    } else if (line == "F") {
        return "F00\r";
    } else if (!(isDigitCommand(line, 'S', '8') || isDigitCommand(line, 'U', '6') ||
                 isDigitCommand(line, 'X', '1') ||
                 (isCommand(line, "s", 4) && isHexText(line.substr(1))) ||
                 ((isCommand(line, "M", 8) || isCommand(line, "m", 8)) &&
                  isHexText(line.substr(1))))) {
        // Everything else is refused, such as "Z2", "S9" or "M" with a non-hex digit.
        return std::string(kRefused);
    }
    // Taken; bit rate, bit timing, acceptance filter, UART speed and auto-poll set nothing here.
    return std::string(kAccepted);
}

// A segment with no CR stays in line_ until a later call brings its CR, so a line may come in any
// number of chunks.
void SlcanAdapter::feed(std::string_view bytes, std::vector<Reply> &out)
{
    while (!bytes.empty()) {
        const auto cr = bytes.find('\r');
        const std::string_view segment = bytes.substr(0, cr);
        const bool ended = cr != std::string_view::npos;
        if (discarding_) {
            discarding_ = !ended;
        } else if (line_.size() + segment.size() > kMaxLineLength) {
            out.push_back({std::string(kRefused), std::nullopt});
            line_.clear();
            discarding_ = !ended;
        } else if (!ended) {
            line_.append(segment);
        } else if (line_.empty()) {
            // A line complete within one segment is handled in place, without copying into line_.
            out.push_back(handleLine(segment));
        } else {
            line_.append(segment);
            out.push_back(handleLine(line_));
            line_.clear();
        }
        if (!ended)
            return;
        // Past the CR; two CRs in a row make an empty line, answered with BEL.
        bytes.remove_prefix(cr + 1);
    }
}

} // namespace talvex::protocol
