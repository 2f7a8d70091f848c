// SPDX-License-Identifier: MIT
// Everything a gateway's status read tells, as values: filled reply by reply from the protocol's
// fields, so the window, talvex-ctl and profiles read one structure.
#pragma once

#include "protocol/config_replies.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace talvex::gateway {

// Which part of the status an update filled; the window shows each as it arrives.
enum class StatusField {
    Gateway,
    Mask,
    Mac,
    ComStatus,
    CanParameters,
    Firmware,
    Mode,
    ComRecord,
    BitTiming,
    WebId,
    WebPassword,
    PairLink,
    PairRemoteIp,
};

struct CanStatus {
    int specification = -1; // position in protocol::kCanSpecifications
    int baudRate = -1;      // position in protocol::kCanBaudRates
    std::array<QString, 4> acceptanceCode;
    std::array<QString, 4> acceptanceMask;
    int errorResponse = -1; // 0 No, 1 Yes
    int timestampResponse = -1;
};

struct PairStatus {
    int enabled = -1;  // 0 off, 1 on
    int protocol = -1; // 0 TCP, 1 UDP
    int role = -1;     // 0 Server, 1 Client
};

struct GatewayStatus {
    std::optional<QString> gateway, mask, mac;
    std::array<std::optional<QString>, 2> comStatus; // "9600,8,N,1"
    std::optional<CanStatus> can;
    std::optional<QString> firmware;
    std::optional<std::int32_t> firmwareCode;
    std::optional<int> mode;                         // 0 configuration, 1 operation
    std::array<std::optional<QString>, 2> comRecord; // "06107100"
    std::optional<std::array<QString, 2>> bitTiming; // BTR0, BTR1
    std::optional<QString> webId, webPassword;
    std::optional<PairStatus> pair;
    std::optional<QString> pairRemoteIp;

    // Takes one field of an accepted reply; returns the part it filled, if any (an array element
    // the reply cannot name fills nothing).
    std::optional<StatusField> apply(const protocol::FieldUpdate &update);
};

// "operation" or "configuration", as talvex-ctl and the exporter show the mode (0 configuration,
// else operation).
QString modeWord(int mode);
QString modeWord(const GatewayStatus &status);

} // namespace talvex::gateway
