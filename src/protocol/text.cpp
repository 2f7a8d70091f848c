// SPDX-License-Identifier: MIT
// Small text helpers shared by the whole program: trimming, digits, hex and zero padding.
#include "protocol/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace talvex::protocol {

namespace {

// Empty when text holds only characters of around; otherwise a view into text itself, valid only
// as long as text is.
std::string_view trimmed(std::string_view text, std::string_view around)
{
    const auto first = text.find_first_not_of(around);
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(around);
    return text.substr(first, last - first + 1);
}

} // namespace

// Spaces only, not tabs or line ends; the result is a copy.
std::string trimSpaces(std::string_view text)
{
    return std::string(trimmed(text, " "));
}

// Returns a view into the caller's text, so it must outlive the result.
std::string_view trimBlanks(std::string_view text)
{
    return trimmed(text, " \t\r\n");
}

// one only for exactly 1: 0 and negative counts take many ("0 frames").
std::string plural(long long count, std::string_view one, std::string_view many)
{
    return std::to_string(count) + ' ' + std::string(count == 1 ? one : many);
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// -1 for any character that is not a hex digit.
int hexDigitValue(char c)
{
    if (isDecimalDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// One to eight hex digits, so the value always fits in 32 bits: "FFFFFFFF" gives 0xFFFFFFFF. No
// sign or "0x" prefix is taken.
std::optional<std::uint32_t> hexNumber(std::string_view text)
{
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = (value << 4) | std::uint32_t(digit);
    }
    return value;
}

// Writes exactly digits characters, most significant first, and drops higher bits: 0x1ABC with 3
// digits gives "ABC"; 0 digits appends nothing.
void appendHexUpper(std::string &out, std::uint32_t value, std::size_t digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const std::size_t end = out.size() + digits;
    out.resize(end);
    for (std::size_t i = end; i > end - digits; --i) {
        out[i - 1] = kDigits[value & 0xF];
        value >>= 4;
    }
}

int digitValue(char c)
{
    return isDecimalDigit(c) ? c - '0' : 0;
}

// Positions count from 1: pos 1 is the first character, and 0 or past the end gives '\0'.
char charAt(std::string_view text, std::size_t pos)
{
    if (pos == 0 || pos > text.size())
        return '\0';
    return text[pos - 1];
}

// Also counted from 1; substr shortens count at the end of text.
std::string_view midText(std::string_view text, std::size_t pos, std::size_t count)
{
    if (pos == 0 || pos > text.size())
        return {};
    return text.substr(pos - 1, count);
}

// Skips leading spaces only, then reads digits with an optional fraction, no sign or exponent: "
// 12.5ms" gives 12.5 and "-3" gives 0, as from_chars fails on the empty number and value stays 0.
double leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    const std::size_t start = i;
    while (i < text.size() && isDecimalDigit(text[i]))
        ++i;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDecimalDigit(text[i]))
            ++i;
    }
    // from_chars, unlike strtod, ignores the locale: Qt sets the user's, whose decimal mark may
    // be a comma. A lone "." or nothing reads as 0.
    double value = 0.0;
    const auto number = text.substr(start, i - start);
    const auto error = std::from_chars(number.data(), number.data() + number.size(), value).ec;
    if (error == std::errc::result_out_of_range) {
        // Too large when the whole part holds a nonzero digit, too small otherwise.
        const auto whole = number.substr(0, number.find('.'));
        // "1" followed by 400 zeros gives infinity, "0." followed by 400 zeros and a "1" gives 0.
        return whole.find_first_not_of('0') == std::string_view::npos
                   ? 0.0
                   : std::numeric_limits<double>::infinity();
    }
    return value;
}

// Stops at the first non-hex character ("1G" gives 1) and saturates at the largest unsigned
// instead of wrapping.
unsigned leadingHexValue(std::string_view text)
{
    constexpr unsigned kMax = std::numeric_limits<unsigned>::max();
    unsigned value = 0;
    for (const char c : text) {
        if (!isHexDigit(c))
            break;
        const unsigned digit = isDecimalDigit(c) ? unsigned(c - '0')
                               : (c >= 'a')      ? unsigned(c - 'a' + 10)
                                                 : unsigned(c - 'A' + 10);
        // value * 16 + digit exceeds kMax exactly when value exceeds (kMax - digit) / 16, tested
        // before multiplying so nothing overflows.
        if (value > (kMax - digit) / 16)
            return kMax;
        value = value * 16 + digit;
    }
    return value;
}

// Spaces are trimmed, then only digits may remain: "", " " and "-1" give nothing; too many digits
// saturate at the largest int.
std::optional<int> decimalFieldValue(std::string_view text)
{
    const std::string trimmed = trimSpaces(text);
    if (trimmed.empty())
        return std::nullopt;
    constexpr int kMax = std::numeric_limits<int>::max();
    int value = 0;
    for (const char c : trimmed) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        const int digit = c - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// NaN gives 0, infinities clamp to the int64 limits. nearbyint follows the current rounding mode,
// round-half-even by default: 2.5 gives 2, 3.5 gives 4.
std::int64_t roundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it cannot be converted safely.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit)
        return std::numeric_limits<std::int64_t>::max();
    // -2^63 itself converts exactly, so only values below it clamp.
    if (value < -kLimit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::nearbyint(value));
}

// Never shortens: a text at least width long is returned as it is.
std::string zeroPad(std::string_view text, std::size_t width)
{
    std::string padded;
    if (text.size() < width)
        padded.assign(width - text.size(), '0');
    padded.append(text);
    return padded;
}

std::string_view rightmost(std::string_view text, std::size_t count)
{
    return text.size() <= count ? text : text.substr(text.size() - count);
}

// Always at least one digit, so 0 gives "0"; width pads but never cuts, unlike appendHexUpper:
// 0x1FF with width 2 gives "1FF".
std::string hexUpper(unsigned value, std::size_t width)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0);
    return zeroPad(digits, width);
}

} // namespace talvex::protocol
