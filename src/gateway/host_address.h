// SPDX-License-Identifier: MIT
// The one strict reading of a gateway's address as a user types it, for every program and window.
#pragma once

#include <QString>

namespace talvex::gateway {

// Empty when text names a gateway: a dotted quad of four numbers 0-255 without leading zeros,
// or a host name. Otherwise why not, as a sentence about what ("HOST", "--to"): the C library's
// short and numeric forms ("127.1", "127.0.42.01", "0x7f000001") would aim elsewhere.
QString hostAddressError(const QString &text, const QString &what = QStringLiteral("the address"));

// Whether text is a dotted quad in that strict form (no host name).
bool isStrictDottedQuad(const QString &text);

} // namespace talvex::gateway
