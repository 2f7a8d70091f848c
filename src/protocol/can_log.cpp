// SPDX-License-Identifier: MIT
// The time and word helpers that the candump and ASC log formats share.
#include "protocol/can_log.h"

#include "protocol/text.h"

namespace talvex::protocol {

// Reads the whole seconds and at most six fraction digits, then scales them to microseconds. For
// "12.5": whole 12, micros 5, padded five times to 500000, giving 12500000.
std::optional<std::int64_t> parseLogSeconds(std::string_view text)
{
    const auto point = text.find('.');
    // A point at 0 means no whole digits. The 12-digit cap keeps seconds * 1000000 well inside
    // int64.
    if (point == std::string_view::npos || point == 0 || point > 12)
        return std::nullopt;
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 9)
        return std::nullopt;
    std::int64_t seconds = 0;
    for (const char c : whole) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        seconds = seconds * 10 + (c - '0');
    }
    std::int64_t micros = 0;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
        if (!isDecimalDigit(fraction[i]))
            return std::nullopt;
        // Digits past the sixth must still be digits but are dropped, so the time is cut, not
        // rounded.
        if (i < 6)
            micros = micros * 10 + (fraction[i] - '0');
    }
    // Short fractions are scaled up to six places, so "1.5" and "1.500000" read alike.
    for (std::size_t i = fraction.size(); i < 6; ++i)
        micros *= 10;
    return seconds * 1000000 + micros;
}

void appendLogSeconds(std::string &out, std::int64_t timeUs, std::size_t width)
{
    if (timeUs < 0)
        timeUs = 0;
    // 5000042 us splits into "5" and remainder 42, which the next lines pad to "000042". The
    // remainder is below 1000000, so the padding count never underflows.
    const std::string whole = std::to_string(timeUs / 1000000);
    if (whole.size() < width)
        out.append(width - whole.size(), ' ');
    out += whole;
    out += '.';
    const std::string micros = std::to_string(timeUs % 1000000);
    out.append(6 - micros.size(), '0');
    out += micros;
}

std::vector<std::string_view> logWords(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        // A run of blanks yields no empty words, and leading or trailing blanks are skipped.
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

} // namespace talvex::protocol
