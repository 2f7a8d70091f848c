// SPDX-License-Identifier: MIT
// The bus load panel: frames of both directions metered per second, the figures and the chart.
#include "ui/tools/bus_load_panel.h"

#include "gateway/can_bit_rate.h"
#include "gateway/can_traffic.h"
#include "gateway/operations.h"
#include "ui/widgets/chart_picture.h"
#include "ui/widgets/round_axis.h"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

namespace talvex::ui {

BusLoadPanel::BusLoadPanel(gateway::CanTraffic &traffic, gateway::Operations &operations,
                           QWidget *parent)
    : QWidget(parent), operations_(operations)
{
    setObjectName(QStringLiteral("BusLoadPanel"));
    load_ = new QLabel(this);
    load_->setObjectName(QStringLiteral("BusLoad"));
    load_->setTextFormat(Qt::PlainText);
    load_->setAccessibleName(QStringLiteral("Bus load"));
    rates_ = new QLabel(this);
    rates_->setObjectName(QStringLiteral("FrameRates"));
    rates_->setTextFormat(Qt::PlainText);
    rates_->setAccessibleName(QStringLiteral("Frames per second"));
    typedBitRate_ = new QLineEdit(this);
    typedBitRate_->setObjectName(QStringLiteral("UserBitRate"));
    typedBitRate_->setAccessibleName(QStringLiteral("User Defined bit rate in bit/s"));
    typedBitRate_->setPlaceholderText(QStringLiteral("bit/s"));
    // The validator accepts only whole numbers from 1 to 10,000,000. bitRate() still checks for a
    // positive value, since an empty box parses as not ok.
    typedBitRate_->setValidator(new QIntValidator(1, 10'000'000, typedBitRate_));
    // The & makes Alt+R a mnemonic that moves the focus to the buddy bit rate box.
    auto *typedLabel = new QLabel(QStringLiteral("User Defined bit &rate:"), this);
    typedLabel->setBuddy(typedBitRate_);

    // The chart takes ownership of the series and axes added to it, and the QChartView below takes
    // ownership of the chart.
    auto *chart = new QChart;
    chart->setTitle(QStringLiteral("Last 60 s: frames/s and load %"));
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setBackgroundRoundness(0);
    frameSeries_ = new QLineSeries;
    frameSeries_->setName(QStringLiteral("frames/s"));
    loadSeries_ = new QLineSeries;
    loadSeries_->setName(QStringLiteral("load %"));
    chart->addSeries(frameSeries_);
    chart->addSeries(loadSeries_);
    auto *time = new QValueAxis;
    // The newest sample sits at x = 0 and older ones at negative seconds, back to
    // -kHistorySeconds.
    time->setRange(-kHistorySeconds, 0);
    time->setLabelFormat(QStringLiteral("%d s"));
    frameAxis_ = new QValueAxis;
    loadAxis_ = new QValueAxis;
    // The frames' axis draws the one grid; this axis has its labels on the same lines.
    loadAxis_->setGridLineVisible(false);
    loadAxis_->setMinorGridLineVisible(false);
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(frameAxis_, Qt::AlignLeft);
    chart->addAxis(loadAxis_, Qt::AlignRight);
    // Each series shares the time axis and has its own value axis: frames on the left, load on the
    // right.
    frameSeries_->attachAxis(time);
    frameSeries_->attachAxis(frameAxis_);
    loadSeries_->attachAxis(time);
    loadSeries_->attachAxis(loadAxis_);
    chart_ = new QChartView(chart, this);
    chart_->setObjectName(QStringLiteral("BusLoadChart"));
    chart_->setAccessibleName(QStringLiteral("Bus load chart"));
    chart_->setMinimumHeight(180);
    chart_->setRenderHint(QPainter::Antialiasing);
    showAsPicture(*chart_);

    // Row 0 holds the load figure and the bit rate entry, and rows 1 and 2 span all three columns.
    // Column 0 takes the spare width.
    auto *layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(load_, 0, 0);
    layout->addWidget(typedLabel, 0, 1);
    layout->addWidget(typedBitRate_, 0, 2);
    layout->addWidget(rates_, 1, 0, 1, 3);
    layout->addWidget(chart_, 2, 0, 1, 3);
    layout->setColumnStretch(0, 1);

    // take() only accumulates frames; figures change on the timer's sample(). A new connection
    // clears everything through startAfresh().
    connect(&traffic, &gateway::CanTraffic::frames, this, &BusLoadPanel::take);
    connect(&traffic, &gateway::CanTraffic::connectionStarted, this, &BusLoadPanel::startAfresh);
    timer_.setInterval(kSampleMs);
    connect(&timer_, &QTimer::timeout, this, &BusLoadPanel::sample);
    clock_.start();
    startAfresh();
}

// Resets the three meters and the history, and measures the next interval from now. It then
// restarts the timer and samples at once, so the panel shows zeroed figures straight away instead
// of after kSampleMs.
void BusLoadPanel::startAfresh()
{
    rx_ = tx_ = all_ = gateway::BusLoadMeter();
    history_.clear();
    lastNs_ = clock_.nsecsElapsed();
    timer_.start();
    sample();
}

// A bit rate from the gateway's status wins; the typed rate is used only when the status has none.
// For example, "250000" gives 250000, while an empty box gives nullopt.
std::optional<std::int64_t> BusLoadPanel::bitRate() const
{
    if (const auto read = gateway::statusBitRate(operations_.status()).bitRate)
        return read;
    bool ok = false;
    const qint64 typed = typedBitRate_->text().toLongLong(&ok);
    if (ok && typed > 0)
        return typed;
    return std::nullopt;
}

void BusLoadPanel::take(const std::vector<protocol::LogRecord> &records)
{
    // Each frame counts once in its own direction's meter and once in all_, so all_ sees Rx and Tx
    // together.
    for (const protocol::LogRecord &record : records) {
        (record.direction == protocol::Direction::Rx ? rx_ : tx_).add(record.frame);
        all_.add(record.frame);
    }
}

void BusLoadPanel::sample()
{
    const qint64 now = clock_.nsecsElapsed();
    // Keeps the interval at least 1 ms, so two samples in the same nanosecond count as 0.001 s and
    // never as zero.
    const double seconds = std::max(1e-3, double(now - lastNs_) / 1e9);
    lastNs_ = now;
    const auto rate = bitRate();
    // The typed rate can be edited only while the gateway's status gives no rate.
    typedBitRate_->setEnabled(!gateway::statusBitRate(operations_.status()).bitRate);
    // Only all_ is given the bit rate; the Rx and Tx meters supply frame rates alone.
    all_.setBitRate(rate);
    const gateway::BusLoadSample rx = rx_.take(seconds);
    const gateway::BusLoadSample tx = tx_.take(seconds);
    const gateway::BusLoadSample both = all_.take(seconds);
    // The load is shown with one decimal, for example "Bus load 42.0% at" followed by the rate's
    // name.
    load_->setText(both.loadPercent ? QStringLiteral("Bus load %1% at %2")
                                          .arg(*both.loadPercent, 0, 'f', 1)
                                          .arg(gateway::bitRateName(*rate))
                                    : QStringLiteral("Bus load unknown (no bit rate)"));
    rates_->setText(QStringLiteral("Rx %1 frames/s, Tx %2 frames/s, peak %3 frames/s")
                        .arg(rx.framesPerSecond, 0, 'f', 0)
                        .arg(tx.framesPerSecond, 0, 'f', 0)
                        .arg(all_.peakFramesPerSecond(), 0, 'f', 0));
    // An unknown load is stored as -1 so that the entry keeps its place on the time line.
    history_.emplace_back(both.framesPerSecond, both.loadPercent.value_or(-1));
    // Keeps at most kHistorySeconds + 1 entries, so the oldest point lands at x =
    // -kHistorySeconds.
    while (history_.size() > std::size_t(kHistorySeconds) + 1)
        history_.pop_front();
    QList<QPointF> frames, load;
    double top = 0;
    double topLoad = 0;
    const auto last = double(history_.size() - 1);
    for (std::size_t i = 0; i < history_.size(); ++i) {
        // x counts back from the newest entry: three entries give -2, -1 and 0.
        const double x = double(i) - last;
        frames << QPointF(x, history_[i].first);
        // Entries with an unknown load are left out, so the load line has points only for samples
        // whose load was known.
        if (history_[i].second >= 0)
            load << QPointF(x, history_[i].second);
        top = std::max(top, history_[i].first);
        // topLoad starts at 0, so -1 entries never lower it, and an all-unknown history gives a
        // top of 0.
        topLoad = std::max(topLoad, history_[i].second);
    }
    frameSeries_->replace(frames);
    loadSeries_->replace(load);
    // Both axes scale to their data, with the same number of steps so that they share a grid.
    setRoundRange(*frameAxis_, top, kAxisSteps, 2.5);
    // The load axis never reaches above 100 %, even if a sample does.
    setRoundRange(*loadAxis_, std::min(topLoad, 100.0), kAxisSteps, 0.25, QStringLiteral("%"));
}

} // namespace talvex::ui
