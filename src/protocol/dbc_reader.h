// SPDX-License-Identifier: MIT
// Reads a DBC file into a CAN database, whole or not at all.
#pragma once

#include "protocol/can_database.h"

#include <optional>
#include <string>
#include <string_view>

namespace talvex::protocol {

struct DbcLoad {
    std::optional<CanDatabase> database; // set when the whole file was read
    DbcError error;                      // set when it was not
};

// The file's text as UTF-8: UTF-8 stays (a byte-order mark dropped), anything else is read as
// Windows-1252.
std::string dbcTextAsUtf8(std::string_view bytes);

// Reads DBC text; fileName only labels errors.
DbcLoad readDbc(std::string_view bytes, std::string_view fileName);

// Reads a DBC file from disk.
DbcLoad loadDbcFile(const std::string &path);

// Sets the signal's shift, mask and bytes needed; false when its bits do not lie within a message
// of this many bytes.
bool layoutSignal(DbcSignal &signal, unsigned messageBytes);

} // namespace talvex::protocol
