// SPDX-License-Identifier: MIT
// Fuzzes the 12-digit address field: a refusal explains itself, an acceptance reads back exactly.
#include "fuzz_check.h"
#include "protocol/config_commands.h"
#include "protocol/text.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace talvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const AddressResult result = addressField(text);
    if (!result.ok) {
        FUZZ_CHECK(result.text.empty() && !result.error.empty());
        return 0;
    }
    FUZZ_CHECK(result.error.empty() && result.text.size() == 12);
    for (const char c : result.text)
        FUZZ_CHECK(isDecimalDigit(c));

    // The four numbers of the field, written back dotted without leading zeros, must equal the
    // input with its leading zeros dropped.
    std::string dotted;
    for (std::size_t i = 0; i < 4; ++i) {
        const int part = std::stoi(result.text.substr(3 * i, 3));
        FUZZ_CHECK(part <= 255);
        dotted += (i ? "." : "") + std::to_string(part);
    }
    std::string normalised;
    const std::string trimmed = trimSpaces(text);
    std::size_t start = 0;
    while (start <= trimmed.size()) {
        auto dot = trimmed.find('.', start);
        if (dot == std::string::npos)
            dot = trimmed.size();
        normalised +=
            (start ? "." : "") + std::to_string(std::stoi(trimmed.substr(start, dot - start)));
        start = dot + 1;
    }
    FUZZ_CHECK(dotted == normalised);

    const AddressResult command = addressCommand(AddressKind::PairRemoteIp, text);
    FUZZ_CHECK(command.ok && command.text == "99$PPIP" + result.text);
    return 0;
}
