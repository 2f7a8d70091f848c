// SPDX-License-Identifier: MIT
// What a simulated gateway holds (its settings), how it misbehaves (faults) and how it is started.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <array>
#include <cstdint>
#include <optional>

namespace talvex::sim {

// Everything the gateway keeps; all queryable, changed by valid setting commands.
struct GatewayState {
    QByteArray gatewayAddress = "192.168.255.254";
    QByteArray subnetMask = "255.255.255.0";
    QByteArray macAddress = "00-0E-C6-12-34-56";
    QByteArray ipAddress = "192.168.255.1";
    std::array<QByteArray, 2> comStatus{"9600,8,N,1", "115200,8,N,1"};
    std::array<QByteArray, 2> comRecords{"06107100", "0620B100"}; // "06" + port + 5 positions
    QByteArray canParameters = "1800000000FFFFFFFF00";            // the 20-character payload
    QByteArray bitTiming = "00031C";                              // 6 characters as read back
    QByteArray firmware = "v1.1.1[sim]";
    int mode = 0; // 0 configuration, 1 operation
    QByteArray webId = "admin";
    QByteArray webPassword = "admin";
    int pairEnabled = 0, pairProtocol = 0, pairRole = 0;
    QByteArray pairRemoteIp = "192.168.255.2";
    QByteArray pendingIpAddress; // set by "08", becomes ipAddress at "33reset"; empty: none
};

struct Faults {
    int silentAfter = -1;    // answer this many configuration requests, then never again
    bool reject = false;     // answer every setting with "NG"
    bool ackOnly = false;    // answer every valid setting "OK" but change nothing
    int delayMs = 0;         // before every reply
    bool split = false;      // each reply in two writes with a short gap
    int dropAfter = -1;      // close both connections after this many replies (then count anew)
    bool refuseData = false; // do not listen on the data port
    int dataClients = 0;     // the data port takes this many clients at a time; 0: any number
    QByteArray unsolicited;  // sent on the configuration port after unsolicitedEveryMs of quiet
    int unsolicitedEveryMs = 0;
    int garbagePerSecond = 0; // random bytes on both ports
    QByteArray greet;         // sent once on each configuration connection as it opens
    // With split: only the replies to these. A query is named by its exact text ("99#P1"); a
    // setting or any other command by a prefix of its text ("99$P1"). Empty: every reply.
    QList<QByteArray> splitOnly;
};

// A bus that takes time: one frame at a time, each for its exact length at the bit rate.
struct BusTiming {
    bool enabled = false;                // off: an instant bus
    std::uint32_t userBitRate = 500'000; // for the "User Defined" baud rate
    int queueLimit = 256;                // frames waiting per sender; more are dropped and counted
};

// The pair link's port and its faults.
struct PairOptions {
    quint16 port = 0;         // 0: any free port (tests); a fleet's gateways share the first one's
    int delayMs = 0;          // each frame sent to the partner is held this long first
    double lossPercent = 0.0; // each frame sent to the partner is lost with this chance
    int dropEverySeconds = 0; // the pair connection is closed this often; 0: never
    std::optional<quint64> seed; // of the losses; none: a random one, logged
};

struct Options {
    QHostAddress listen = QHostAddress::LocalHost;
    quint16 configPort = 0; // 0: any free port (tests)
    quint16 dataPort = 0;
    quint16 slcanPort = 0; // 0 with slcanEnabled false: off
    bool slcanEnabled = false;
    bool echo = false;         // return each data frame to its sender too
    int generateRate = 0;      // frames per second put on the bus by the simulator itself; 0: off
    QByteArray generateFrame;  // gateway-dialect frame text to generate; empty: random frames
    bool recordTraffic = true; // keep configCommands() and dataReceived() (off for long runs)
    // After "33reset": how long every port refuses connections before the gateway answers again.
    int restartMs = 1000;
    Faults faults;
    GatewayState state;
    BusTiming busTiming;
    PairOptions pair;
};

} // namespace talvex::sim
