// SPDX-License-Identifier: MIT
// The frame text written on the CAN data channel, composed from the frame editor's fields.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace talvex::protocol {

// "t", "T", "e" or "E" from the Mode and RTR texts (empty or non-numeric reads as 0).
std::string canFrameLetter(std::string_view mode, std::string_view rtr);

enum class FrameStatus {
    Ok,
    ModeUnreadable, // Mode field empty or not a number
    RtrUnreadable,  // RTR field empty or not a number
    DlcEmpty,       // data frame with an empty DLC (or one that is not a number)
    DlcTooLarge,    // data frame with a DLC above 8 (there are only eight data fields)
};

struct FrameEditorFields {
    std::string_view letter; // the kept kind letter
    std::string_view identifier;
    std::string_view mode;
    std::string_view rtr;
    std::string_view dlc;
    std::array<std::string_view, 8> data;
};

struct FrameText {
    FrameStatus status;
    std::string text; // without the terminating carriage return; empty unless Ok
};

// e.g. letter "t", id "123", mode "0", rtr "0", dlc "2", D1 "11", D2 "22" -> "t12321122".
FrameText composeFrameText(const FrameEditorFields &fields);

} // namespace talvex::protocol
