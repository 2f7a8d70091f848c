// SPDX-License-Identifier: MIT
// The configuration reply parser: (expected reply code, received bytes) -> outcome + gateway
// fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvex::protocol {

// Reply codes of the configuration channel: queries 1-10 and 13-17, acknowledgements 11 and 12.
enum ReplyCode : int {
    kReplyNone = 0,
    kReplyGateway = 1,
    kReplyMask = 2,
    kReplyMac = 3,
    kReplyCom1Status = 4,
    kReplyCom2Status = 5,
    kReplyCanParameters = 6,
    kReplyFirmware = 7,
    kReplyMode = 8,
    kReplyCom1Record = 9,
    kReplyCom2Record = 10,
    kReplySettingAck = 11,
    kReplyAddressAck = 12,
    kReplyBitTiming = 13,
    kReplyWebId = 14,
    kReplyWebPassword = 15,
    kReplyPairLink = 16,
    kReplyPairRemoteIp = 17,
    kReplyCodeMax = 17,
};

// The gateway's fields that the replies report.
enum class GatewayField {
    Gateway,           // text: the default gateway's address
    Mask,              // text: the subnet mask
    Mac,               // text: the MAC address
    ComStatus,         // text, index = port (0 COM1, 1 COM2): "9600,8,N,1"
    CanSpecification,  // number: position in kCanSpecifications
    CanBaudRate,       // number: position in kCanBaudRates (kUserDefinedBaud: the bit timing rules)
    AcceptanceCode,    // text, index = byte 0..3: two hexadecimal digits
    AcceptanceMask,    // text, index = byte 0..3
    ErrorResponse,     // number: position in kNoYes
    TimestampResponse, // number: position in kNoYes
    BitTiming,         // text, index = register (0 BTR0, 1 BTR1)
    Firmware,          // text: the version as the gateway sent it
    FirmwareCode,      // number: the version as one comparable number
    Mode,              // number: 0 configuration, 1 operation
    SerialRecord,      // text, index = port: the stored record, "06107100"
    WebId,             // text
    WebPassword,       // text
    PairEnabled,       // number: 0 off, 1 on, 2 undecided
    PairProtocol,      // number: 0 TCP, 1 UDP
    PairRole,          // number: 0 Server, 1 Client
    PairRemoteIp,      // text
};

// One value a reply reported: a number or a text (bytes as received), by the field's kind.
struct FieldUpdate {
    GatewayField field;
    int index = 0; // element of an array field, 0 for the others
    std::int32_t number = 0;
    std::string text;
    bool operator==(const FieldUpdate &) const = default;
};

inline FieldUpdate numberField(GatewayField field, std::int32_t number, int index = 0)
{
    return {field, index, number, {}};
}

inline FieldUpdate textField(GatewayField field, std::string text, int index = 0)
{
    return {field, index, 0, std::move(text)};
}

enum class ReplyOutcome {
    Console,  // no reply expected (code <= 0): the text goes to the console box as it is
    Rejected, // acceptance test failed (or code > 17): nothing changes
    Accepted, // every field of the row was taken
    Stopped,  // accepted, but handling stopped at an unusable field; earlier updates stand
};

struct ReplyResult {
    ReplyOutcome outcome;
    std::vector<FieldUpdate> updates; // to apply in this order
};

// What the dispatcher does with one data arrival of the configuration channel, given the code
// of the reply that is expected. Pure: the caller applies the updates and the state changes:
// Console: show text; Rejected: received=false, code=0; Accepted: received=true, code=0;
// Stopped: received=true, code unchanged.
ReplyResult parseConfigReply(int replyCode, std::string_view text);

// Whether a reply that TCP may have split is worth waiting for: when `text` is shorter than the
// known length of a reply under `replyCode` and can still become one that passes the code's
// acceptance test, the length it must reach (for the web login texts, the least length known so
// far); otherwise std::nullopt and the text is handled as it stands. The MAC address waits for its
// 17 characters; a firmware version that is not whole yet ("v1.1.", "v1.1.1[x"), an address short
// of its fourth part ("192.168.") and a COM status short of its fourth ("9600,8") wait for one
// more character at least.
std::optional<std::size_t> incompleteReplyLength(int replyCode, std::string_view text);

} // namespace talvex::protocol
