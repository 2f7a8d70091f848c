// SPDX-License-Identifier: MIT
// Checking a typed gateway address with the protocol layer's strict parser.
#include "gateway/host_address.h"

#include "protocol/address_target.h"

namespace talvex::gateway {

namespace {

// Latin-1 only: anything else cannot be an address, and must not pass by a lossy conversion.
std::string latin1(const QString &text, bool &ok)
{
    const QByteArray bytes = text.toLatin1();
    ok = QString::fromLatin1(bytes) == text;
    return bytes.toStdString();
}

} // namespace

QString hostAddressError(const QString &text, const QString &what)
{
    bool ok = false;
    const std::string bytes = latin1(text, ok);
    if (ok && protocol::isAcceptedHost(bytes))
        return {};
    return QStringLiteral("%1 \"%2\" is neither an IPv4 address in dotted-quad form (four numbers "
                          "0-255, no leading zeros) nor a host name")
        .arg(what, text);
}

bool isStrictDottedQuad(const QString &text)
{
    bool ok = false;
    const std::string bytes = latin1(text, ok);
    return ok && protocol::parseDottedQuad(bytes).has_value();
}

} // namespace talvex::gateway
