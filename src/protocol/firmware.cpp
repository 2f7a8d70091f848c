// SPDX-License-Identifier: MIT
// The numeric firmware version code computed from the version reply ("v1.1.0[...]").
#include "protocol/firmware.h"

#include "protocol/text.h"

#include <limits>

namespace talvex::protocol {

namespace {

constexpr std::int64_t kCodeMax = std::numeric_limits<std::int32_t>::max();

// 1-based position of the first c at or after start, 0 when there is none.
std::size_t find(std::string_view text, char c, std::size_t start)
{
    if (start == 0 || start > text.size())
        return 0;
    const auto at = text.find(c, start - 1);
    return at == std::string_view::npos ? 0 : at + 1;
}

// Adds the digits at positions last down to first, the rightmost weighted by `base` to the power
// firstPower. A zero digit adds nothing whatever its weight, so only a nonzero digit whose term
// leaves the 32-bit range ends the computation.
bool addPart(std::int64_t &code, std::string_view text, std::size_t last, std::size_t first,
             std::int64_t base, int firstPower)
{
    std::int64_t weight = 1;
    for (int i = 0; i < firstPower; ++i)
        weight *= base;
    for (std::size_t k = last; k >= first; --k) {
        const int digit = digitValue(charAt(text, k));
        if (digit != 0) {
            if (weight > kCodeMax || digit * weight > kCodeMax - code)
                return false;
            code += digit * weight;
        }
        // Saturate the weight: once beyond the 32-bit range its exact value no longer matters.
        weight = weight > kCodeMax ? weight : weight * base;
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// How far text follows the version form: the characters read before it left it, and whether
// it ended whole.
struct VersionScan {
    std::size_t read = 0;
    bool whole = false;
};

VersionScan scanVersion(std::string_view text)
{
    VersionScan scan;
    std::size_t i = 0;
    if (text.empty() || text[0] != 'v')
        return scan;
    ++i;
    for (int number = 0; number < 3; ++number) {
        if (number > 0) {
            if (i == text.size() || text[i] != '.')
                return {i, false};
            ++i;
        }
        const std::size_t first = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == first)
            return {i, false};
    }
    if (i == text.size())
        return {i, true};
    if (text[i] != '[')
        return {i, false};
    const std::size_t close = text.find(']', i);
    if (close == std::string_view::npos)
        return {text.size(), false};
    return {close + 1, close + 1 == text.size()};
}

} // namespace

bool isFirmwareVersion(std::string_view text)
{
    return scanVersion(text).whole;
}

bool isFirmwareVersionStart(std::string_view text)
{
    const VersionScan scan = scanVersion(text);
    return !text.empty() && !scan.whole && scan.read == text.size();
}

std::optional<std::int32_t> ComputeFirmwareVersionCode(std::string_view text)
{
    const std::size_t p1 = find(text, '.', 1);
    const std::size_t p2 = find(text, '.', p1 + 1);
    const std::size_t p3 = find(text, '[', p2 + 1);

    std::int64_t code = 0;
    // An empty range (a missing separator) counts nothing; positions below 1 never occur.
    if (p1 >= 3 && !addPart(code, text, p1 - 1, 2, 10000, 1))
        return std::nullopt;
    if (p2 >= p1 + 2 && !addPart(code, text, p2 - 1, p1 + 1, 100, 1))
        return std::nullopt;
    if (p3 >= p2 + 2 && !addPart(code, text, p3 - 1, p2 + 1, 10, 0))
        return std::nullopt;
    return static_cast<std::int32_t>(code);
}

} // namespace talvex::protocol
