// SPDX-License-Identifier: MIT
// The inventory of a provisioning line: one CSV row per unit that ended, appended and flushed
// to disk as it ends, read back first so that a line can stop and resume.
#pragma once

#include "protocol/address_target.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

namespace talvex::gateway {

struct InventoryRow {
    QDateTime time;
    QString mac;
    QString firmware;
    QString address;     // the address the unit was given; empty when it never got one
    QString result;      // "ok", "failed at STAGE: reason" or kNotConfirmed
    QStringList changed; // the profile's sections that were changed
    bool ok() const { return result == QLatin1String("ok"); }
};

inline constexpr const char *kNotConfirmed = "address set, not confirmed";

class Inventory {
public:
    // Reads path when it exists. False with errorString() when it cannot be read or is not an
    // inventory (a header of other columns, a row that is not CSV).
    bool open(const QString &path);
    QString errorString() const { return error_; }

    const std::vector<InventoryRow> &rows() const { return rows_; }
    // The address a unit with this MAC was provisioned at, or an empty text.
    QString provisionedAt(const QString &mac) const;
    // Whether an address was ever given to a unit (confirmed or not): it is not given again.
    bool addressUsed(protocol::Ipv4 address) const { return used_.contains(address); }

    // Appends one row, the header first in a new file, and waits until it is on disk (fsync).
    // False with errorString() when it could not be written.
    bool append(const InventoryRow &row);

    static QString header();
    static QString rowText(const InventoryRow &row);

private:
    void take(const InventoryRow &row);

    QString path_;
    QString error_;
    std::vector<InventoryRow> rows_;
    QSet<protocol::Ipv4> used_;
};

} // namespace talvex::gateway
