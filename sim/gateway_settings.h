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

// Answers one command against the state, applying a valid setting. With rejectSettings every
// setting is answered "NG" and changes nothing.
ConfigOutcome handleConfigCommand(GatewayState &state, const QByteArray &command,
                                  bool rejectSettings);

// Applies what a restart applies (the pending IP address).
void applyRestart(GatewayState &state);

} // namespace talvex::sim
