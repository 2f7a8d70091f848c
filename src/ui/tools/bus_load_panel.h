// SPDX-License-Identifier: MIT
// The bus load beside the CAN trace: load in % at the gateway's bit rate (or one the user types
// for "User Defined"), frames per second each way and the peak, and a chart of the last 60 s,
// all of the current connection.
#pragma once

#include "gateway/bus_load_meter.h"
#include "protocol/can_log.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QLineSeries;
class QValueAxis;
class QChartView;

namespace talvex::gateway {
class CanTraffic;
class Operations;
} // namespace talvex::gateway

namespace talvex::ui {

class BusLoadPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSampleMs = 1000; // one chart point and one figure update per second
    static constexpr int kHistorySeconds = 60;
    static constexpr int kAxisSteps = 4; // grid lines of the chart above its floor

    // Meters the frames traffic reports, at the bit rate operations read.
    BusLoadPanel(gateway::CanTraffic &traffic, gateway::Operations &operations, QWidget *parent);

    // The bit rate the load is computed at: the gateway's, else the typed one; none: unknown.
    std::optional<std::int64_t> bitRate() const;
    QLabel &loadLabel() const { return *load_; }
    QLabel &ratesLabel() const { return *rates_; }
    QLineEdit &bitRateField() const { return *typedBitRate_; }
    const QLineSeries &frameSeries() const { return *frameSeries_; }
    const QValueAxis &frameAxis() const { return *frameAxis_; }
    const QValueAxis &loadAxis() const { return *loadAxis_; }
    // Closes the current second now (tests call it in place of the timer).
    void sample();

private:
    void take(const std::vector<protocol::LogRecord> &records);
    // No figure, no chart point and no peak of an earlier connection; an interval starts now.
    void startAfresh();

    gateway::Operations &operations_;
    gateway::BusLoadMeter rx_, tx_, all_; // all_ holds the peak of both directions
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    std::deque<std::pair<double, double>> history_; // frames/s and load % (or -1), one a second
    QTimer timer_;
    QLabel *load_;
    QLabel *rates_;
    QLineEdit *typedBitRate_;
    QChartView *chart_;
    QLineSeries *frameSeries_;
    QLineSeries *loadSeries_;
    QValueAxis *frameAxis_;
    QValueAxis *loadAxis_;
};

} // namespace talvex::ui
