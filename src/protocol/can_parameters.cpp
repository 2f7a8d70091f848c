// SPDX-License-Identifier: MIT
// The CAN parameter and bit-timing payloads, and the lists their digits index.
#include "protocol/can_parameters.h"

#include "protocol/text.h"

namespace talvex::protocol {

std::string canParameterPayload(const CanParameters &p)
{
    // The defaults trace to "1" + "8" + "00000000" + "FFFFFFFF" + "0" + "0", 20 characters. After
    // "99$P114" this equals kCanDefaultsCommand without its carriage return.
    std::string payload = std::to_string(p.canStandard) + std::to_string(p.baudRate);
    for (const auto &code : p.acceptanceCode)
        payload += trimSpaces(code);
    for (const auto &mask : p.acceptanceMask)
        payload += trimSpaces(mask);
    payload += std::to_string(p.errorResponse);
    payload += std::to_string(p.timestampResponse);
    return payload;
}

std::string canParameterCommand(const CanParameters &p)
{
    return "99$P114" + canParameterPayload(p);
}

std::string bitTimingCommand(std::string_view btr0, std::string_view btr1)
{
    return "99$P1B04" + trimSpaces(btr0) + trimSpaces(btr1);
}

CanParameters canDefaultParameters()
{
    // These values are the ones encoded in kCanDefaultsCommand, so the panel matches what that
    // command sets.
    return {1, 8, {"00", "00", "00", "00"}, {"FF", "FF", "FF", "FF"}, 0, 0};
}

} // namespace talvex::protocol
