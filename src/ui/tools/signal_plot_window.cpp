// SPDX-License-Identifier: MIT
// The signal plot: decoding the chosen messages' frames, the lines, pause and CSV.
#include "ui/tools/signal_plot_window.h"

#include "gateway/can_signal_model.h"
#include "gateway/can_traffic.h"
#include "ui/widgets/chart_picture.h"
#include "ui/widgets/file_choice.h"
#include "ui/widgets/round_axis.h"

#include <QChart>
#include <QChartView>
#include <QFile>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace talvex::ui {

namespace {

// Bit 32 of a line's key marks an extended identifier and the low 32 bits hold the identifier
// itself, so a standard and an extended frame with the same number get different keys; take builds
// its frame keys the same way.
constexpr std::uint64_t kExtendedKey = std::uint64_t(1) << 32;
// Points drawn per line at most: a line of a fast message is thinned for drawing, not for CSV.
constexpr std::size_t kDrawnPoints = 2000;

// The default for chooseFile_; saveClicked reads an empty path from it as nothing chosen.
QString chooseWithDialog(QWidget *parent)
{
    return chooseFileWithDialog(parent, QStringLiteral("Save CSV"),
                                {QStringLiteral("CSV files (*.csv)")}, FileAccess::Write,
                                QStringLiteral("csv"));
}

} // namespace

// startUs_ is taken here, so every point's time, the time axis and the CSV's time column count
// seconds from the window's opening.
SignalPlotWindow::SignalPlotWindow(gateway::CanTraffic &traffic,
                                   std::shared_ptr<const protocol::CanDatabase> database,
                                   const QList<Choice> &choices, QWidget *parent)
    : QWidget(parent, Qt::Window), database_(std::move(database)),
      startUs_(gateway::CanTraffic::nowUs()), chooseFile_(chooseWithDialog)
{
    setObjectName(QStringLiteral("SignalPlot"));
    setWindowTitle(QStringLiteral("Signal Plot"));
    // Closing deletes the window, and with it its timer and its connection to the traffic's
    // frames.
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setWindowIcon(parent->windowIcon());
    resize(640, 420);
    // Escape closes it, as its close box does.
    new QShortcut(QKeySequence::Cancel, this, this, &QWidget::close);

    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    time_ = new QValueAxis;
    time_->setTitleText(QStringLiteral("Time (s)"));
    time_->setLabelFormat(QStringLiteral("%.0f"));
    values_ = new QValueAxis;
    values_->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(time_, Qt::AlignBottom);
    chart->addAxis(values_, Qt::AlignLeft);
    // Choices the database does not know, or whose signal index is past the message's signals, are
    // skipped and do not count, so ten choices with two unknown still give eight lines; without a
    // database no line is made.
    for (const Choice &choice : choices) {
        if (int(lines_.size()) == kMaxSignals || !database_)
            break;
        const protocol::DbcMessage *message =
            database_->find(std::uint32_t(choice.key & 0xFFFFFFFF), choice.key & kExtendedKey);
        if (!message || choice.signal >= message->signalList.size())
            continue;
        Line line;
        line.message = message;
        line.signal = choice.signal;
        line.key = choice.key;
        const protocol::DbcSignal &signal = message->signalList[choice.signal];
        // "Message.Signal" names the line in the legend, with its unit when it has one, and in the
        // CSV's signal column, without the unit.
        line.name = QString::fromStdString(message->name + '.' + signal.name);
        line.series = new QLineSeries;
        line.series->setName(
            signal.unit.empty()
                ? line.name
                : line.name + QStringLiteral(" (%1)").arg(QString::fromStdString(signal.unit)));
        chart->addSeries(line.series);
        line.series->attachAxis(time_);
        line.series->attachAxis(values_);
        lines_.push_back(std::move(line));
    }
    view_ = new QChartView(chart, this);
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setObjectName(QStringLiteral("SignalChart"));
    view_->setAccessibleName(QStringLiteral("Signal plot chart"));
    showAsPicture(*view_);

    pause_ = new QPushButton(QStringLiteral("&Pause"), this);
    pause_->setObjectName(QStringLiteral("Pause"));
    pause_->setCheckable(true);
    save_ = new QPushButton(QStringLiteral("&Save CSV…"), this);
    save_->setObjectName(QStringLiteral("SaveCsv"));
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(pause_);
    buttons->addWidget(save_);
    buttons->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addLayout(buttons);

    // Frames are still taken while paused, so resuming redraws at once with everything that came
    // in, rather than waiting up to kRefreshMs.
    connect(pause_, &QPushButton::toggled, this, [this](bool paused) {
        pause_->setText(paused ? QStringLiteral("&Resume") : QStringLiteral("&Pause"));
        if (!paused)
            redraw();
    });
    connect(save_, &QPushButton::clicked, this, &SignalPlotWindow::saveClicked);
    connect(&traffic, &gateway::CanTraffic::frames, this, &SignalPlotWindow::take);
    timer_.setInterval(kRefreshMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        if (!pause_->isChecked())
            redraw();
    });
    timer_.start();
    // Draws the empty plot before any frame: the time axis spans 0 to 60 s and the value axis 0 to
    // 1.
    redraw();
}

SignalPlotWindow::~SignalPlotWindow() = default;

QString SignalPlotWindow::signalName(int line) const
{
    return line >= 0 && line < int(lines_.size()) ? lines_[std::size_t(line)].name : QString();
}

