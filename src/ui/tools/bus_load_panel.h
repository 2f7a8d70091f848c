// SPDX-License-Identifier: MIT
// The bus load beside the CAN trace: load in % at the gateway's bit rate (or one the user types
// for "User Defined"), frames per second each way and the peak, and a chart of the last 60 s.
#pragma once

#include "gateway/bus_load_meter.h"
#include "protocol/frame_stream.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <optional>

class QLabel;
class QLineEdit;
class QLineSeries;
class QValueAxis;
class QChartView;

namespace talvex::link {
class GatewayLink;
}
namespace talvex::gateway {
class Operations;
}

namespace talvex::ui {

class BusLoadPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSampleMs = 1000; // one chart point and one figure update per second
    static constexpr int kHistorySeconds = 60;
    static constexpr int kAxisSteps = 4; // grid lines of the chart above its floor

    BusLoadPanel(link::GatewayLink &link, gateway::Operations &operations, QWidget *parent);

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
    void take(protocol::FrameStreamReader &reader, gateway::BusLoadMeter &meter,
              const QByteArray &bytes);

    link::GatewayLink &link_;
    gateway::Operations &operations_;
    protocol::FrameStreamReader rxReader_, txReader_;
    std::vector<protocol::StreamItem> items_;
    gateway::BusLoadMeter rx_, tx_, all_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    double peak_ = 0;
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
