// SPDX-License-Identifier: MIT
// The configuration reply parser: (expected reply code, received bytes) -> outcome + gateway
// fields.
#include "protocol/config_replies.h"

#include "protocol/can_parameters.h"
#include "protocol/firmware.h"
#include "protocol/text.h"

#include <cctype>
#include <optional>

namespace talvex::protocol {

namespace {

using Updates = std::vector<FieldUpdate>;

ReplyResult accepted(Updates updates)
{
    return {ReplyOutcome::Accepted, std::move(updates)};
}

ReplyResult stopped(Updates updates)
{
    return {ReplyOutcome::Stopped, std::move(updates)};
}

ReplyResult rejected()
{
    return {ReplyOutcome::Rejected, {}};
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A character that must be a decimal digit naming a position in a list of listSize entries.
std::optional<int> strictListPosition(std::string_view text, std::size_t pos, std::size_t listSize)
{
    const char c = charAt(text, pos);
    if (!isDecimalDigit(c) || std::size_t(c - '0') >= listSize)
        return std::nullopt;
    return c - '0';
}

ReplyResult canParameterReply(std::string_view text)
{
    if (!startsWith(text, "14"))
        return rejected();
    Updates updates;
    const auto canStandard = strictListPosition(text, 3, kCanSpecifications.size());
    if (!canStandard)
        return stopped(std::move(updates));
    updates.push_back(numberField(GatewayField::CanSpecification, *canStandard));
    updates.push_back(numberField(GatewayField::CanBaudRate, digitValue(charAt(text, 4))));
    for (int m = 0; m < 4; ++m) {
        updates.push_back(
            textField(GatewayField::AcceptanceCode, std::string(midText(text, 5 + 2 * m, 2)), m));
        updates.push_back(
            textField(GatewayField::AcceptanceMask, std::string(midText(text, 13 + 2 * m, 2)), m));
    }
    const std::pair<GatewayField, std::size_t> responses[] = {
        {GatewayField::ErrorResponse, 21}, {GatewayField::TimestampResponse, 22}};
    for (const auto &[field, pos] : responses) {
        const auto answer = strictListPosition(text, pos, kNoYes.size());
        if (!answer)
            return stopped(std::move(updates));
        updates.push_back(numberField(field, *answer));
    }
    return accepted(std::move(updates));
}

ReplyResult firmwareReply(std::string_view text)
{
    if (charAt(text, 1) != 'v')
        return rejected();
    Updates updates{textField(GatewayField::Firmware, std::string(text))};
    const auto code = ComputeFirmwareVersionCode(text);
    if (!code)
        return stopped(std::move(updates));
    updates.push_back(numberField(GatewayField::FirmwareCode, *code));
    return accepted(std::move(updates));
}

ReplyResult modeReply(std::string_view text)
{
    if (charAt(text, 1) != '!')
        return rejected();
    return accepted({numberField(GatewayField::Mode, digitValue(charAt(text, 2)) != 0 ? 1 : 0)});
}

ReplyResult webLoginReply(GatewayField field, std::string_view text)
{
    const std::size_t count = leadingHexValue(text.substr(0, 2));
    if (text.size() != count + 2)
        return rejected();
    return accepted({textField(field, std::string(text.substr(2)))});
}

ReplyResult pairLinkReply(std::string_view text)
{
    if (!startsWith(text, "03"))
        return rejected();
    // Enabled has three states (the third undecided); protocol and role two each. Handling stops
    // after the first value beyond its states.
    const std::pair<GatewayField, int> values[] = {{GatewayField::PairEnabled, 2},
                                                   {GatewayField::PairProtocol, 1},
                                                   {GatewayField::PairRole, 1}};
    Updates updates;
    std::size_t pos = 3;
    for (const auto &[field, highest] : values) {
        const int value = digitValue(charAt(text, pos++));
        updates.push_back(numberField(field, value));
        if (value > highest)
            return stopped(std::move(updates));
    }
    return accepted(std::move(updates));
}

} // namespace

ReplyResult parseConfigReply(int replyCode, std::string_view text)
{
    if (replyCode <= kReplyNone)
        return {ReplyOutcome::Console, {}};

    switch (replyCode) {
    case kReplyGateway:
        return accepted({textField(GatewayField::Gateway, trimSpaces(text))});
    case kReplyMask:
        return accepted({textField(GatewayField::Mask, trimSpaces(text))});
    case kReplyMac:
        return accepted({textField(GatewayField::Mac, trimSpaces(text))});
    case kReplyCom1Status:
        return accepted({textField(GatewayField::ComStatus, trimSpaces(text), 0)});
    case kReplyCom2Status:
        return accepted({textField(GatewayField::ComStatus, trimSpaces(text), 1)});
    case kReplyCanParameters:
        return canParameterReply(text);
    case kReplyFirmware:
        return firmwareReply(text);
    case kReplyMode:
        return modeReply(text);
    case kReplyCom1Record:
    case kReplyCom2Record:
        if (!startsWith(text, "06"))
            return rejected();
        return accepted({textField(GatewayField::SerialRecord, std::string(text),
                                   replyCode == kReplyCom1Record ? 0 : 1)});
    case kReplySettingAck:
    case kReplyAddressAck:
        return startsWith(text, "OK") ? accepted({}) : rejected();
    case kReplyBitTiming:
        if (!startsWith(text, "06"))
            return rejected();
        return accepted({textField(GatewayField::BitTiming, std::string(midText(text, 5, 2)), 0),
                         textField(GatewayField::BitTiming, std::string(midText(text, 7, 2)), 1)});
    case kReplyWebId:
        return webLoginReply(GatewayField::WebId, text);
    case kReplyWebPassword:
        return webLoginReply(GatewayField::WebPassword, text);
    case kReplyPairLink:
        return pairLinkReply(text);
    case kReplyPairRemoteIp:
        return accepted({textField(GatewayField::PairRemoteIp, std::string(text))});
    default:
        return rejected();
    }
}

std::optional<std::size_t> incompleteReplyLength(int replyCode, std::string_view text)
{
    constexpr std::size_t kLongestComStatus = 32;
    // A reply of fixed length whose acceptance test is its first characters.
    const auto fixed = [text](std::string_view start,
                              std::size_t length) -> std::optional<std::size_t> {
        if (text.size() >= length || start.substr(0, text.size()) != text.substr(0, start.size()))
            return std::nullopt;
        return length;
    };
    switch (replyCode) {
    case kReplyCanParameters:
        return fixed("14", 22);
    case kReplyMode:
        return fixed("!", 2);
    case kReplyCom1Record:
    case kReplyCom2Record:
    case kReplyBitTiming:
        return fixed("06", 8);
    case kReplySettingAck:
    case kReplyAddressAck:
        return fixed("OK", 2);
    case kReplyPairLink:
        return fixed("03", 5);
    case kReplyGateway:
    case kReplyMask:
    case kReplyPairRemoteIp: {
        // A dotted address short of its fourth part ("192.168.", "192.168.255") is cut; one with
        // four parts may be whole and is taken.
        std::size_t dots = 0, digits = 0;
        for (const char c : text) {
            if (c == '.' && digits > 0 && dots < 3) {
                ++dots;
                digits = 0;
            } else if (c >= '0' && c <= '9' && digits < 3) {
                ++digits;
            } else {
                return std::nullopt;
            }
        }
        if (text.empty() || dots == 3)
            return std::nullopt;
        return text.size() + 1;
    }
    case kReplyCom1Status:
    case kReplyCom2Status: {
        // "9600,8,N,1": four parts, letters and digits; short of its fourth part it is cut. A
        // status text is short: a long one is not waited for, or a peer could have the link
        // hold an endless run of letters.
        if (text.size() >= kLongestComStatus)
            return std::nullopt;
        std::size_t commas = 0;
        bool partEmpty = true;
        for (const char c : text) {
            if (c == ',' && !partEmpty && commas < 3) {
                ++commas;
                partEmpty = true;
            } else if (std::isalnum(static_cast<unsigned char>(c))) {
                partEmpty = false;
            } else {
                return std::nullopt;
            }
        }
        if (text.empty() || (commas == 3 && !partEmpty))
            return std::nullopt;
        return text.size() + 1;
    }
    case kReplyMac: {
        // "00-0E-C6-12-34-56": hexadecimal pairs separated by "-".
        constexpr std::size_t kMacLength = 17;
        if (text.empty() || text.size() >= kMacLength)
            return std::nullopt;
        for (std::size_t i = 0; i < text.size(); ++i)
            if (i % 3 == 2 ? text[i] != '-' : !isHexDigit(text[i]))
                return std::nullopt;
        return kMacLength;
    }
    case kReplyFirmware:
        // Its length is unknown: one more character is the least it needs. A version text is
        // short; a long one is not waited for.
        if (text.size() >= 64 || !isFirmwareVersionStart(text))
            return std::nullopt;
        return text.size() + 1;
    case kReplyWebId:
    case kReplyWebPassword: {
        // Any two characters give a count, so any shorter text can still become a reply.
        const std::size_t length = text.size() < 2 ? 2 : leadingHexValue(text.substr(0, 2)) + 2;
        if (text.size() >= length)
            return std::nullopt;
        return length;
    }
    default:
        return std::nullopt;
    }
}

} // namespace talvex::protocol
