// SPDX-License-Identifier: MIT
// Reading and appending the provisioning inventory (CSV, RFC 4180 quoting).
#include "gateway/inventory.h"

#include <QFile>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace talvex::gateway {

namespace {

const QStringList kColumns{QStringLiteral("time"),     QStringLiteral("mac"),
                           QStringLiteral("firmware"), QStringLiteral("address"),
                           QStringLiteral("result"),   QStringLiteral("changed")};

QString field(QString text)
{
    // One row a line, whatever a gateway put in its firmware text or a reason.
    text.replace(u'\r', u' ').replace(u'\n', u' ');
    if (!text.contains(u',') && !text.contains(u'"') && !text.startsWith(u' ') &&
        !text.endsWith(u' '))
        return text;
    text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + text + u'"';
}

// The fields of one line, or nothing when its quoting is broken.
std::optional<QStringList> splitLine(const QString &line)
{
    QStringList fields;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == u'"' && i + 1 < line.size() && line.at(i + 1) == u'"') {
                current += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == u'"' && current.isEmpty()) {
            quoted = true;
        } else if (c == u',') {
            fields << current;
            current.clear();
        } else {
            current += c;
        }
    }
    if (quoted)
        return std::nullopt;
    fields << current;
    return fields;
}

} // namespace

QString Inventory::header()
{
    return kColumns.join(u',');
}

QString Inventory::rowText(const InventoryRow &row)
{
    return QStringList{field(row.time.toString(Qt::ISODate)),
                       field(row.mac),
                       field(row.firmware),
                       field(row.address),
                       field(row.result),
                       field(row.changed.join(u' '))}
        .join(u',');
}

bool Inventory::open(const QString &path)
{
    path_ = path;
    rows_.clear();
    used_.clear();
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error_ = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        ++number;
        if (line.isEmpty())
            continue;
        const auto fields = splitLine(line);
        if (number == 1) {
            if (!fields || *fields != kColumns) {
                error_ = QStringLiteral("%1: not an inventory: the first line must be \"%2\"")
                             .arg(path, header());
                return false;
            }
            continue;
        }
        if (!fields || fields->size() != kColumns.size()) {
            error_ = QStringLiteral("%1:%2: not a row of %3 fields")
                         .arg(path)
                         .arg(number)
                         .arg(kColumns.size());
            return false;
        }
        InventoryRow row;
        row.time = QDateTime::fromString(fields->at(0), Qt::ISODate);
        row.mac = fields->at(1);
        row.firmware = fields->at(2);
        row.address = fields->at(3);
        row.result = fields->at(4);
        row.changed = fields->at(5).split(u' ', Qt::SkipEmptyParts);
        take(row);
    }
    return true;
}

void Inventory::take(const InventoryRow &row)
{
    if (const auto address = protocol::parseDottedQuad(row.address.toStdString()))
        used_.insert(*address);
    rows_.push_back(row);
}

QString Inventory::provisionedAt(const QString &mac) const
{
    // The latest row of the MAC decides: a unit provisioned again after a failure counts.
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row)
        if (row->mac.compare(mac, Qt::CaseInsensitive) == 0 && row->ok())
            return row->address;
    return {};
}

bool Inventory::append(const InventoryRow &row)
{
    QFile file(path_);
    const bool fresh = !file.exists() || file.size() == 0;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        error_ = QStringLiteral("%1: %2").arg(path_, file.errorString());
        return false;
    }
    const QByteArray text =
        ((fresh ? header() + u'\n' : QString()) + rowText(row) + u'\n').toUtf8();
    if (file.write(text) != text.size() || !file.flush() || ::fsync(file.handle()) != 0) {
        error_ = QStringLiteral("%1: %2").arg(path_, file.errorString());
        return false;
    }
    take(row);
    return true;
}

} // namespace talvex::gateway
