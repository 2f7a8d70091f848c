// SPDX-License-Identifier: MIT
// The "Link Test" window: a link test from the connected gateway to itself or another gateway,
// its figures as the command line gives them, a latency histogram and the receive rate over time.
#pragma once

#include "gateway/frame_channel.h"
#include "gateway/link_test.h"
#include "protocol/frame_stream.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class LinkTest;
}

class QAction;
class QAreaSeries;
class QLineSeries;
class QValueAxis;

namespace talvex::link {
class GatewayLink;
}
namespace talvex::gateway {
class Operations;
}

namespace talvex::ui {

class LinkTestWindow final : public QWidget {
    Q_OBJECT
public:
    // The figures and charts refresh this often during a run.
    static constexpr int kRefreshMs = 250;
    // Bars of the latency histogram.
    static constexpr int kHistogramBars = 20;

    // SOURCE is the gateway of link; operations tells its bit rate. A window of its own beside
    // parent, which it closes with.
    LinkTestWindow(link::GatewayLink &link, gateway::Operations &operations, QWidget *parent);
    ~LinkTestWindow() override;

    Ui::LinkTest &ui() { return *ui_; }
    // The latency histogram's outline as drawn: two points per bar.
    const QLineSeries &latencyOutline() const { return *latencyBars_; }
    // The run in progress or the last one; null before the first.
    const gateway::LinkTestRun *run() const { return run_.get(); }

    // Start and Stop as the buttons do them.
    void start();
    void stop();
    // Writes the last run's report as talvex-ctl linktest --json does; false with why.
    bool saveReport(const QString &path, QString &error) const;

    // The file dialog by default; tests answer in its place.
    void setFileChooser(std::function<QString(QWidget *)> chooser)
    {
        chooseFile_ = std::move(chooser);
    }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setUpCharts();
    void fillBitRates();
    void setRunning(bool running);
    void begin(bool destinationOpen, const QString &why = {});
    void dropDestination();
    void refresh();
    void finished();
    void showReport(const gateway::LinkTestReport &report);
    void drawCharts();
    void takeLinkData(const QByteArray &bytes);

    std::unique_ptr<Ui::LinkTest> ui_;
    link::GatewayLink &link_;
    gateway::Operations &operations_;
    gateway::LinkTestSettings settings_;
    QString sourceHost_;
    QString destinationHost_;
    std::unique_ptr<gateway::LinkTestRun> run_;
    std::unique_ptr<gateway::FrameChannel> destination_;
    protocol::FrameStreamReader linkReader_;
    std::vector<protocol::StreamItem> items_;
    std::vector<gateway::ReceivedFrame> frames_;
    bool receiveOnLink_ = false;
    bool opening_ = false;
    QTimer refreshTimer_;
    std::function<QString(QWidget *)> chooseFile_;

    QLineSeries *latencyBars_ = nullptr; // the outline of the histogram's bars
    QValueAxis *latencyAxis_ = nullptr;
    QValueAxis *latencyCountAxis_ = nullptr;
    QLineSeries *rateSeries_ = nullptr;
    QValueAxis *rateTimeAxis_ = nullptr;
    QValueAxis *rateAxis_ = nullptr;
};

} // namespace talvex::ui
