// SPDX-License-Identifier: MIT
// The inventory of a provisioning line: one CSV row per unit that ended, appended and flushed
// to disk as it ends, read back first so that a line can stop and resume.
#pragma once

#include "protocol/address_target.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class QLockFile;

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

// A MAC address as the inventory keeps it, "00-0E-C6-12-34-56", from six hexadecimal pairs
// separated by "-" or ":" in either case, with spaces around; nothing for anything else.
std::optional<QString> normalMac(const QString &text);

class Inventory {
public:
    Inventory();
    ~Inventory();
    Inventory(const Inventory &) = delete;
    Inventory &operator=(const Inventory &) = delete;

    // Reads path when it exists. False with errorString() when it cannot be read or is not an
    // inventory (a header of other columns, a row that is not CSV, an address or a MAC address
    // that is not one, named with its line).
    bool open(const QString &path);
    // For a run that appends: locks path for the run (a second run is refused, named with the
    // process that holds it), reads it as open() does, then opens it for appending and proves it
    // writable with a write of its own (the header of a new file, the line feed that a last row
    // lacks). False with errorString() when any of it fails.
    bool openForRun(const QString &path);
    QString errorString() const { return error_; }

    const std::vector<InventoryRow> &rows() const { return rows_; }
    // The address a unit with this MAC was provisioned at, or an empty text.
    QString provisionedAt(const QString &mac) const;
    // Whether an address was ever given to a unit (confirmed or not): it is not given again.
    bool addressUsed(protocol::Ipv4 address) const { return used_.contains(address); }

    // Appends one row on a line of its own, the header first in a new file, and waits until it
    // is on disk (fsync). False with errorString() when it could not be written; what was written
    // of it is taken back, so that the file stays readable.
    bool append(const InventoryRow &row);

    static QString header();
    static QString rowText(const InventoryRow &row);

private:
    void take(const InventoryRow &row);
    bool openWriter();
    bool writeAll(const QByteArray &text);
    bool fail(const QString &reason);

    QString path_;
    QString error_;
    QFile writer_;
    std::unique_ptr<QLockFile> lock_;
    std::vector<InventoryRow> rows_;
    QSet<protocol::Ipv4> used_;
};

} // namespace talvex::gateway
