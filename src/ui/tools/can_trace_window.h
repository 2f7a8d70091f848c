// SPDX-License-Identifier: MIT
// The "CAN Trace" window: the trace table with pause, clear and an identifier filter, and the
// bus load below it.
#pragma once

#include <QList>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <utility>

namespace Ui {
class CanTrace;
}

namespace talvex::gateway {
class CanDatabaseHolder;
class CanSignalModel;
class CanTraceModel;
class CanTraffic;
class Operations;
} // namespace talvex::gateway

namespace talvex::ui {

class BusLoadPanel;

using gateway::CanTraceModel;
using gateway::CanTraffic;

class CanTraceWindow final : public QWidget {
    Q_OBJECT
public:
    // The table refreshes this often while not paused.
    static constexpr int kRefreshMs = 250;

    // A window of its own beside parent (which it closes with); traces what traffic reports
    // from now on. The bus load meters the same frames, at the bit rate operations read.
    CanTraceWindow(CanTraffic &traffic, gateway::Operations &operations, QWidget *parent);
    ~CanTraceWindow() override;

    Ui::CanTrace &ui() { return *ui_; }
    CanTraceModel &model() { return *model_; }
    gateway::CanSignalModel &signalModel() { return *signals_; }
    BusLoadPanel &busLoad() { return *busLoad_; }

    // The database whose message names and signals the trace shows, now and whenever it
    // changes; null for none.
    void setDatabase(gateway::CanDatabaseHolder *database);
    // The signals selected in the signal table, in its order.
    QList<std::pair<std::uint64_t, std::size_t>> chosenSignals() const;
    // Opens a plot of the chosen signals (at most the plot's limit); null when none is chosen.
    QWidget *plotChosen();

private:
    void refresh();
    void filterEdited(const QString &text);
    void showSummary();
    void setUpSignalTable();
    void databaseChanged();
    void selectionChanged();
    void signalChoiceChanged();

    std::unique_ptr<Ui::CanTrace> ui_;
    CanTraceModel *model_;
    gateway::CanSignalModel *signals_;
    gateway::CanDatabaseHolder *database_ = nullptr;
    CanTraffic &traffic_;
    BusLoadPanel *busLoad_;
    QTimer refreshTimer_;
    bool widenedForNames_ = false;
};

} // namespace talvex::ui
