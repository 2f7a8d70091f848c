// SPDX-License-Identifier: MIT
// The configuration reply parser: (expected reply code, received bytes) -> outcome + field updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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

// Controls of the main window that a reply writes. Array controls carry their index in the update.
enum class Control {
    GatewayText,
    MaskText,
    MACText,
    ComText,       // index 0, 1
    CANSpecText,   // drop-down list
    CANBaudText,   // drop-down list; selecting runs the baud-rate behaviour
    ACCText,       // index 0..3
    ACMText,       // index 0..3
    ErrorResp,     // drop-down list
    TimestampResp, // drop-down list
    BTRText,       // index 0, 1
    WebIDText,
    WebPasswdText,
    ChkBoxEnableCANPair, // check state 0 clear, 1 ticked, 2 grey; setting runs its click behaviour
    Option1,             // protocol option group; index = button selected
    Option2,             // role option group; index = button selected
    TextPairDestIP,
};

enum class Panel { ConnStatus, Mode, FirVer };

struct SetText {
    Control control;
    int index; // array element, 0 for single controls
    std::string text;
    bool operator==(const SetText &) const = default;
};
struct SelectIndex { // drop-down list position
    Control control;
    int position;
    bool operator==(const SelectIndex &) const = default;
};
struct SetCheck {
    Control control;
    int state;
    bool operator==(const SetCheck &) const = default;
};
struct SelectOption { // Option1 / Option2 group: select button `button`
    Control control;
    int button;
    bool operator==(const SelectOption &) const = default;
};
struct SelectTab { // 0 "Settings", 1 "Test"; a change runs the tab-change behaviour
    int tab;
    bool operator==(const SelectTab &) const = default;
};
struct SetPanel {
    Panel panel;
    std::string text;
    bool operator==(const SetPanel &) const = default;
};
struct SetFirmwareCode {
    std::int32_t code;
    bool operator==(const SetFirmwareCode &) const = default;
};
struct StoreSerialRecord { // ComSettings[port] = record
    int port;
    std::string record;
    bool operator==(const StoreSerialRecord &) const = default;
};
enum class PairValue { Enabled, Protocol, Role };
struct SetPairValue { // PairEnabled / PairProtocol / PairRole
    PairValue which;
    int value;
    bool operator==(const SetPairValue &) const = default;
};
struct SetPairRemoteIp { // PairRemoteIP
    std::string text;
    bool operator==(const SetPairRemoteIp &) const = default;
};

using FieldUpdate = std::variant<SetText, SelectIndex, SetCheck, SelectOption, SelectTab, SetPanel,
                                 SetFirmwareCode, StoreSerialRecord, SetPairValue, SetPairRemoteIp>;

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
