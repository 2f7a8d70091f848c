// SPDX-License-Identifier: MIT
// The live CAN trace as a table: one row per identifier, refreshed a few times a second from a
// bounded map of what was seen, never one row per frame.
#pragma once

#include "protocol/can_database.h"
#include "protocol/can_log.h"

#include <QAbstractTableModel>
#include <QList>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace talvex::gateway {

struct IdentifierRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    friend bool operator==(const IdentifierRange &, const IdentifierRange &) = default;
};

// "100-1FF, 7E8": hexadecimal identifiers and ranges, separated by commas or blanks. An empty
// list (from a blank text) lets every identifier through; std::nullopt when the text is not that.
std::optional<QList<IdentifierRange>> parseIdentifierFilter(const QString &text);

// What the trace shows: identifiers within ranges, or whose message or one of its signals has
// a name containing one of names (case ignored). Both empty: everything.
struct TraceFilter {
    QList<IdentifierRange> ranges;
    QStringList names;
};

// A signal's last value and the least and greatest seen since the trace began.
struct SignalSeen {
    bool seen = false;
    double value = 0;
    double minimum = 0;
    double maximum = 0;
    const std::string *text = nullptr; // value-table text of the last value
};

class CanTraceModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Identifier,
        Direction,
        Kind,
        Dlc,
        Data,
        Count,
        Period,
        SinceLast,
        Message,
        ColumnCount
    };
    // Identifiers beyond this many are not traced (their frames are counted): standard
    // identifiers all fit, twice over.
    static constexpr int kMaxIdentifiers = 4096;
    // New rows of one refresh are inserted one by one up to this many, beyond it in one reset.
    static constexpr std::size_t kInsertOneByOne = 16;

    explicit CanTraceModel(QObject *parent = nullptr);

    // Takes frames in; cheap, so that it keeps up with a flood. The table shows them at the
    // next refresh().
    void take(const std::vector<protocol::LogRecord> &records);
    // Brings the table up to what was taken: new rows, each row's values, the periods measured
    // since the last refresh, the time since each identifier's last frame at nowUs.
    void refresh(std::int64_t nowUs);
    // Forgets every identifier and count.
    void clear();
    // Rows only for identifiers within the ranges (every identifier for an empty list).
    void setFilter(const QList<IdentifierRange> &ranges);
    void setTraceFilter(const TraceFilter &filter);
    // Names messages and decodes their signals from now on; null for none. Signal values seen
    // so far are forgotten.
    void setDatabase(std::shared_ptr<const protocol::CanDatabase> database);
    const protocol::CanDatabase *database() const { return database_.get(); }

    // Identifies the identifier of a row across refreshes: bit 32 marks extended identifiers.
    std::uint64_t keyAt(int row) const;
    // As of the last refresh: the message of an identifier (null when the database does not
    // know it) and its signals, one per signal of the message; null when not traced.
    const protocol::DbcMessage *messageOf(std::uint64_t key) const;
    const std::vector<SignalSeen> *signalsOf(std::uint64_t key) const;

    int identifierCount() const { return int(entries_.size()); }
    qint64 frameCount() const { return frames_; }
    // Frames of identifiers that did not fit kMaxIdentifiers.
    qint64 framesNotTraced() const { return notTraced_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    struct Entry {
        protocol::CanFrame frame; // the last one
        bool rx = false;
        bool tx = false;
        qint64 count = 0;
        std::int64_t lastUs = 0;
        // Since the last refresh: frames, and the time of the frame before them.
        qint64 windowFrames = 0;
        std::int64_t windowStartUs = 0;
        std::int64_t periodUs = -1; // unknown until two frames were seen
        bool shown = false;         // has its row
        const protocol::DbcMessage *message = nullptr;
        std::vector<SignalSeen> signalValues; // one per signal of message
        bool valuesCurrent = false;           // signalValues hold the decoding of frame's data
    };
    struct Row {
        std::uint64_t key = 0;
        Entry entry;
        std::int64_t sinceUs = 0;
    };

    static std::uint64_t keyOf(const protocol::CanFrame &frame);
    bool passes(std::uint64_t key, const Entry &entry) const;
    void attachMessage(std::uint64_t key, Entry &entry) const;
    const Row *rowOf(std::uint64_t key) const;

    std::unordered_map<std::uint64_t, Entry> entries_;
    std::vector<Row> rows_; // sorted by key: standard identifiers first, then extended
    TraceFilter filter_;
    std::shared_ptr<const protocol::CanDatabase> database_;
    std::vector<protocol::DecodedSignal> decoded_; // reused by every frame
    qint64 frames_ = 0;
    qint64 notTraced_ = 0;
};

} // namespace talvex::gateway
