// SPDX-License-Identifier: MIT
// What a simulated gateway's timed bus and pair link have carried and dropped, for tests and logs.
#pragma once

#include <QtGlobal>

namespace talvex::sim {

struct BusStats {
    quint64 framesCarried = 0;
    quint64 bitsCarried = 0;   // stuff bits and interframe space included
    quint64 framesDropped = 0; // found their sender's queue full
};

struct PairStats {
    bool up = false;
    int connections = 0;           // times the link came up
    quint64 framesSent = 0;        // written to the partner
    quint64 framesReceived = 0;    // from the partner, put on this bus
    quint64 framesLost = 0;        // to --pair-loss
    quint64 framesDroppedDown = 0; // from the bus while the link was down
};

} // namespace talvex::sim
