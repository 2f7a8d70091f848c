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

    // What a user set in the window, kept by its opener from one window to the next.
    struct Choices {
        bool destinationOther = false;
        QString destinationAddress;
        int rate = 0;
        double durationS = 0;
        QString frameId;
        bool extended = false;
        int frameSize = 0;
        double maxLossPercent = 0;
        double maxLatencyMs = 0;
        int bitRateIndex = 0;
    };

    // SOURCE is the gateway of link; operations tells its bit rate. A window of its own beside
    // parent, which it closes with. It starts from choices when they are set, from its form's
    // values otherwise, and leaves its own in choices as it closes.
    LinkTestWindow(link::GatewayLink &link, gateway::Operations &operations,
                   std::optional<Choices> &choices, QWidget *parent);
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
    // Escape closes the window, Enter starts a run (or presses the button that has the focus).
    void keyPressEvent(QKeyEvent *event) override;

private:
    Choices choices() const;
    void restore(const Choices &choices);
    void setUpCharts();
    void fillBitRates();
    void showOwnBitRate();
    void setRunning(bool running);
    void begin(bool destinationOpen);
    void dropDestination();
    void refresh();
    void finished();
    void showReport(const gateway::LinkTestReport &report);
    void drawCharts();
    void takeLinkData(const QByteArray &bytes);

    std::unique_ptr<Ui::LinkTest> ui_;
    link::GatewayLink &link_;
    gateway::Operations &operations_;
    std::optional<Choices> &savedChoices_;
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
