// SPDX-License-Identifier: MIT
// The status read's conditions and the builders of the setting commands.
#include "protocol/config_commands.h"

#include "protocol/can_parameters.h"
#include "protocol/firmware.h"
#include "protocol/text.h"

#include <vector>

namespace talvex::protocol {

namespace {

// A position outside the list gives an empty item instead of an out-of-range read.
template<std::size_t N>
std::string_view listItem(const std::array<std::string_view, N> &list, int position)
{
    return position >= 0 && std::size_t(position) < N ? list[std::size_t(position)]
                                                      : std::string_view{};
}

// Every serial list position fits one digit here: baud position 11 gives "B".
std::string hexDigitOf(int position)
{
    return hexUpper(unsigned(position), 1);
}

// "0" + B + D + S + Y: baud, data bits, stop bits and parity positions as hex digits.
std::string serialFields(const SerialSettings &s)
{
    // Baud 11, data 1, stop 0, parity 1 gives "0B101", so COM2's command is "99$P02050B101".
    return "0" + hexDigitOf(s.baudRate) + hexDigitOf(s.dataBits) + hexDigitOf(s.stopBits) +
           hexDigitOf(s.parity);
}

constexpr std::string_view kAddressError =
    "Please enter the address as four numbers from 0 to 255 separated by dots, "
    "for example 192.168.0.1.";

} // namespace

bool statusQueryWanted(StatusQueryCondition condition, std::int32_t firmwareCode, int baudRateRead)
{
    switch (condition) {
    case StatusQueryCondition::Always:
        return true;
    case StatusQueryCondition::UserDefinedBaud:
        // Position 9 is "User Defined". The -1 passed when nothing was read never matches.
        return baudRateRead == kUserDefinedBaud;
    case StatusQueryCondition::WebLogin:
        // The test is strictly greater, so a firmware code equal to the threshold skips these
        // queries.
        return firmwareCode > kWebLoginAbove;
    case StatusQueryCondition::PairLink:
        return firmwareCode > kPairQueriesAbove;
    }
    // Reached only for a value outside the enumeration.
    return false;
}

std::string serialPortCommand(int port, const SerialSettings &s)
{
    // port is 0-based but the wire number is 1-based: port 1 writes "2".
    return "99$P0" + std::to_string(port + 1) + "05" + serialFields(s);
}

std::string serialPortRecord(int port, const SerialSettings &s)
{
    return "06" + std::to_string(port + 1) + serialFields(s);
}

SerialSettings serialSettingsFromRecord(std::string_view record)
{
    const auto hexAt = [record](std::size_t pos, std::size_t count) {
        return int(leadingHexValue(midText(record, pos, count)));
    };
    return {hexAt(4, 2), hexAt(6, 1), hexAt(7, 1), hexAt(8, 1)};
}

std::string serialPortDisplayText(const SerialSettings &s)
{
    // Only the parity's first letter is shown, so "Even" gives "115200,8,E,1". An out-of-range
    // parity adds nothing between its commas.
    const std::string_view parity = listItem(kSerialParities, s.parity);
    std::string text(listItem(kSerialBaudRates, s.baudRate));
    text += ',';
    text += listItem(kSerialDataBits, s.dataBits);
    text += ',';
    text += parity.substr(0, 1);
    text += ',';
    text += listItem(kSerialStopBits, s.stopBits);
    return text;
}

std::string webLoginCommand(WebField field, std::string_view text)
{
    // The length is counted after trimming: " admin " gives "99$PWID05admin".
    const std::string trimmed = trimSpaces(text);
    const std::string_view item = field == WebField::Id ? "99$PWID" : "99$PWPW";
    return std::string(item) + hexUpper(unsigned(trimmed.size()), 2) + trimmed;
}

std::string pairLinkCommand(int enabled, int protocol, int role)
{
    // Each value is written in decimal, so a value above 9 takes more than the single digit the
    // format holds.
    return "99$PPC03" + std::to_string(enabled) + std::to_string(protocol) + std::to_string(role);
}

AddressResult addressField(std::string_view dotted)
{
    const std::string text = trimSpaces(dotted);
    std::vector<std::string_view> parts;
    std::string_view rest = text;
    // Splitting at every dot keeps empty parts, so "1..2.3" or a trailing dot still fails the part
    // count or the value check.
    for (;;) {
        const auto dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        rest.remove_prefix(dot + 1);
    }
    if (parts.size() != 4)
        return {false, {}, std::string(kAddressError)};

    std::string field;
    for (const auto part : parts) {
        // More than three characters are refused before parsing, so "0001" fails even though its
        // value is 1.
        const auto value = part.size() <= 3 ? decimalFieldValue(part) : std::nullopt;
        // decimalFieldValue allows spaces around the digits; an address part does not.
        if (!value || *value > 255 || part.find(' ') != std::string_view::npos)
            return {false, {}, std::string(kAddressError)};
        field += zeroPad(part, 3);
    }
    return {true, field, {}};
}

AddressResult addressCommand(AddressKind kind, std::string_view dotted)
{
    AddressResult result = addressField(dotted);
    if (!result.ok)
        return result;
    // The prefix goes before the field, e.g. Gateway gives "12192168000001". A refused address was
    // already returned with its error.
    switch (kind) {
    case AddressKind::Gateway:
        result.text.insert(0, "12");
        break;
    case AddressKind::SubnetMask:
        result.text.insert(0, "14");
        break;
    case AddressKind::IpAddress:
        result.text.insert(0, "08");
        break;
    case AddressKind::PairRemoteIp:
        result.text.insert(0, "99$PPIP");
        break;
    }
    return result;
}

} // namespace talvex::protocol
