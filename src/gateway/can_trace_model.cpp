// SPDX-License-Identifier: MIT
// The CAN trace table: taking frames, refreshing rows, the identifier filter.
#include "gateway/can_trace_model.h"

#include "protocol/text.h"

#include <QRegularExpression>
#include <algorithm>

namespace talvex::gateway {

namespace {

// Set in the key of an extended frame, so that standard and extended frames with the same number
// are kept apart. For example, standard 0x100 gives key 0x100, and extended 0x100 gives
// 0x1'0000'0100.
constexpr std::uint64_t kExtendedKey = std::uint64_t(1) << 32;

// Reads text as hexadecimal and rejects any value above the largest extended identifier.
std::optional<std::uint32_t> hexIdentifier(QStringView text)
{
    const QByteArray latin1 = text.toLatin1();
    const auto value = protocol::hexNumber({latin1.constData(), std::size_t(latin1.size())});
    if (!value || *value > protocol::kMaxExtendedId)
        return std::nullopt;
    return value;
}

// A remote frame carries no data, so it shows nothing. Otherwise the bytes up to dlc, capped at
// the data's size, are shown as two uppercase digits each, space-separated; {0x0a, 0xff} with dlc
// 2 gives "0A FF".
QString hexBytes(const protocol::CanFrame &frame)
{
    if (frame.remote)
        return {};
    QString text;
    for (std::size_t i = 0; i < frame.dlc && i < frame.data.size(); ++i) {
        if (i > 0)
            text += u' ';
        text += QStringLiteral("%1").arg(frame.data[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// Microseconds shown as milliseconds with one decimal: 12345 gives "12.3".
QString milliseconds(std::int64_t us)
{
    return QString::number(double(us) / 1000.0, 'f', 1);
}

} // namespace

// Words are split by commas or whitespace, and each is one hex identifier or an inclusive
// "first-last" range. One bad word or reversed range rejects the whole filter. "100-1FF, 7DF"
// gives [0x100, 0x1FF] and [0x7DF, 0x7DF], while "200-100" gives nullopt. Empty text gives an
// empty list.
std::optional<QList<IdentifierRange>> parseIdentifierFilter(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    QList<IdentifierRange> ranges;
    for (const QString &word : text.split(separators, Qt::SkipEmptyParts)) {
        const qsizetype dash = word.indexOf(u'-');
        const auto first =
            hexIdentifier(dash < 0 ? QStringView(word) : QStringView(word).left(dash));
        const auto last = dash < 0 ? first : hexIdentifier(QStringView(word).mid(dash + 1));
        if (!first || !last || *last < *first)
            return std::nullopt;
        ranges.append({*first, *last});
    }
    return ranges;
}

CanTraceModel::CanTraceModel(QObject *parent) : QAbstractTableModel(parent) {}

std::uint64_t CanTraceModel::keyOf(const protocol::CanFrame &frame)
{
    return (frame.extended ? kExtendedKey : 0) | frame.id;
}

// Ranges compare only the low 32 bits, so a range matches standard and extended frames alike. Name
// words match, case-insensitively, any part of the message's name or of any of its signals' names,
// and so need a database message.
bool CanTraceModel::passes(std::uint64_t key, const Entry &entry) const
{
    if (filter_.ranges.isEmpty() && filter_.names.isEmpty())
        return true;
    const auto id = std::uint32_t(key & 0xFFFFFFFF);
    if (std::any_of(
            filter_.ranges.begin(), filter_.ranges.end(),
            [id](const IdentifierRange &range) { return id >= range.first && id <= range.last; }))
        return true;
    if (!entry.message)
        return false;
    const auto named = [this](const std::string &name) {
        const QString text = QString::fromStdString(name);
        return std::any_of(
            filter_.names.begin(), filter_.names.end(),
            [&text](const QString &word) { return text.contains(word, Qt::CaseInsensitive); });
    };
    return named(entry.message->name) ||
           std::any_of(entry.message->signalList.begin(), entry.message->signalList.end(),
                       [&named](const protocol::DbcSignal &signal) { return named(signal.name); });
}

// Looks up the message by number and extended flag, and empties every signal's seen values.
// Clearing valuesCurrent makes the next frame decode even if its bytes repeat.
void CanTraceModel::attachMessage(std::uint64_t key, Entry &entry) const
{
    entry.message =
        database_ ? database_->find(std::uint32_t(key & 0xFFFFFFFF), key & kExtendedKey) : nullptr;
    entry.signalValues.assign(entry.message ? entry.message->signalList.size() : 0, {});
    entry.valuesCurrent = false;
}

// frames_ counts every record, even one not traced. Once kMaxIdentifiers keys exist, records with
// new keys are only counted in notTraced_. A key's first frame opens its window without counting
// in windowFrames, so windowFrames counts intervals, not frames.
void CanTraceModel::take(const std::vector<protocol::LogRecord> &records)
{
    for (const protocol::LogRecord &record : records) {
        ++frames_;
        const std::uint64_t key = keyOf(record.frame);
        auto it = entries_.find(key);
        if (it == entries_.end()) {
            if (entries_.size() >= std::size_t(kMaxIdentifiers)) {
                ++notTraced_;
                continue;
            }
            it = entries_.emplace(key, Entry{}).first;
            it->second.windowStartUs = record.timeUs;
            attachMessage(key, it->second);
        } else {
            ++it->second.windowFrames;
        }
        Entry &entry = it->second;
        // The same bytes again (most frames of a real bus) decode to the same values.
        const bool sameData = entry.valuesCurrent && !record.frame.remote &&
                              entry.frame.dlc == record.frame.dlc &&
                              entry.frame.data == record.frame.data;
        entry.frame = record.frame;
        (record.direction == protocol::Direction::Tx ? entry.tx : entry.rx) = true;
        ++entry.count;
        entry.lastUs = record.timeUs;
        // Decodes into the reused decoded_ buffer. A signal's first value starts both its least
        // and its greatest.
        if (entry.message && !record.frame.remote && !sameData) {
            protocol::decodeFrame(*entry.message, record.frame, decoded_);
            for (const protocol::DecodedSignal &signal : decoded_) {
                SignalSeen &seen = entry.signalValues[signal.index];
                seen.minimum = seen.seen ? std::min(seen.minimum, signal.value) : signal.value;
                seen.maximum = seen.seen ? std::max(seen.maximum, signal.value) : signal.value;
                seen.value = signal.value;
                seen.text = signal.text;
                seen.seen = true;
            }
            entry.valuesCurrent = true;
        }
    }
}

void CanTraceModel::refresh(std::int64_t nowUs)
{
    // The period over everything since the last refresh: frames that arrived in one block share
    // a time, so the interval between the last two says little.
    for (auto &[key, entry] : entries_) {
        if (entry.windowFrames > 0) {
            // For example, a window start of 1000, last at 1300 and 3 frames give 100 µs. The next
            // window starts from the last frame, and a key with no new frames keeps its period.
            entry.periodUs = (entry.lastUs - entry.windowStartUs) / entry.windowFrames;
            entry.windowStartUs = entry.lastUs;
            entry.windowFrames = 0;
        }
    }
    // Rows are only ever added between a clear() and the next, and kept in key order.
    std::vector<std::uint64_t> added;
    for (auto &[key, entry] : entries_) {
        if (!entry.shown && passes(key, entry)) {
            entry.shown = true;
            added.push_back(key);
        }
    }
    std::sort(added.begin(), added.end());
    const auto before = [](const Row &row, std::uint64_t key) {
        return row.key < key;
    };
    // At most kInsertOneByOne new keys are inserted row by row; more go through a single reset.
    if (added.size() <= kInsertOneByOne) {
        // A few new identifiers: the view keeps its selection and scroll position.
        for (const std::uint64_t key : added) {
            // Keeps rows_ sorted by key, which rowOf's binary search depends on.
            const auto at = std::lower_bound(rows_.begin(), rows_.end(), key, before);
            const int position = int(at - rows_.begin());
            beginInsertRows({}, position, position);
            rows_.insert(at, Row{key, {}, 0});
            endInsertRows();
        }
    } else {
        // Many (the first refresh of a busy bus, a new filter): one merge, one reset.
        beginResetModel();
        // Merges two sorted lists. Added keys had shown unset, so none is already in rows_.
        std::vector<Row> merged;
        merged.reserve(rows_.size() + added.size());
        auto row = rows_.begin();
        for (const std::uint64_t key : added) {
            for (; row != rows_.end() && before(*row, key); ++row)
                merged.push_back(*row);
            merged.push_back(Row{key, {}, 0});
        }
        merged.insert(merged.end(), row, rows_.end());
        rows_ = std::move(merged);
        endResetModel();
    }
    for (Row &row : rows_) {
        row.entry = entries_.at(row.key);
        // Clamped at zero when nowUs is earlier than the last frame: now 5000 and last 5200 give
        // 0.
        row.sinceUs = std::max<std::int64_t>(nowUs - row.entry.lastUs, 0);
    }
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

void CanTraceModel::clear()
{
    // A reset because every row goes; the next refresh adds the rows anew.
    beginResetModel();
    entries_.clear();
    rows_.clear();
    frames_ = 0;
    notTraced_ = 0;
    endResetModel();
}

void CanTraceModel::setFilter(const QList<IdentifierRange> &ranges)
{
    setTraceFilter(TraceFilter{ranges, {}});
}

void CanTraceModel::setTraceFilter(const TraceFilter &filter)
{
    // Rows are dropped and every entry unmarked, so the table stays empty until the next refresh()
    // adds the entries that pass.
    beginResetModel();
    filter_ = filter;
    rows_.clear();
    for (auto &[key, entry] : entries_)
        entry.shown = false;
    endResetModel();
}

void CanTraceModel::setDatabase(std::shared_ptr<const protocol::CanDatabase> database)
{
    // Reattaching a message empties its signals' seen values. The reset also covers the Message
    // column that appears or disappears with the database.
    beginResetModel();
    database_ = std::move(database);
    for (auto &[key, entry] : entries_) {
        attachMessage(key, entry);
        // A name filter may now take or leave it.
        entry.shown = false;
    }
    rows_.clear();
    endResetModel();
}

std::uint64_t CanTraceModel::keyAt(int row) const
{
    // A row out of range gives 0.
    return row >= 0 && row < int(rows_.size()) ? rows_[std::size_t(row)].key : 0;
}

const CanTraceModel::Row *CanTraceModel::rowOf(std::uint64_t key) const
{
    // Binary search over the sorted rows, so only keys with a row are found.
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), key,
                                     [](const Row &row, std::uint64_t k) { return row.key < k; });
    return at != rows_.end() && at->key == key ? &*at : nullptr;
}

const protocol::DbcMessage *CanTraceModel::messageOf(std::uint64_t key) const
{
    const Row *row = rowOf(key);
    return row ? row->entry.message : nullptr;
}

const std::vector<SignalSeen> *CanTraceModel::signalsOf(std::uint64_t key) const
{
    const Row *row = rowOf(key);
    return row ? &row->entry.signalValues : nullptr;
}

int CanTraceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int CanTraceModel::columnCount(const QModelIndex &parent) const
{
    // Without a database there are no message names, and no column for them.
    return parent.isValid() ? 0 : database_ ? ColumnCount : Message;
}

QVariant CanTraceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    if (role == Qt::TextAlignmentRole) {
        // The DLC column and the columns from Count on are numbers and align right.
        const bool number = index.column() == Dlc || index.column() >= Count;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole)
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    const protocol::CanFrame &frame = row.entry.frame;
    switch (index.column()) {
    case Identifier:
        // Padded to three digits for standard identifiers and eight for extended ones: standard
        // 0x7DF gives "7DF", and extended 0x100 gives "00000100".
        return QStringLiteral("%1")
            .arg(frame.id, frame.extended ? 8 : 3, 16, QLatin1Char('0'))
            .toUpper();
    case Direction:
        return row.entry.rx && row.entry.tx ? QStringLiteral("Rx Tx")
               : row.entry.tx               ? QStringLiteral("Tx")
                                            : QStringLiteral("Rx");
    case Kind:
        return QString(frame.extended ? QStringLiteral("Ext") : QStringLiteral("Std")) +
               (frame.remote ? QStringLiteral(" RTR") : QString());
    case Dlc:
        return int(frame.dlc);
    case Data:
        return hexBytes(frame);
    case Count:
        return row.entry.count;
    case Period:
        // A negative period shows blank.
        return row.entry.periodUs < 0 ? QString() : milliseconds(row.entry.periodUs);
    case SinceLast:
        return milliseconds(row.sinceUs);
    case Message:
        return row.entry.message ? QString::fromStdString(row.entry.message->name) : QString();
    default:
        return {};
    }
}

QVariant CanTraceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Indexed by Column, so the titles must stay in the enum's order.
    static const char *const titles[ColumnCount] = {
        "Identifier",      "Dir",    "Kind", "DLC", "Data", "Count", "Period (ms)",
        "Since last (ms)", "Message"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

} // namespace talvex::gateway
