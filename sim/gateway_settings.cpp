// SPDX-License-Identifier: MIT
// Parsing of configuration commands and building of their replies, independent of the utility's
// own builders and parsers so that a mistake in one is not mirrored in the other.
#include "sim/gateway_settings.h"

#include <array>
#include <string_view>

namespace talvex::sim {

namespace {

const QByteArray kOk = "OK";
const QByteArray kRejected = "NG";
const QByteArray kInvalid = "ERR";
constexpr qsizetype kWebTextMax = 30;

// Baud rates of the serial port records, by their position in the record.
constexpr std::array<const char *, 12> kSerialBauds{"110",   "150",   "300",   "600",
                                                    "1200",  "2400",  "4800",  "9600",
                                                    "19200", "38400", "57600", "115200"};
constexpr std::array<char, 3> kParityLetters{'N', 'E', 'O'};

// Compares the whole command, not a prefix, so "99#P1" does not match "99#P1B" and the reverse.
bool is(const QByteArray &command, std::string_view text)
{
    return command.size() == qsizetype(text.size()) &&
           std::string_view(command.constData(), std::size_t(command.size())) == text;
}

bool isDigitIn(char c, char low, char high)
{
    return c >= low && c <= high;
}

bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

bool allUpperHex(const QByteArray &text)
{
    for (const char c : text) {
        if (!isUpperHex(c))
            return false;
    }
    return true;
}

// Precondition: c passes isUpperHex; any other character gives a meaningless value.
int upperHexValue(char c)
{
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

// Gives two digits up to 255 and more beyond. The web texts it measures are capped at kWebTextMax,
// so their length prefix is always two digits.
QByteArray hex2(qsizetype value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(2, '0');
}

// "192168000001" -> "192.168.0.1"; empty when not 12 digits or a group is above 255.
QByteArray dottedAddress(const QByteArray &field)
{
    if (field.size() != 12)
        return {};
    QByteArrayList parts;
    for (int group = 0; group < 4; ++group) {
        int value = 0;
        for (int i = 0; i < 3; ++i) {
            const char c = field[group * 3 + i];
            if (!isDigitIn(c, '0', '9'))
                return {};
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return {};
        parts.append(QByteArray::number(value));
    }
    return parts.join('.');
}

// The gateway's queries, each sent bare, and its answer from the state.
struct Query {
    std::string_view text;
    QByteArray (*answer)(const GatewayState &);
};

// Each query's answer is built from the state at the moment it is asked, so a setting applied
// earlier is seen at once. The "99#PWID" and "99#PWPW" answers use the same two-hex-digit length
// prefix that applyWebText reads.
const std::array<Query, 15> kQueries{{
    {"13",
     [](const GatewayState &s) {
         return s.gatewayAddress;
     }},
    {"15",
     [](const GatewayState &s) {
         return s.subnetMask;
     }},
    {"21",
     [](const GatewayState &s) {
         return s.macAddress;
     }},
    {"161",
     [](const GatewayState &s) {
         return s.comStatus[0];
     }},
    {"162",
     [](const GatewayState &s) {
         return s.comStatus[1];
     }},
    {"99#P1",
     [](const GatewayState &s) {
         return "14" + s.canParameters;
     }},
    {"99#PV",
     [](const GatewayState &s) {
         return s.firmware;
     }},
    {"99#B",
     [](const GatewayState &s) {
         return "!" + QByteArray::number(s.mode);
     }},
    {"99#P01",
     [](const GatewayState &s) {
         return s.comRecords[0];
     }},
    {"99#P02",
     [](const GatewayState &s) {
         return s.comRecords[1];
     }},
    {"99#P1B",
     [](const GatewayState &s) {
         return "06" + s.bitTiming;
     }},
    {"99#PWID",
     [](const GatewayState &s) {
         return hex2(s.webId.size()) + s.webId;
     }},
    {"99#PWPW",
     [](const GatewayState &s) {
         return hex2(s.webPassword.size()) + s.webPassword;
     }},
    {"99#PPC",
     [](const GatewayState &s) {
         return "03" + QByteArray::number(s.pairEnabled) + QByteArray::number(s.pairProtocol) +
                QByteArray::number(s.pairRole);
     }},
    {"99#PPIP",
     [](const GatewayState &s) {
         return s.pairRemoteIp;
     }},
}};

constexpr std::string_view kRestart = "33reset";

// Only a shape check: anything starting with "99$", or 14 characters starting with "12", "14" or
// "08". Commands of this shape get "NG" in Reject mode even when they are invalid. Any other
// command gets "ERR".
bool isSettingShape(const QByteArray &c)
{
    if (c.startsWith("99$"))
        return true;
    return c.size() == 14 && (c.startsWith("12") || c.startsWith("14") || c.startsWith("08"));
}

// The 20 CAN parameter characters: two list digits, code and mask in hex, two response digits.
bool validCanPayload(const QByteArray &p)
{
    return p.size() == 20 && isDigitIn(p[0], '0', '1') && isDigitIn(p[1], '0', '9') &&
           allUpperHex(p.mid(2, 16)) && isDigitIn(p[18], '0', '1') && isDigitIn(p[19], '0', '1');
}

bool applyCanParameters(GatewayState &s, const QByteArray &c)
{
    // The defaults command is sent with a carriage return; the gateway takes either form.
    const QByteArray body = c.endsWith('\r') ? c.chopped(1) : c;
    // 27 characters: the 7-character "99$P114" prefix plus the 20 payload characters.
    if (body.size() != 27 || !body.startsWith("99$P114"))
        return false;
    const QByteArray payload = body.mid(7);
    if (!validCanPayload(payload))
        return false;
    s.canParameters = payload;
    return true;
}

bool applyBitTiming(GatewayState &s, const QByteArray &c)
{
    // "99$P1B04" followed by exactly four upper-case hex characters.
    if (c.size() != 12 || !c.startsWith("99$P1B04") || !allUpperHex(c.mid(8)))
        return false;
    // Keeps the first two characters of the stored timing, padded with '0' if shorter, and
    // replaces the rest with the four new ones.
    s.bitTiming = s.bitTiming.left(2).leftJustified(2, '0') + c.mid(8);
    return true;
}

bool applySerial(GatewayState &s, const QByteArray &c)
{
    // "99$P0" n "05" "0" B D S Y
    if (c.size() != 13 || !c.startsWith("99$P0") || !isDigitIn(c[5], '1', '2') ||
        c.mid(6, 2) != "05" || c[8] != '0')
        return false;
    // Example "99$P01050710" + "0": port 1, b '7' gives kSerialBauds[7] "9600", d '1' gives ",8,",
    // parity '0' gives 'N'. The status becomes "9600,8,N,1" and the record becomes "06" "1"
    // "07100".
    const char b = c[9], d = c[10], stop = c[11], parity = c[12];
    // b indexes the 12 baud rates, so it is limited to 0 to B. Parity indexes the three letters,
    // so it is limited to '0' to '2'.
    if (!isUpperHex(b) || upperHexValue(b) > 0xB || !isDigitIn(d, '0', '1') || stop != '0' ||
        !isDigitIn(parity, '0', '2'))
        return false;
    const int port = c[5] - '1';
    s.comRecords[std::size_t(port)] = "06" + c.mid(5, 1) + c.mid(8, 5);
    s.comStatus[std::size_t(port)] = QByteArray(kSerialBauds[std::size_t(upperHexValue(b))]) +
                                     (d == '0' ? ",7," : ",8,") +
                                     kParityLetters[std::size_t(parity - '0')] + ",1";
    return true;
}

bool applyWebText(QByteArray &field, const QByteArray &c)
{
    if (c.size() < 9 || !isUpperHex(c[7]) || !isUpperHex(c[8]))
        return false;
    // Two upper-case hex digits give the length: "99$PWID05admin" has length 5 and text "admin". A
    // length that differs from the text, a text over 30 characters, or a control or non-ASCII
    // character is refused.
    const qsizetype length = upperHexValue(c[7]) * 16 + upperHexValue(c[8]);
    const QByteArray text = c.mid(9);
    if (length != text.size() || length > kWebTextMax)
        return false;
    for (const char ch : text) {
        if (ch < 0x20 || ch > 0x7E)
            return false;
    }
    field = text;
    return true;
}

bool applyPairLink(GatewayState &s, const QByteArray &c)
{
    if (c.size() != 11 || !c.startsWith("99$PPC03"))
        return false;
    for (int i = 8; i < 11; ++i) {
        if (!isDigitIn(c[i], '0', '1'))
            return false;
    }
    s.pairEnabled = c[8] - '0';
    s.pairProtocol = c[9] - '0';
    s.pairRole = c[10] - '0';
    return true;
}

bool applyAddress(QByteArray &field, const QByteArray &address)
{
    const QByteArray dotted = dottedAddress(address);
    if (dotted.isEmpty())
        return false;
    field = dotted;
    return true;
}

bool applySetting(GatewayState &s, const QByteArray &c)
{
    // The prefixes here are disjoint. The size check below applies only to the address commands
    // that start with "12", "14" or "08".
    if (c.startsWith("99$P114"))
        return applyCanParameters(s, c);
    if (c.startsWith("99$P1B"))
        return applyBitTiming(s, c);
    if (c.startsWith("99$P0"))
        return applySerial(s, c);
    if (c.startsWith("99$PWID"))
        return applyWebText(s.webId, c);
    if (c.startsWith("99$PWPW"))
        return applyWebText(s.webPassword, c);
    if (c.startsWith("99$PPC"))
        return applyPairLink(s, c);
    // 19 characters: the 7-character prefix plus a 12-digit address.
    if (c.startsWith("99$PPIP"))
        return c.size() == 19 && applyAddress(s.pairRemoteIp, c.mid(7));
    if (c.size() != 14)
        return false;
    if (c.startsWith("12"))
        return applyAddress(s.gatewayAddress, c.mid(2));
    if (c.startsWith("14"))
        return applyAddress(s.subnetMask, c.mid(2));
    // "08" only stores a pending address; applyRestart moves it into ipAddress.
    if (c.startsWith("08"))
        return applyAddress(s.pendingIpAddress, c.mid(2));
    return false;
}

} // namespace

ConfigOutcome handleConfigCommand(GatewayState &state, const QByteArray &command, SettingMode mode)
{
    // Empty reply and restart set: the caller decides what a restart does to the connections.
    if (is(command, kRestart))
        return {{}, true};
    for (const Query &query : kQueries) {
        if (is(command, query.text))
            return {query.answer(state), false, true};
    }
    if (!isSettingShape(command))
        return {kInvalid, false};
    // Reject mode refuses every setting-shaped command before any validation.
    if (mode == SettingMode::Reject)
        return {kRejected, false};
    // A setting is applied to a copy first so that an invalid one changes nothing.
    GatewayState next = state;
    if (!applySetting(next, command))
        return {kInvalid, false};
    // In AcknowledgeOnly mode the validated copy is discarded, yet the reply is still "OK".
    if (mode == SettingMode::Apply)
        state = next;
    return {kOk, false};
}

void applyRestart(GatewayState &state)
{
    // An empty pending address means no "08" arrived since the last restart, and ipAddress is
    // kept.
    if (!state.pendingIpAddress.isEmpty()) {
        state.ipAddress = state.pendingIpAddress;
        state.pendingIpAddress.clear();
    }
}

} // namespace talvex::sim