void SignalPlotWindow::take(const std::vector<protocol::LogRecord> &records)
{
    for (const protocol::LogRecord &record : records) {
        // Remote frames carry no data to decode.
        if (record.frame.remote)
            continue;
        const std::uint64_t key = (record.frame.extended ? kExtendedKey : 0) | record.frame.id;
        // decoded_ holds the decoding of decodedFor's message for this record; it is redone
        // whenever the next matching line belongs to another message.
        const protocol::DbcMessage *decodedFor = nullptr;
        const double t = double(record.timeUs - startUs_) / 1e6;
        for (Line &line : lines_) {
            if (line.key != key)
                continue;
            // Lines of one message share one decoding of the frame.
            if (decodedFor != line.message) {
                protocol::decodeFrame(*line.message, record.frame, decoded_);
                decodedFor = line.message;
            }
            const auto it = std::find_if(
                decoded_.begin(), decoded_.end(),
                [&line](const protocol::DecodedSignal &d) { return d.index == line.signal; });
            if (it == decoded_.end())
                continue; // its switch chose other signals
            line.points.emplace_back(t, it->value);
            // latest_ is the newest point's time; it sets where the trim below cuts and keeps the
            // time axis from falling behind the data.
            latest_ = std::max(latest_, t);
        }
    }
    // What lies beyond the span is neither drawn nor saved.
    const double oldest = latest_ - kSpanSeconds;
    for (Line &line : lines_)
        while (!line.points.empty() && line.points.front().x() < oldest)
            line.points.pop_front();
}

void SignalPlotWindow::redraw()
{
    // Takes the clock's elapsed time too, so the time axis keeps moving while no frame arrives.
    const double now = std::max(latest_, double(gateway::CanTraffic::nowUs() - startUs_) / 1e6);
    // Fixed at 0 to 60 for the first minute, then sliding: at now = 10 the range is 0 to 60, at
    // now = 90 it is 30 to 90.
    time_->setRange(std::max(0.0, now - kSpanSeconds), std::max(now, double(kSpanSeconds)));
    double low = INFINITY;
    double high = -INFINITY;
    for (Line &line : lines_) {
        QList<QPointF> drawn;
        // Every step-th point is drawn: 5000 points give step 2 and 2500 drawn points, so up to
        // about twice kDrawnPoints are drawn, while 3999 points give step 1 and all are drawn.
        const std::size_t step = std::max<std::size_t>(1, line.points.size() / kDrawnPoints);
        drawn.reserve(qsizetype(line.points.size() / step + 1));
        for (std::size_t i = 0; i < line.points.size(); i += step)
            drawn.append(line.points[i]);
        // Adds the newest point when the stride skipped it, so the line reaches the latest value:
        // with 5000 points and step 2, index 4999 is added after 4998.
        if (!line.points.empty() && (line.points.size() - 1) % step != 0)
            drawn.append(line.points.back());
        for (const QPointF &point : drawn) {
            low = std::min(low, point.y());
            high = std::max(high, point.y());
        }
        line.series->replace(drawn);
    }
    // No points leaves the axis at 0 to 1; a flat line gets one unit either side so the axis never
    // has zero span.
    if (low > high) {
        low = 0;
        high = 1;
    } else if (low == high) {
        low -= 1;
        high += 1;
    }
    if (low >= 0) {
        // Values that are all positive: from 0, in five round steps. The labels keep their "%g"
        // format, which shows any round step as it is written.
        constexpr int kIntervals = 5;
        const double step = roundStep(high, kIntervals, 1e-9);
        values_->setTickType(QValueAxis::TicksFixed);
        values_->setTickCount(kIntervals + 1);
        values_->setRange(0, step * kIntervals);
        return;
    }
    // Lines with negative values get a 5% margin each side before nice numbers round it: -2 to 8
    // becomes -2.5 to 8.5 first.
    const double margin = (high - low) * 0.05;
    values_->setRange(low - margin, high + margin);
    values_->applyNiceNumbers();
}

bool SignalPlotWindow::saveCsv(const QString &path, QString &error) const
{
    struct Point {
        double time;
        const Line *line;
        double value;
    };
    std::vector<Point> points;
    for (const Line &line : lines_)
        for (const QPointF &point : line.points)
            points.push_back({point.x(), &line, point.y()});
    // Stable, so points with equal times, such as the signals decoded from one frame, keep the
    // order of the lines.
    std::stable_sort(points.begin(), points.end(),
                     [](const Point &a, const Point &b) { return a.time < b.time; });
    QByteArray text = "time,signal,value\n";
    for (const Point &point : points) {
        // Six decimals of seconds give microseconds, the resolution of the records' timeUs.
        text += QByteArray::number(point.time, 'f', 6) + ',' + point.line->name.toUtf8() + ',' +
                QByteArray::fromStdString(protocol::formatNumber(point.value)) + '\n';
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves any file already at path as it was.
    QSaveFile file(path);
    // A short write counts as a failure too; the reason comes from the file either way.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void SignalPlotWindow::saveClicked()
{
    const QString path = chooseFile_(this);
    if (path.isEmpty())
        return;
    QString error;
    // A failed save names the path and the reason in an error box; a successful one shows nothing.
    if (!saveCsv(path, error))
        QMessageBox::critical(this, QStringLiteral("Signal Plot"),
                              QStringLiteral("Cannot write %1: %2").arg(path, error));
}

} // namespace talvex::ui
