// SPDX-License-Identifier: MIT
// The signal table beside the CAN trace.
#include "gateway/can_signal_model.h"

namespace talvex::gateway {

// Value-table text, when given, replaces the number and the unit entirely. Otherwise the number is
// followed by a space and the unit, if the signal has one.
QString signalValueText(const protocol::DbcSignal &signal, double value, const std::string *text)
{
    if (text)
        return QString::fromStdString(*text);
    // Twelve digits: a factor such as 0.4 leaves no 95.60000000000001 on screen.
    QString result = QString::number(value, 'g', 12);
    if (!signal.unit.empty())
        result += u' ' + QString::fromStdString(signal.unit);
    return result;
}

CanSignalModel::CanSignalModel(const CanTraceModel &trace, QObject *parent)
    : QAbstractTableModel(parent), trace_(trace)
{
}

// Refreshes at once, so the rows follow the new keys without waiting for the trace's next refresh.
void CanSignalModel::setKeys(const QList<std::uint64_t> &keys)
{
    keys_ = keys;
    refresh();
}

// Builds one Choice per signal, keys in keys_ order and signals in signalList order. A key whose
// trace row is absent, or has no message, adds nothing. For example, keys {A, B}, where A's
// message has three signals and B has no message, give (A,0), (A,1), (A,2).
QList<CanSignalModel::Choice> CanSignalModel::listed() const
{
    QList<Choice> choices;
    for (const std::uint64_t key : keys_)
        if (const protocol::DbcMessage *message = trace_.messageOf(key))
            for (std::size_t i = 0; i < message->signalList.size(); ++i)
                choices.append({key, i});
    return choices;
}

// Resets only when the list of choices differs, since a reset loses the view's selection and
// scroll position. Otherwise only the Value to Maximum columns are announced as changed.
void CanSignalModel::refresh()
{
    QList<Choice> choices = listed();
    if (choices != rows_) {
        beginResetModel();
        rows_ = std::move(choices);
        endResetModel();
    } else if (!rows_.isEmpty()) {
        Q_EMIT dataChanged(index(0, Value), index(int(rows_.size()) - 1, Maximum));
    }
}

int CanSignalModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int CanSignalModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// rows_ can be older than the trace's rows, so the lookups below can find no message, no values or
// fewer signals. Each of those cases yields an empty result.
QVariant CanSignalModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignVCenter |
                                   (index.column() >= Value ? Qt::AlignRight : Qt::AlignLeft));
    const Choice &choice = rows_[index.row()];
    const protocol::DbcMessage *message = trace_.messageOf(choice.key);
    const std::vector<SignalSeen> *values = trace_.signalsOf(choice.key);
    if (!message || !values || choice.signal >= message->signalList.size())
        return {};
    const protocol::DbcSignal &signal = message->signalList[choice.signal];
    const SignalSeen &seen = (*values)[choice.signal];
    // The signal's own comment, falling back to its message's comment when the signal has none.
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(signal.comment.empty() ? message->comment : signal.comment);
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case MessageName:
        return QString::fromStdString(message->name);
    case SignalName:
        return QString::fromStdString(signal.name);
    case Value:
        // A signal not yet decoded shows blank, not a value of zero.
        return seen.seen ? signalValueText(signal, seen.value, seen.text) : QString();
    case Minimum:
        // No text is passed, so the least and greatest always show as numbers with the unit.
        return seen.seen ? signalValueText(signal, seen.minimum) : QString();
    case Maximum:
        return seen.seen ? signalValueText(signal, seen.maximum) : QString();
    default:
        return {};
    }
}

QVariant CanSignalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // Indexed by Column, so the titles must stay in the enum's order.
    static const char *const titles[ColumnCount] = {"Message", "Signal", "Value", "Min seen",
                                                    "Max seen"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(titles[section])
                                                 : QVariant();
}

} // namespace talvex::gateway
