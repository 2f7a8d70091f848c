// SPDX-License-Identifier: MIT
// Wire bytes made readable for one log line.
#pragma once

#include <QByteArray>
#include <QString>

namespace talvex::sim {

// Printable ASCII stays; backslash, CR, LF, tab, BEL and every other byte become C escapes
// ("\r", "\x00", "\xFF"), so a line never breaks and nothing is hidden.
QString escapedBytes(const QByteArray &bytes);

} // namespace talvex::sim
