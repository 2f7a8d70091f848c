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

} // namespace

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
