// SPDX-License-Identifier: MIT
// Fuzzes the firmware version code against a plain restatement of its positional rule.
#include "fuzz_check.h"
#include "protocol/firmware.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace {

// The same rule with 1-based positions and 128-bit sums capped far beyond the 32-bit range.
std::optional<std::int32_t> reference(std::string_view s)
{
    // Returns the 1-based position of c at or after start, or 0 when there is none; a start of 0
    // also gives 0.
    const auto find = [s](char c, std::size_t start) -> std::size_t {
        for (std::size_t k = start; k >= 1 && k <= s.size(); ++k)
            if (s[k - 1] == c)
                return k;
        return 0;
    };
    const auto digit = [s](std::size_t k) {
        const char c = s[k - 1];
        // Any byte that is not a decimal digit counts as zero.
        return c >= '0' && c <= '9' ? c - '0' : 0;
    };
    constexpr __int128 kCap = __int128(1) << 100;
    const std::size_t p1 = find('.', 1), p2 = find('.', p1 + 1), p3 = find('[', p2 + 1);
    __int128 code = 0;
    // Walks positions from right to left, adding digit times weight and raising the weight by base
    // after each. The weight stops growing past kCap so the 128-bit value cannot overflow, and a
    // sum beyond INT32_MAX fails at once.
    const auto part = [&](long from, long to, __int128 base, __int128 weight) {
        for (long k = from; k >= to; --k) {
            code += digit(std::size_t(k)) * weight;
            if (code > INT32_MAX)
                return false;
            weight = weight > kCap ? weight : weight * base;
        }
        return true;
    };
    // For "v1.2.3[": p1 = 3, p2 = 5, p3 = 7, giving 1 * 10000 + 2 * 100 + 3 * 1 = 10203. Position
    // 1, the 'v', is never read.
    if (!part(long(p1) - 1, 2, 10000, 10000) || !part(long(p2) - 1, long(p1) + 1, 100, 100) ||
        !part(long(p3) - 1, long(p2) + 1, 10, 1))
        return std::nullopt;
    return std::int32_t(code);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto code = talvex::protocol::ComputeFirmwareVersionCode(text);
    // Both must agree, including on which texts give no code.
    FUZZ_CHECK(code == reference(text));
    FUZZ_CHECK(!code || *code >= 0);
    return 0;
}
