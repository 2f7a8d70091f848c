// SPDX-License-Identifier: MIT
// The "Link Test" window: a link test from the connected gateway to itself or another gateway,
// its figures as the command line gives them, a latency histogram and the receive rate over time.
#pragma once

#include "gateway/bit_rate_read.h"
#include "gateway/frame_channel.h"
#include "gateway/link_test.h"
#include "protocol/latency_histogram.h"

#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class LinkTest;
}

class QGraphicsSimpleTextItem;
class QLabel;
class QLineSeries;
class QLogValueAxis;
class QValueAxis;

namespace talvex::link {
class GatewayLink;
}
namespace talvex::gateway {
class Operations;
} // namespace talvex::gateway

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

    // A gateway of the run as the results name it.
    struct Gateway {
        QString address;
        QString mac;      // empty: not known
        QString firmware; // empty: not known
    };

    // The bars the latency histogram draws: equal bins from 0 while the slowest frame took less
    // than ten times the fastest, logarithmic bins over whole decades beyond, so that the slow
    // tail shows beside the bulk.
    struct LatencyChart {
        protocol::LatencyBins bins;
        bool logarithmic = false;
    };
    static LatencyChart latencyChart(const protocol::LatencyHistogram &latencies, int bars);

    // A destination's address waits this long after its last edit before its bit rate is read.
    static constexpr int kDestinationReadDelayMs = 400;

    // SOURCE is the gateway of link; operations tells its status. A window of its own beside
    // parent, which it closes with. It starts from choices when they are set, from its form's
    // values otherwise, and leaves its own in choices as it closes.
    LinkTestWindow(link::GatewayLink &link, gateway::Operations &operations,
                   std::optional<Choices> &choices, QWidget *parent);
    ~LinkTestWindow() override;

    Ui::LinkTest &ui() { return *ui_; }
    // The latency histogram as last drawn.
    const LatencyChart &latencyBars() const { return drawnLatencies_; }
    // The histogram's outline as drawn: two points per bar.
    const QLineSeries &latencyOutline() const { return *latencyBars_; }
    const QLineSeries &rateLine() const { return *rateSeries_; }
    const QValueAxis &rateTimeAxis() const { return *rateTimeAxis_; }
    const QValueAxis &rateAxis() const { return *rateAxis_; }
    // The axis under the histogram: equal bins or logarithmic ones.
    const QValueAxis &latencyAxis() const { return *latencyAxis_; }
    const QLogValueAxis &latencyLogAxis() const { return *latencyLogAxis_; }
    const QLogValueAxis &latencyCountAxis() const { return *latencyCountAxis_; }
    // "No data yet" in the middle of a chart with nothing to draw; hidden otherwise.
    const QGraphicsSimpleTextItem &latencyNote() const { return *latencyNote_; }
    const QGraphicsSimpleTextItem &rateNote() const { return *rateNote_; }
    // The warning that the rate asked for is more than the bus carries; hidden when it fits.
    const QLabel &rateWarning() const { return *rateWarning_; }
    // The destination's bit rate read in progress; null while none is.
    const gateway::BitRateRead *destinationRead() const { return destinationRead_; }
    // The run in progress or the last one; null before the first.
    const gateway::LinkTestRun *run() const { return run_.get(); }

    // Start and Stop as the buttons do them.
    void start();
    void stop();
    // Writes the last run's report as talvex-ctl linktest --json does, with when it ran and each
    // gateway's MAC and firmware; false with why.
    bool saveReport(const QString &path, QString &error) const;

    // The file dialog by default; tests answer in its place.
    void setFileChooser(std::function<QString(QWidget *)> chooser)
    {
        chooseFile_ = std::move(chooser);
    }

protected:
    void closeEvent(QCloseEvent *event) override;
    // Notes when the bit-rate list has just closed.
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Enter starts a run (or presses the button that has the focus).
    void keyPressEvent(QKeyEvent *event) override;

private:
    Choices choices() const;
    void restore(const Choices &choices);
    // The settings the form asks for; error says what stops them from running.
    gateway::LinkTestSettings formSettings(QString &error) const;
    void showRateWarning();
    void setUpCharts();
    void fillBitRates();
    // The first bit-rate entry follows the destination: the connected gateway's status, or a
    // status read of another address (abandoned when the destination changes again).
    void destinationChanged();
    void readDestinationBitRate();
    void abandonDestinationRead();
    void showDestinationBitRate(std::optional<std::int64_t> bitRate, const QString &shown = {});
    void setRunning(bool running);
    void channelOpened();
    void channelLost(gateway::FrameChannel *channel, const QString &reason);
    void begin();
    void closeChannels();
    void refresh();
    void finished();
    void showReport(const gateway::LinkTestReport &report);
    void drawCharts(const gateway::LinkTestReport &report);

    std::unique_ptr<Ui::LinkTest> ui_;
    link::GatewayLink &link_;
    gateway::Operations &operations_;
    std::optional<Choices> &savedChoices_;
    gateway::LinkTestSettings settings_;
    Gateway source_;
    Gateway destination_;
    QDateTime startedAt_;
    std::unique_ptr<gateway::LinkTestRun> run_;
    // SOURCE's data channel, and DEST's when it is another gateway; each the program's own,
    // as talvex-ctl opens them.
    std::unique_ptr<gateway::FrameChannel> sourceChannel_;
    std::unique_ptr<gateway::FrameChannel> destinationChannel_;
    int opening_ = 0; // channels not yet opened
    bool listJustClosed_ = false;
    QString destinationFailure_;
    QTimer refreshTimer_;
    QTimer destinationReadDelay_;
    QPointer<gateway::BitRateRead> destinationRead_;
    std::function<QString(QWidget *)> chooseFile_;

    QLabel *rateWarning_ = nullptr;
    LatencyChart drawnLatencies_;
    QLineSeries *latencyBars_ = nullptr;  // the outline of the histogram's bars
    QLineSeries *latencyFloor_ = nullptr; // their foot, on the count axis's floor
    QValueAxis *latencyAxis_ = nullptr;
    QLogValueAxis *latencyLogAxis_ = nullptr;
    QLogValueAxis *latencyCountAxis_ = nullptr;
    QGraphicsSimpleTextItem *latencyNote_ = nullptr;
    QLineSeries *rateSeries_ = nullptr;
    QValueAxis *rateTimeAxis_ = nullptr;
    QValueAxis *rateAxis_ = nullptr;
    QGraphicsSimpleTextItem *rateNote_ = nullptr;
};

} // namespace talvex::ui
