// SPDX-License-Identifier: MIT
// The "CAN Trace" window: the trace table with pause, clear and an identifier filter, and the
// bus load below it.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

namespace Ui {
class CanTrace;
}

namespace talvex::link {
class GatewayLink;
}
namespace talvex::gateway {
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
    // from now on. The bus load meters the frames of link, at the bit rate operations read.
    CanTraceWindow(CanTraffic &traffic, link::GatewayLink &link, gateway::Operations &operations,
                   QWidget *parent);
    ~CanTraceWindow() override;

    Ui::CanTrace &ui() { return *ui_; }
    CanTraceModel &model() { return *model_; }
    BusLoadPanel &busLoad() { return *busLoad_; }

private:
    void refresh();
    void filterEdited(const QString &text);
    void showSummary();

    std::unique_ptr<Ui::CanTrace> ui_;
    CanTraceModel *model_;
    BusLoadPanel *busLoad_;
    QTimer refreshTimer_;
};

} // namespace talvex::ui
