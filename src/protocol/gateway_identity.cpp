// SPDX-License-Identifier: MIT
// The scan's replies, checked strictly: a peer that answers something else is not a gateway.
#include "protocol/gateway_identity.h"

#include "protocol/can_parameters.h"

#include <cctype>

namespace talvex::protocol {

namespace {

bool isHex(char c)
{
    // The cast keeps bytes above 0x7F from reaching isxdigit as negative values, which the C
    // library does not accept.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isPrintable(std::string_view text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

// "00-0E-C6-12-34-56"
bool isMac(std::string_view text)
{
    if (text.size() != 17)
        return false;
    // Every third position (2, 5, 8, 11, 14) must be a dash, and all others hexadecimal digits of
    // either case.
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i % 3 == 2 ? text[i] != '-' : !isHex(text[i]))
            return false;
    return true;
}

} // namespace

bool takeIdentityReply(GatewayIdentity &identity, std::size_t index, std::string_view reply)
{
    // Each case writes only its own field, and only after the reply passes its check, so a
    // rejected reply leaves identity as it was.
    switch (index) {
    case 0:
        // The firmware reply must begin with 'v' and hold 2 to 64 printable characters; its
        // version form is not checked here.
        if (reply.size() < 2 || reply.size() > 64 || reply.front() != 'v' || !isPrintable(reply))
            return false;
        identity.firmware = reply;
        return true;
    case 1:
        if (reply.size() != 2 || reply[0] != '!' || (reply[1] != '0' && reply[1] != '1'))
            return false;
        // "!0" gives mode 0 and "!1" mode 1.
        identity.mode = reply[1] - '0';
        return true;
    case 2:
        // Only the dashed form is accepted here, unlike canonicalMac.
        if (!isMac(reply))
            return false;
        identity.mac = reply;
        return true;
    case 3:
        // "14" + specification digit + baud-rate digit + 16 hex digits + two response digits.
        if (reply.size() != 22 || reply.substr(0, 2) != "14" ||
            !std::isdigit(static_cast<unsigned char>(reply[3])))
            return false;
        // Only the baud-rate digit at position 3 (from 0) is kept; the specification digit at
        // position 2 and the remaining characters are checked for length alone.
        identity.baudRate = reply[3] - '0';
        return true;
    default:
        // An index past the four queries has no reply to accept.
        return false;
    }
}

bool takeBitTimingReply(GatewayIdentity &identity, std::string_view reply)
{
    // Positions 2 and 3 are not checked; positions 4 to 7 must be hexadecimal.
    if (reply.size() != 8 || reply.substr(0, 2) != "06" || !isHex(reply[4]) || !isHex(reply[5]) ||
        !isHex(reply[6]) || !isHex(reply[7]))
        return false;
    identity.bitTiming = reply.substr(4, 4);
    return true;
}

std::optional<std::string> canonicalMac(std::string_view text)
{
    // The character at position 2 decides which separator, '-' or ':', the whole address must use.
    if (text.size() != 17 || (text[2] != '-' && text[2] != ':'))
        return std::nullopt;
    std::string mac(text);
    // "00:0e:c6:12:34:56" becomes "00-0E-C6-12-34-56"; a text mixing separators is refused at its
    // first mismatch.
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i % 3 == 2) {
            if (mac[i] != text[2])
                return std::nullopt;
            mac[i] = '-';
        } else if (!isHex(mac[i])) {
            return std::nullopt;
        } else {
            mac[i] = char(std::toupper(static_cast<unsigned char>(mac[i])));
        }
    }
    return mac;
}

std::string_view modeName(int mode)
{
    // Any mode other than 0 is named as operation.
    return mode == 0 ? "Configuration Mode" : "Operation Mode";
}

std::string_view modeKey(int mode)
{
    return mode == 0 ? "configuration" : "operation";
}

std::string bitRateText(const GatewayIdentity &identity)
{
    std::string text(kCanBaudRates.at(std::size_t(identity.baudRate)));
    // The BTR values are added only for the user-defined rate, and only once takeBitTimingReply
    // has filled them.
    if (identity.baudRate == kUserDefinedBaud && !identity.bitTiming.empty())
        text += " (BTR " + identity.bitTiming + ")";
    return text;
}

} // namespace talvex::protocol
