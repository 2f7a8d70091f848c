// SPDX-License-Identifier: MIT
// The frame text written on the CAN data channel, composed from the frame editor's fields.
#include "protocol/can_frame_text.h"

#include "protocol/text.h"

namespace talvex::protocol {

std::string canFrameLetter(std::string_view mode, std::string_view rtr)
{
    // Any readable nonzero leading number in rtr means remote. Only a mode of exactly 1 selects
    // the extended letters.
    const bool remote = leadingNumber(rtr) != 0.0;
    if (leadingNumber(mode) == 1.0)
        return remote ? "E" : "e";
    return remote ? "T" : "t";
}

FrameText composeFrameText(const FrameEditorFields &fields)
{
    const auto mode = decimalFieldValue(fields.mode);
    if (!mode)
        return {FrameStatus::ModeUnreadable, {}};

    // A mode of 0 gives a 3-digit identifier. Any other readable mode gives 8 digits.
    const std::size_t idWidth = *mode == 0 ? 3 : 8;
    std::string text(fields.letter);
    text += rightmost(zeroPad(fields.identifier, idWidth), idWidth);
    text += fields.dlc;

    const auto rtr = decimalFieldValue(fields.rtr);
    if (!rtr)
        return {FrameStatus::RtrUnreadable, {}};
    // A remote frame ends after the DLC, so the DLC and data fields are not checked.
    if (*rtr != 0)
        return {FrameStatus::Ok, text};

    const auto dlc = decimalFieldValue(fields.dlc);
    if (!dlc)
        return {FrameStatus::DlcEmpty, {}};
    // The DLC must not ask for more data fields than the editor has.
    if (std::size_t(*dlc) > fields.data.size())
        return {FrameStatus::DlcTooLarge, {}};
    for (int k = 0; k < *dlc; ++k)
        text += rightmost(zeroPad(fields.data[std::size_t(k)], 2), 2);
    return {FrameStatus::Ok, text};
}

} // namespace talvex::protocol
