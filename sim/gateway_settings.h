// SPDX-License-Identifier: MIT
// The gateway's settings as its configuration commands see them: one command in, one reply out.
#pragma once

#include "sim/options.h"

#include <QByteArray>

namespace talvex::sim {

struct ConfigOutcome {
    QByteArray reply;     // empty: nothing is sent
    bool restart = false; // "33reset": apply the pending IP address and close both connections
    bool query = false;   // the command was one of the gateway's queries
};

// How settings are treated: applied, refused with "NG", or acknowledged but not applied.
enum class SettingMode { Apply, Reject, AcknowledgeOnly };

// Answers one command against the state; a valid setting is handled as mode says.
ConfigOutcome handleConfigCommand(GatewayState &state, const QByteArray &command,
                                  SettingMode mode = SettingMode::Apply);

// Applies what a restart applies (the pending IP address).
void applyRestart(GatewayState &state);

} // namespace talvex::sim
