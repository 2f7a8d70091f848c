// SPDX-License-Identifier: MIT
// A gateway profile: the settings a user wants, as the JSON file talvex-ctl and the window's
// "Save/Apply Gateway Settings" read and write; parsing with exact errors, the status as a
// profile, and the differences between two profiles.
#pragma once

#include "gateway/gateway_status.h"
#include "protocol/config_commands.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace talvex::gateway {

// Every key is optional: a profile names only what it wants compared and applied. List values
// are positions in the window's own lists (protocol::kCanBaudRates, kSerialParities, ...).
struct Profile {
    struct Can {
        std::optional<int> specification, baudRate;
        std::optional<QString> bitTiming;      // BTR0 then BTR1, four hex digits
        std::optional<QString> acceptanceCode; // eight hex digits
        std::optional<QString> acceptanceMask;
        std::optional<bool> errorResponse, timestampResponse;
        bool operator==(const Can &) const = default;
    };
    struct Com {
        std::optional<int> baudRate, dataBits, parity, stopBits;
        bool operator==(const Com &) const = default;
    };
    struct Web {
        std::optional<QString> id, password;
        bool operator==(const Web &) const = default;
    };
    struct Pair {
        std::optional<bool> enabled;
        std::optional<int> protocol, role; // 0 TCP / 1 UDP; 0 Server / 1 Client
        std::optional<QString> remoteIp;
        bool operator==(const Pair &) const = default;
    };
    struct Network {
        std::optional<QString> gateway, mask;
        bool operator==(const Network &) const = default;
    };

    std::optional<Can> can;
    std::array<std::optional<Com>, 2> com;
    std::optional<Web> web;
    std::optional<Pair> pair;
    std::optional<Network> network;
    bool operator==(const Profile &) const = default;
};

struct ProfileParse {
    std::optional<Profile> profile;
    QString key;   // "can.baud_rate"; empty for an error of the whole file
    QString error; // a sentence naming the key and what it allows
};

// Reads a profile file's text. Unknown sections and keys are errors: a typo must not pass
// silently as "nothing to change".
ProfileParse parseProfile(const QByteArray &json);
// The file's text: indented JSON, keys in a fixed order, one trailing line feed.
QByteArray profileJson(const Profile &profile);

// What a status read says, as a profile: every section the gateway reported. Without secrets
// the web password is left out.
Profile profileOfStatus(const GatewayStatus &status, bool withSecrets = true);

// Whether profile names the section ("can", "com1", "com2", "web", "pair", "network").
bool namesSection(const Profile &profile, const QString &section);
// The sections profile names, in the file's order.
QStringList namedSections(const Profile &profile);

// One key whose wanted value differs from the actual one (texts as the profile writes them).
struct KeyDifference {
    QString section; // "can", "com1", "com2", "web", "pair", "network"
    QString key;     // "baud_rate"
    QString wanted;  // a password: "(hidden)"
    QString actual;  // "(none)" when the gateway did not report it
};
// The keys that wanted names and actual does not match, in the profile's order.
QList<KeyDifference> profileDifferences(const Profile &wanted, const Profile &actual);

// The status read's queries that tell the sections profile names: a read of only these is
// enough to compare a gateway with it.
protocol::StatusQuerySet statusQueriesOf(const Profile &profile);
// A section as a sentence names it: "CAN parameters", "COM1", "web login", "pair link".
QString sectionTitle(const QString &section);
// A key as a list of settings names it: "CAN baud rate", "COM2 parity", "Web ID", "Subnet mask".
QString keyLabel(const QString &section, const QString &key);

} // namespace talvex::gateway
