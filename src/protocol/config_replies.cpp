// SPDX-License-Identifier: MIT
// The configuration reply parser: (expected reply code, received bytes) -> outcome + field updates.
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
    updates.push_back(SelectIndex{Control::CANSpecText, *canStandard});
    updates.push_back(SelectIndex{Control::CANBaudText, digitValue(charAt(text, 4))});
    for (int m = 0; m < 4; ++m) {
        updates.push_back(SetText{Control::ACCText, m, std::string(midText(text, 5 + 2 * m, 2))});
        updates.push_back(SetText{Control::ACMText, m, std::string(midText(text, 13 + 2 * m, 2))});
    }
    const auto error = strictListPosition(text, 21, kNoYes.size());
    if (!error)
        return stopped(std::move(updates));
    updates.push_back(SelectIndex{Control::ErrorResp, *error});
    const auto timestamp = strictListPosition(text, 22, kNoYes.size());
    if (!timestamp)
        return stopped(std::move(updates));
    updates.push_back(SelectIndex{Control::TimestampResp, *timestamp});
    return accepted(std::move(updates));
}

ReplyResult firmwareReply(std::string_view text)
{
    if (charAt(text, 1) != 'v')
        return rejected();
    Updates updates{SetPanel{Panel::FirVer, std::string(text)}};
    const auto code = ComputeFirmwareVersionCode(text);
    if (!code)
        return stopped(std::move(updates));
    updates.push_back(SetFirmwareCode{*code});
    return accepted(std::move(updates));
}

ReplyResult modeReply(std::string_view text)
{
    if (charAt(text, 1) != '!')
        return rejected();
    if (digitValue(charAt(text, 2)) != 0)
        return accepted({SelectTab{1}, SetPanel{Panel::Mode, "Operation Mode"}});
    return accepted({SelectTab{0}, SetPanel{Panel::Mode, "Configuration Mode"}});
}

ReplyResult webLoginReply(Control control, std::string_view text)
{
    const std::size_t count = leadingHexValue(text.substr(0, 2));
    if (text.size() != count + 2)
        return rejected();
    return accepted({SetText{control, 0, std::string(text.substr(2))}});
}

ReplyResult pairLinkReply(std::string_view text)
{
    if (!startsWith(text, "03"))
        return rejected();
    Updates updates;
    const int enabled = digitValue(charAt(text, 3));
    updates.push_back(SetPairValue{PairValue::Enabled, enabled});
    if (enabled > 2) // a check box has three states only
        return stopped(std::move(updates));
    updates.push_back(SetCheck{Control::ChkBoxEnableCANPair, enabled});

    const std::pair<PairValue, Control> options[] = {{PairValue::Protocol, Control::Option1},
                                                     {PairValue::Role, Control::Option2}};
    std::size_t pos = 4;
    for (const auto &[which, control] : options) {
        const int value = digitValue(charAt(text, pos++));
        updates.push_back(SetPairValue{which, value});
        if (value > 1) // each group has two buttons
            return stopped(std::move(updates));
        updates.push_back(SelectOption{control, value});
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
        return accepted({SetText{Control::GatewayText, 0, trimSpaces(text)}});
    case kReplyMask:
        return accepted({SetText{Control::MaskText, 0, trimSpaces(text)}});
    case kReplyMac:
        return accepted({SetText{Control::MACText, 0, trimSpaces(text)}});
    case kReplyCom1Status:
        return accepted({SetText{Control::ComText, 0, trimSpaces(text)}});
    case kReplyCom2Status:
        return accepted({SetText{Control::ComText, 1, trimSpaces(text)}});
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
        return accepted(
            {StoreSerialRecord{replyCode == kReplyCom1Record ? 0 : 1, std::string(text)}});
    case kReplySettingAck:
    case kReplyAddressAck:
        return startsWith(text, "OK") ? accepted({}) : rejected();
    case kReplyBitTiming:
        if (!startsWith(text, "06"))
            return rejected();
        return accepted({SetText{Control::BTRText, 0, std::string(midText(text, 5, 2))},
                         SetText{Control::BTRText, 1, std::string(midText(text, 7, 2))}});
    case kReplyWebId:
        return webLoginReply(Control::WebIDText, text);
    case kReplyWebPassword:
        return webLoginReply(Control::WebPasswdText, text);
    case kReplyPairLink:
        return pairLinkReply(text);
    case kReplyPairRemoteIp:
        return accepted({SetPairRemoteIp{std::string(text)},
                         SetText{Control::TextPairDestIP, 0, std::string(text)}});
    default:
        return rejected();
    }
}

std::optional<std::size_t> incompleteReplyLength(int replyCode, std::string_view text)
{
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
        // "9600,8,N,1": four parts, letters and digits; short of its fourth part it is cut.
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
