// SPDX-License-Identifier: MIT
// The "Signal Plot" window: a live line per chosen signal over the last minute, with pause and
// a CSV of what it holds.
#pragma once

#include "protocol/can_database.h"
#include "protocol/can_log.h"

#include <QList>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QChartView;
class QLineSeries;
class QPushButton;
class QValueAxis;

namespace talvex::gateway {
class CanTraffic;
}

namespace talvex::ui {

class SignalPlotWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxSignals = 8;
    static constexpr int kSpanSeconds = 60;
    static constexpr int kRefreshMs = 250;

    // A signal of a message of the database: the identifier's key (bit 32 for extended) and
    // the signal's index in the message.
    struct Choice {
        std::uint64_t key = 0;
        std::size_t signal = 0;
    };

    // Plots the first kMaxSignals of choices that the database knows, from what traffic
    // reports from now on.
    SignalPlotWindow(gateway::CanTraffic &traffic,
                     std::shared_ptr<const protocol::CanDatabase> database,
                     const QList<Choice> &choices, QWidget *parent);
    ~SignalPlotWindow() override;

    // Asks for the CSV file; tests answer in its place.
    void setFileChooser(std::function<QString(QWidget *)> chooser)
    {
        chooseFile_ = std::move(chooser);
    }

    int signalCount() const { return int(lines_.size()); }
    QString signalName(int line) const;
    QPushButton *pauseButton() const { return pause_; }
    QPushButton *saveButton() const { return save_; }

    // Takes frames: each of a plotted message adds a point to its signals' lines.
    void take(const std::vector<protocol::LogRecord> &records);
    // Draws what was taken; the window's timer calls it while not paused.
    void redraw();
    // "time,signal,value" lines of every point held, in time order; time in seconds since the
    // plot opened.
    bool saveCsv(const QString &path, QString &error) const;

private:
    struct Line {
        const protocol::DbcMessage *message = nullptr;
        std::size_t signal = 0;
        std::uint64_t key = 0;
        QString name;
        std::deque<QPointF> points; // seconds since start, physical value
        QLineSeries *series = nullptr;
    };

    void saveClicked();

    std::shared_ptr<const protocol::CanDatabase> database_;
    std::vector<Line> lines_;
    std::vector<protocol::DecodedSignal> decoded_;
    std::int64_t startUs_;
    double latest_ = 0;
    QChartView *view_;
    QValueAxis *time_;
    QValueAxis *values_;
    QPushButton *pause_;
    QPushButton *save_;
    QTimer timer_;
    std::function<QString(QWidget *)> chooseFile_;
};

} // namespace talvex::ui
