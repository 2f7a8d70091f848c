// SPDX-License-Identifier: MIT
// Fuzzes the CAN frame text composer: the input is split at '|' into the editor's field texts.
#include "fuzz_check.h"
#include "protocol/can_frame_text.h"
#include "protocol/text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using namespace talvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> parts;
    // Always yields 13 parts; once the input runs out, the remaining parts are empty.
    while (parts.size() < 13) {
        const auto bar = rest.find('|');
        parts.push_back(rest.substr(0, bar));
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    }
    // Parts 0 to 4 fill the fields before the data, and parts 5 to 12 give the eight data byte
    // texts.
    FrameEditorFields fields{parts[0], parts[1], parts[2], parts[3], parts[4], {}};
    for (std::size_t k = 0; k < 8; ++k)
        fields.data[k] = parts[5 + k];

    const std::string letter = canFrameLetter(fields.mode, fields.rtr);
    // Whatever the mode and rtr texts say, the letter is one of these four.
    FUZZ_CHECK(letter == "t" || letter == "T" || letter == "e" || letter == "E");

    const FrameText frame = composeFrameText(fields);
    if (frame.status != FrameStatus::Ok) {
        // A refused composition leaves no text behind.
        FUZZ_CHECK(frame.text.empty());
        return 0;
    }
    // Mode 0 gives a 3-digit id, any other mode an 8-digit one.
    const std::size_t idWidth = *decimalFieldValue(fields.mode) == 0 ? 3 : 8;
    const bool remote = *decimalFieldValue(fields.rtr) != 0;
    const std::size_t dataSize = remote ? 0 : 2 * std::size_t(*decimalFieldValue(fields.dlc));
    // For letter "t", mode 0, dlc "2" and a data frame: 1 + 3 + 1 + 4 = 9 characters, as in
    // "t12321122".
    FUZZ_CHECK(frame.text.size() == fields.letter.size() + idWidth + fields.dlc.size() + dataSize);
    FUZZ_CHECK(std::string_view(frame.text).substr(0, fields.letter.size()) == fields.letter);
    // At most 8 data bytes ever appear in the text.
    FUZZ_CHECK(dataSize <= 16);
    return 0;
}
