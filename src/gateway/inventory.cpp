// SPDX-License-Identifier: MIT
// Reading and appending the provisioning inventory (CSV, RFC 4180 quoting).
#include "gateway/inventory.h"

#include "protocol/gateway_identity.h"

#include <QFileInfo>
#include <QLockFile>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// The path of the run's lock beside the inventory.
QString lockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

} // namespace

std::optional<QString> normalMac(const QString &text)
{
    if (const auto mac = protocol::canonicalMac(text.trimmed().toStdString()))
        return QString::fromStdString(*mac);
    return std::nullopt;
}

Inventory::Inventory() = default;
Inventory::~Inventory() = default;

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
        row.firmware = fields->at(2);
        // Spaces, the MAC's separator and its case say nothing: kept in one form, so that a unit
        // or an address is known whatever way its row was typed. Anything else may be meant
        // otherwise than read, and an address read wrong would be given twice.
        const QString mac = fields->at(1).trimmed();
        const std::optional<QString> normal = normalMac(mac);
        if (!mac.isEmpty() && !normal) {
            error_ = QStringLiteral("%1:%2: \"%3\" is not a MAC address such as "
                                    "00-0E-C6-12-34-56")
                         .arg(path)
                         .arg(number)
                         .arg(fields->at(1));
            return false;
        }
        row.mac = normal.value_or(QString());
        row.address = fields->at(3).trimmed();
        if (!row.address.isEmpty() && !protocol::parseDottedQuad(row.address.toStdString())) {
            error_ = QStringLiteral("%1:%2: \"%3\" is not an address such as 10.0.0.5")
                         .arg(path)
                         .arg(number)
                         .arg(fields->at(3));
            return false;
        }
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
    const QString wanted = normalMac(mac).value_or(mac);
    // The latest row of the MAC decides: a unit provisioned again after a failure counts.
    for (auto row = rows_.rbegin(); row != rows_.rend(); ++row)
        if (row->mac.compare(wanted, Qt::CaseInsensitive) == 0 && row->ok())
            return row->address;
    return {};
}

bool Inventory::openForRun(const QString &path)
{
    writer_.close();
    lock_ = std::make_unique<QLockFile>(lockPath(path));
    // A run may last days: only a holder that is gone makes a lock stale, never its age.
    lock_->setStaleLockTime(std::chrono::milliseconds::zero());
    if (!lock_->tryLock(std::chrono::milliseconds::zero())) {
        qint64 pid = 0;
        QString host, program;
        const QLockFile::LockError why = lock_->error();
        lock_.reset();
        if (why == QLockFile::LockFailedError &&
            QLockFile(lockPath(path)).getLockInfo(&pid, &host, &program))
            return fail(QStringLiteral("%1: in use by %2 (process %3 on %4), lock %5")
                            .arg(path, program.isEmpty() ? QStringLiteral("a program") : program)
                            .arg(pid)
                            .arg(host, lockPath(path)));
        const QString reason = why == QLockFile::LockFailedError ? QStringLiteral("in use")
                               : why == QLockFile::PermissionError
                                   ? QStringLiteral("permission denied")
                                   : QStringLiteral("cannot be created");
        return fail(
            QStringLiteral("%1: cannot take the lock %2: %3").arg(path, lockPath(path), reason));
    }
    if (!open(path) || !openWriter()) {
        writer_.close();
        lock_.reset();
        return false;
    }
    return true;
}

bool Inventory::fail(const QString &reason)
{
    error_ = reason;
    return false;
}

bool Inventory::openWriter()
{
    writer_.setFileName(path_);
    if (!writer_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return fail(QStringLiteral("%1: %2").arg(path_, writer_.errorString()));
    // The write that proves the file takes what is written: the header of an empty file, or the
    // line feed that puts the next row on a line of its own. A file that already ends with one
    // gets a blank line (which reading skips), taken back at once.
    const qint64 size = writer_.size();
    QByteArray lastByte;
    if (size > 0) {
        QFile reader(path_);
        if (reader.open(QIODevice::ReadOnly) && reader.seek(size - 1))
            lastByte = reader.read(1);
    }
    if (size == 0)
        return writeAll((header() + u'\n').toUtf8());
    if (lastByte != "\n")
        return writeAll("\n");
    if (!writeAll("\n"))
        return false;
    if (QFileInfo(path_).isFile() && ::ftruncate(writer_.handle(), size) != 0)
        return fail(QStringLiteral("%1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
    return true;
}

// The whole text on disk, or nothing of it: a part that went is cut off again.
bool Inventory::writeAll(const QByteArray &text)
{
    const qint64 before = writer_.size();
    // Unbuffered: a write that fails leaves nothing behind for a later flush to send.
    if (writer_.write(text) == text.size() &&
        (::fsync(writer_.handle()) == 0 || !QFileInfo(path_).isFile()))
        return true;
    const QString reason = writer_.errorString();
    if (QFileInfo(path_).isFile() && ::ftruncate(writer_.handle(), before) == 0)
        ::fsync(writer_.handle());
    return fail(QStringLiteral("%1: %2").arg(path_, reason));
}

bool Inventory::append(const InventoryRow &row)
{
    if (!writer_.isOpen() && !openWriter()) {
        writer_.close();
        return false;
    }
    if (!writeAll((rowText(row) + u'\n').toUtf8()))
        return false;
    take(row);
    return true;
}

} // namespace talvex::gateway
