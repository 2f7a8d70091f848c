// SPDX-License-Identifier: MIT
// The values the whole program shares (one object, owned by the application, no globals).
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace talvex::link {

struct SharedState {
    QString GatewayIP;              // trimmed IP text of the last connect attempt
    std::int16_t ReplyTimeout = 0;  // ms; bounds the connection wait and every reply wait
    std::int16_t ConfigReplyType = 0;
    bool ConfigReplyReceived = false;
    std::int32_t FirmwareVersionCode = 0;
    std::int16_t AddressFieldType = 0;
    std::int16_t ComPortIndex = 0;
    std::int16_t WebFieldType = 0;
    std::array<QString, 3> ComSettings; // 0 = COM1, 1 = COM2 serial records
    std::int16_t PairEnabled = 0;
    std::int16_t PairProtocol = 0;
    std::int16_t PairRole = 0;
    QString PairRemoteIP;
};

} // namespace talvex::link
