// SPDX-License-Identifier: MIT
// The status read's queries and the builders of the setting commands of the configuration channel.
#pragma once

#include "protocol/config_replies.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvex::protocol {

// Queries of the start-up status read, bare (no terminator).
inline constexpr std::string_view kQueryGateway = "13";
inline constexpr std::string_view kQueryMask = "15";
inline constexpr std::string_view kQueryMac = "21";
inline constexpr std::string_view kQueryCom1Status = "161";
inline constexpr std::string_view kQueryCom2Status = "162";
inline constexpr std::string_view kQueryCanParameters = "99#P1";
inline constexpr std::string_view kQueryFirmware = "99#PV";
inline constexpr std::string_view kQueryMode = "99#B";
inline constexpr std::string_view kQueryCom1Record = "99#P01";
inline constexpr std::string_view kQueryCom2Record = "99#P02";
inline constexpr std::string_view kQueryBitTiming = "99#P1B";
inline constexpr std::string_view kQueryWebId = "99#PWID";
inline constexpr std::string_view kQueryWebPassword = "99#PWPW";
inline constexpr std::string_view kQueryPairLink = "99#PPC";
inline constexpr std::string_view kQueryPairRemoteIp = "99#PPIP";

// When a query of the status read is sent.
enum class StatusQueryCondition {
    Always,
    UserDefinedBaud, // the bit timing: only when the gateway reported the baud rate "User Defined"
    WebLogin,        // only on firmware that has the web login
    PairLink,        // only on firmware that has the pair link
};
struct StatusQuery {
    std::string_view text;
    int replyCode;
    StatusQueryCondition condition;
};
// The status read, in the order it is sent; each query's reply is read under its code.
inline constexpr std::array<StatusQuery, 15> kStatusQueries{{
    {kQueryGateway, kReplyGateway, StatusQueryCondition::Always},
    {kQueryMask, kReplyMask, StatusQueryCondition::Always},
    {kQueryMac, kReplyMac, StatusQueryCondition::Always},
    {kQueryCom1Status, kReplyCom1Status, StatusQueryCondition::Always},
    {kQueryCom2Status, kReplyCom2Status, StatusQueryCondition::Always},
    {kQueryCanParameters, kReplyCanParameters, StatusQueryCondition::Always},
    {kQueryFirmware, kReplyFirmware, StatusQueryCondition::Always},
    {kQueryMode, kReplyMode, StatusQueryCondition::Always},
    {kQueryCom1Record, kReplyCom1Record, StatusQueryCondition::Always},
    {kQueryCom2Record, kReplyCom2Record, StatusQueryCondition::Always},
    {kQueryBitTiming, kReplyBitTiming, StatusQueryCondition::UserDefinedBaud},
    {kQueryWebId, kReplyWebId, StatusQueryCondition::WebLogin},
    {kQueryWebPassword, kReplyWebPassword, StatusQueryCondition::WebLogin},
    {kQueryPairLink, kReplyPairLink, StatusQueryCondition::PairLink},
    {kQueryPairRemoteIp, kReplyPairRemoteIp, StatusQueryCondition::PairLink},
}};
// A choice among the status read's queries: bit i stands for kStatusQueries[i]. A program that
// shows a few fields reads only their queries (the exporter: 6 of the 15).
using StatusQuerySet = std::uint32_t;
inline constexpr StatusQuerySet kEveryStatusQuery =
    (StatusQuerySet(1) << kStatusQueries.size()) - 1;
// The bit of one query of kStatusQueries (its text, e.g. kQueryFirmware); 0 for any other text.
constexpr StatusQuerySet statusQueryBit(std::string_view query)
{
    for (std::size_t i = 0; i < kStatusQueries.size(); ++i)
        if (kStatusQueries[i].text == query)
            return StatusQuerySet(1) << i;
    return 0;
}
// Whether a query under condition is sent, given the firmware code read so far and the baud-rate
// position the gateway reported earlier in the same read (-1 for none).
bool statusQueryWanted(StatusQueryCondition condition, std::int32_t firmwareCode, int baudRateRead);

inline constexpr std::string_view kResetCommand = "33reset";

// Serial port dialog lists; positions are part of the wire format.
inline constexpr std::array<std::string_view, 12> kSerialBaudRates{
    "110",  "150",  "300",   "600",   "1200",  "2400",
    "4800", "9600", "19200", "38400", "57600", "115200"};
inline constexpr std::array<std::string_view, 2> kSerialDataBits{"7", "8"};
inline constexpr std::array<std::string_view, 3> kSerialParities{"None", "Even", "Odd"};
inline constexpr std::array<std::string_view, 1> kSerialStopBits{"1"};

struct SerialSettings {
    int baudRate = 0; // positions in the lists above
    int dataBits = 0;
    int stopBits = 0;
    int parity = 0;
};
// port: 0 = COM1, 1 = COM2. "99$P0" + n + "05" + "0" + B + D + S + Y, e.g. "99$P02050B101".
std::string serialPortCommand(int port, const SerialSettings &s);
// The stored record for the same choice: "06" + n + "0" + B + D + S + Y, e.g. "0620B101".
std::string serialPortRecord(int port, const SerialSettings &s);
// Positions read back from a stored record (hex digits; a missing character reads as 0).
SerialSettings serialSettingsFromRecord(std::string_view record);
// The main window's text for a choice, e.g. "115200,8,E,1"; a position outside its list gives an
// empty item.
std::string serialPortDisplayText(const SerialSettings &s);

enum class WebField { Id = 0, Password = 1 };
inline constexpr std::size_t kWebTextMaxLength = 30;
// "99$PWID" / "99$PWPW" + two upper-case hex digits of the trimmed length + trimmed text.
std::string webLoginCommand(WebField field, std::string_view text);

// "99$PPC03" + enabled + protocol + role, each one decimal digit as stored.
std::string pairLinkCommand(int enabled, int protocol, int role);

enum class AddressKind { Gateway = 0, SubnetMask = 1, IpAddress = 2, PairRemoteIp = 3 };

struct AddressResult {
    bool ok = false;
    std::string text;  // the command (or field) when ok
    std::string error; // a sentence for the user when not ok
};
// The 12-digit field of a dotted address: "192.168.0.1" -> "192168000001". Refuses anything but
// four dot-separated decimal parts of 1-3 digits, each 0-255 (spaces around the text are trimmed).
AddressResult addressField(std::string_view dotted);
// "12" / "14" / "08" / "99$PPIP" + the 12-digit field.
AddressResult addressCommand(AddressKind kind, std::string_view dotted);

} // namespace talvex::protocol
