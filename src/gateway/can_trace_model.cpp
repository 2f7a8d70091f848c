// SPDX-License-Identifier: MIT
// The CAN trace table: taking frames, refreshing rows, the identifier filter.
#include "gateway/can_trace_model.h"

#include "protocol/text.h"

#include <QRegularExpression>
#include <algorithm>

namespace talvex::gateway {

namespace {

constexpr std::uint64_t kExtendedKey = std::uint64_t(1) << 32;

std::optional<std::uint32_t> hexIdentifier(QStringView text)
{
    const QByteArray latin1 = text.toLatin1();
    const auto value = protocol::hexNumber({latin1.constData(), std::size_t(latin1.size())});
    if (!value || *value > protocol::kMaxExtendedId)
        return std::nullopt;
    return value;
}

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

QString milliseconds(std::int64_t us)
{
    return QString::number(double(us) / 1000.0, 'f', 1);
}

} // namespace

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

bool CanTraceModel::passes(std::uint64_t key) const
{
    if (filter_.isEmpty())
        return true;
    const auto id = std::uint32_t(key & 0xFFFFFFFF);
    return std::any_of(filter_.begin(), filter_.end(), [id](const IdentifierRange &range) {
        return id >= range.first && id <= range.last;
    });
}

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
        } else {
            ++it->second.windowFrames;
        }
        Entry &entry = it->second;
        entry.frame = record.frame;
        (record.direction == protocol::Direction::Tx ? entry.tx : entry.rx) = true;
        ++entry.count;
        entry.lastUs = record.timeUs;
    }
}

void CanTraceModel::refresh(std::int64_t nowUs)
{
    // The period over everything since the last refresh: frames that arrived in one block share
    // a time, so the interval between the last two says little.
    for (auto &[key, entry] : entries_) {
        if (entry.windowFrames > 0) {
            entry.periodUs = (entry.lastUs - entry.windowStartUs) / entry.windowFrames;
            entry.windowStartUs = entry.lastUs;
            entry.windowFrames = 0;
        }
    }
    // Rows are only ever added between a clear() and the next, and kept in key order.
    std::vector<std::uint64_t> added;
    for (auto &[key, entry] : entries_) {
        if (!entry.shown && passes(key)) {
            entry.shown = true;
            added.push_back(key);
        }
    }
    std::sort(added.begin(), added.end());
    const auto before = [](const Row &row, std::uint64_t key) {
        return row.key < key;
    };
    if (added.size() <= kInsertOneByOne) {
        // A few new identifiers: the view keeps its selection and scroll position.
        for (const std::uint64_t key : added) {
            const auto at = std::lower_bound(rows_.begin(), rows_.end(), key, before);
            const int position = int(at - rows_.begin());
            beginInsertRows({}, position, position);
            rows_.insert(at, Row{key, {}, 0});
            endInsertRows();
        }
    } else {
        // Many (the first refresh of a busy bus, a new filter): one merge, one reset.
        beginResetModel();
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
        row.sinceUs = std::max<std::int64_t>(nowUs - row.entry.lastUs, 0);
    }
    if (!rows_.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(rows_.size()) - 1, ColumnCount - 1));
}

void CanTraceModel::clear()
{
    beginResetModel();
    entries_.clear();
    rows_.clear();
    frames_ = 0;
    notTraced_ = 0;
    endResetModel();
}

void CanTraceModel::setFilter(const QList<IdentifierRange> &ranges)
{
    beginResetModel();
    filter_ = ranges;
    rows_.clear();
    for (auto &[key, entry] : entries_)
        entry.shown = false;
    endResetModel();
}

int CanTraceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int CanTraceModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CanTraceModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == Dlc || index.column() >= Count;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole)
        return {};
    const Row &row = rows_[std::size_t(index.row())];
    const protocol::CanFrame &frame = row.entry.frame;
    switch (index.column()) {
    case Identifier:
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
        return row.entry.periodUs < 0 ? QString() : milliseconds(row.entry.periodUs);
    case SinceLast:
        return milliseconds(row.sinceUs);
    default:
        return {};
    }
}

QVariant CanTraceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const titles[ColumnCount] = {
        "Identifier", "Dir", "Kind", "DLC", "Data", "Count", "Period (ms)", "Since last (ms)"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

} // namespace talvex::gateway
