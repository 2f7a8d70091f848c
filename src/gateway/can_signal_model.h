// SPDX-License-Identifier: MIT
// The signals of the identifiers chosen in the CAN trace: their values, with unit or value-table
// text, and the least and greatest seen, as of the trace's last refresh.
#pragma once

#include "gateway/can_trace_model.h"

#include <QAbstractTableModel>
#include <QList>

namespace talvex::gateway {

class CanSignalModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { MessageName, SignalName, Value, Minimum, Maximum, ColumnCount };

    // A signal of a traced identifier.
    struct Choice {
        std::uint64_t key = 0;  // as CanTraceModel::keyAt
        std::size_t signal = 0; // into the message's signalList

        friend bool operator==(const Choice &, const Choice &) = default;
    };

    explicit CanSignalModel(const CanTraceModel &trace, QObject *parent = nullptr);

    // The identifiers whose signals the table lists, in this order.
    void setKeys(const QList<std::uint64_t> &keys);
    // Takes up the trace's last refresh: rows when the messages changed, values always.
    void refresh();

    Choice choiceAt(int row) const { return rows_.value(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QList<Choice> listed() const;

    const CanTraceModel &trace_;
    QList<std::uint64_t> keys_;
    QList<Choice> rows_;
};

// "1520 rpm", or the value-table text of the value.
QString signalValueText(const protocol::DbcSignal &signal, double value,
                        const std::string *text = nullptr);

} // namespace talvex::gateway
