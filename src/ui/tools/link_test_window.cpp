// SPDX-License-Identifier: MIT
// The link test window: its controls, the run, the figures and the two charts.
#include "ui/tools/link_test_window.h"

#include "gateway/operations.h"
#include "link/gateway_link.h"
#include "protocol/address_target.h"
#include "ui/tools/ui_LinkTest.h"
#include "ui/widgets/chart_picture.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineSeries>
#include <QPushButton>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace talvex::ui {

namespace {

// The rows of the results table, in order.
enum Row {
    Sent,
    Received,
    Lost,
    Duplicated,
    OutOfOrder,
    Other,
    LatencyMin,
    LatencyP50,
    LatencyP95,
    LatencyP99,
    LatencyMax,
    SendRate,
    ReceiveRate,
    BusLoad,
    RowCount
};

constexpr const char *kRowNames[RowCount] = {"Sent",         "Received",
                                             "Lost",         "Duplicated",
                                             "Out of order", "Other traffic",
                                             "Latency min",  "Latency p50",
                                             "Latency p95",  "Latency p99",
                                             "Latency max",  "Send rate",
                                             "Receive rate", "Bus load (destination)"};

constexpr std::array<std::int64_t, 9> kBitRates{10000,  20000,  50000,  100000, 125000,
                                                250000, 500000, 800000, 1000000};

QString rate(const std::optional<double> &value)
{
    return value ? QStringLiteral("%1 frames/s").arg(*value, 0, 'f', 1) : QStringLiteral("n/a");
}

// A view made by the form starts with a chart of its own, which setChart() releases but does not
// delete.
void adoptChart(QChartView &view, QChart *chart)
{
    QChart *const made = view.chart();
    view.setChart(chart);
    delete made;
}

QChart *plainChart(const QString &title)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    chart->legend()->hide();
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setBackgroundRoundness(0);
    return chart;
}

} // namespace

LinkTestWindow::LinkTestWindow(link::GatewayLink &link, gateway::Operations &operations,
                               std::optional<Choices> &choices, QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::LinkTest>()), link_(link),
      operations_(operations), savedChoices_(choices)
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    if (parent)
        setWindowIcon(parent->windowIcon());

    ui_->Results->setColumnCount(2);
    ui_->Results->setRowCount(RowCount);
    ui_->Results->setHorizontalHeaderLabels({QStringLiteral("Figure"), QStringLiteral("Value")});
    ui_->Results->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    for (int row = 0; row < RowCount; ++row) {
        ui_->Results->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(kRowNames[row])));
        ui_->Results->setItem(row, 1, new QTableWidgetItem(QStringLiteral("\u2013")));
    }
    ui_->Results->horizontalHeader()->resizeSection(
        0, fontMetrics().horizontalAdvance(QString::fromLatin1(kRowNames[BusLoad])) + 16);
    ui_->Results->setTabKeyNavigation(false);
    // Every figure in sight without scrolling.
    ui_->Results->setMinimumHeight(ui_->Results->horizontalHeader()->sizeHint().height() +
                                   RowCount * ui_->Results->verticalHeader()->defaultSectionSize() +
                                   2 * ui_->Results->frameWidth() + 2);
    ui_->Results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fillBitRates();
    setUpCharts();

    connect(ui_->DestinationOther, &QRadioButton::toggled, ui_->DestinationAddress,
            &QLineEdit::setEnabled);
    connect(ui_->DestinationOther, &QRadioButton::toggled, this, [this](bool other) {
        if (other)
            ui_->DestinationAddress->setFocus();
    });
    connect(ui_->Start, &QPushButton::clicked, this, &LinkTestWindow::start);
    connect(ui_->Stop, &QPushButton::clicked, this, &LinkTestWindow::stop);
    connect(ui_->CloseWindow, &QPushButton::clicked, this, &QWidget::close);
    connect(ui_->SaveReport, &QPushButton::clicked, this, [this] {
        const QString path = chooseFile_(this);
        if (path.isEmpty())
            return;
        QString error;
        if (!saveReport(path, error))
            ui_->Verdict->setText(QStringLiteral("The report was not saved: ") + error);
    });
    chooseFile_ = [](QWidget *parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Report"),
                                            QStringLiteral("linktest.json"),
                                            QStringLiteral("JSON (*.json);;All files (*)"));
    };
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &LinkTestWindow::refresh);
    connect(&link_, &link::GatewayLink::canDataArrived, this, &LinkTestWindow::takeLinkData);
    connect(&link_, &link::GatewayLink::channelLost, this, [this] {
        if (run_ && run_->running())
            run_->abort();
    });
    if (savedChoices_)
        restore(*savedChoices_);
}

LinkTestWindow::~LinkTestWindow() = default;

LinkTestWindow::Choices LinkTestWindow::choices() const
{
    return {ui_->DestinationOther->isChecked(),
            ui_->DestinationAddress->text(),
            ui_->Rate->value(),
            ui_->Duration->value(),
            ui_->FrameId->text(),
            ui_->Extended->isChecked(),
            ui_->FrameSize->value(),
            ui_->MaxLoss->value(),
            ui_->MaxLatency->value(),
            ui_->BitRate->currentIndex()};
}

void LinkTestWindow::restore(const Choices &choices)
{
    (choices.destinationOther ? ui_->DestinationOther : ui_->DestinationThis)->setChecked(true);
    ui_->DestinationAddress->setText(choices.destinationAddress);
    ui_->Rate->setValue(choices.rate);
    ui_->Duration->setValue(choices.durationS);
    ui_->FrameId->setText(choices.frameId);
    ui_->Extended->setChecked(choices.extended);
    ui_->FrameSize->setValue(choices.frameSize);
    ui_->MaxLoss->setValue(choices.maxLossPercent);
    ui_->MaxLatency->setValue(choices.maxLatencyMs);
    ui_->BitRate->setCurrentIndex(choices.bitRateIndex);
}

void LinkTestWindow::fillBitRates()
{
    ui_->BitRate->addItem(QString());
    showOwnBitRate();
    for (const std::int64_t bitRate : kBitRates)
        ui_->BitRate->addItem(gateway::bitRateName(bitRate), QVariant::fromValue(bitRate));
    ui_->BitRate->addItem(QStringLiteral("Unknown"), QVariant::fromValue(std::int64_t(0)));
    // The connected gateway may change while the window is open: its entry follows it.
    connect(&operations_, &gateway::Operations::statusFieldArrived, this,
            [this](gateway::StatusField field) {
                if (field == gateway::StatusField::CanParameters)
                    showOwnBitRate();
            });
}

void LinkTestWindow::showOwnBitRate()
{
    const auto &can = operations_.status().can;
    const auto own = can ? gateway::canBaudBitRate(can->baudRate) : std::nullopt;
    ui_->BitRate->setItemText(
        0, own ? QStringLiteral("As this gateway (%1)").arg(gateway::bitRateName(*own))
               : QStringLiteral("As this gateway (unknown)"));
    ui_->BitRate->setItemData(0, QVariant::fromValue(own.value_or(0)));
}

void LinkTestWindow::setUpCharts()
{
    QChart *latency = plainChart(QStringLiteral("Latency (ms); the slowest 1% in the last bar"));
    latencyBars_ = new QLineSeries(latency);
    auto *area = new QAreaSeries(latencyBars_);
    latency->addSeries(area);
    latencyAxis_ = new QValueAxis;
    latencyAxis_->setTitleText(QStringLiteral("ms"));
    latencyCountAxis_ = new QValueAxis;
    latencyCountAxis_->setLabelFormat(QStringLiteral("%d"));
    latencyCountAxis_->setTitleText(QStringLiteral("frames"));
    latency->addAxis(latencyAxis_, Qt::AlignBottom);
    latency->addAxis(latencyCountAxis_, Qt::AlignLeft);
    area->attachAxis(latencyAxis_);
    area->attachAxis(latencyCountAxis_);
    latencyAxis_->setRange(0, 1);
    latencyCountAxis_->setRange(0, 1);
    adoptChart(*ui_->LatencyChart, latency);
    ui_->LatencyChart->setRenderHint(QPainter::Antialiasing);
    showAsPicture(*ui_->LatencyChart);

    QChart *rateChart = plainChart(QStringLiteral("Received frames/s"));
    rateSeries_ = new QLineSeries;
    rateChart->addSeries(rateSeries_);
    rateTimeAxis_ = new QValueAxis;
    rateTimeAxis_->setTitleText(QStringLiteral("s"));
    rateTimeAxis_->setLabelFormat(QStringLiteral("%d"));
    rateAxis_ = new QValueAxis;
    rateAxis_->setLabelFormat(QStringLiteral("%d"));
    rateChart->addAxis(rateTimeAxis_, Qt::AlignBottom);
    rateChart->addAxis(rateAxis_, Qt::AlignLeft);
    rateSeries_->attachAxis(rateTimeAxis_);
    rateSeries_->attachAxis(rateAxis_);
    rateTimeAxis_->setRange(0, 5);
    rateAxis_->setRange(0, 1000);
    adoptChart(*ui_->RateChart, rateChart);
    ui_->RateChart->setRenderHint(QPainter::Antialiasing);
    showAsPicture(*ui_->RateChart);
}

void LinkTestWindow::start()
{
    if ((run_ && run_->running()) || opening_)
        return;
    if (!link_.canDataConnected()) {
        QApplication::beep();
        ui_->Verdict->setText(QStringLiteral("Not connected: connect to a gateway first."));
        return;
    }
    gateway::LinkTestSettings settings;
    bool ok = false;
    settings.id = ui_->FrameId->text().trimmed().toUInt(&ok, 16);
    settings.extended = ui_->Extended->isChecked();
    settings.dlc = ui_->FrameSize->value();
    settings.rate = ui_->Rate->value();
    settings.count =
        std::uint64_t(std::max(1.0, std::round(ui_->Duration->value() * settings.rate)));
    settings.maxLossPercent = ui_->MaxLoss->value();
    if (ui_->MaxLatency->value() > 0)
        settings.maxLatencyMs = ui_->MaxLatency->value();
    if (const auto bitRate = ui_->BitRate->currentData().value<std::int64_t>(); bitRate > 0)
        settings.bitRate = bitRate;
    QString error = ok ? gateway::linkTestSettingsError(settings)
                       : QStringLiteral("the identifier is not hexadecimal");
    const bool other = ui_->DestinationOther->isChecked();
    const QString address = ui_->DestinationAddress->text().trimmed();
    if (error.isEmpty() && other && address.isEmpty())
        error = QStringLiteral("type the destination's address");
    // The C library would read "127.1" or "10.0.0.010" as another address than the one typed.
    if (error.isEmpty() && other && !protocol::isAcceptedHost(address.toStdString()))
        error = QStringLiteral("%1 is not an address: four numbers 0-255 without leading "
                               "zeros, or a host name")
                    .arg(address);
    if (!error.isEmpty()) {
        QApplication::beep();
        ui_->Verdict->setText(error.left(1).toUpper() + error.mid(1) + QLatin1Char('.'));
        return;
    }
    settings_ = settings;
    sourceHost_ = link_.CanDataChannel().peerName();
    destinationHost_ = other ? address : sourceHost_;
    receiveOnLink_ = !other;
    dropDestination();
    if (!other) {
        begin(true);
        return;
    }
    // DEST gets a data connection of its own, on the port SOURCE uses.
    destination_ = std::make_unique<gateway::FrameChannel>();
    opening_ = true;
    setRunning(true);
    ui_->Verdict->setText(QStringLiteral("Connecting to %1\u2026").arg(address));
    connect(destination_.get(), &gateway::FrameChannel::opened, this, [this] {
        opening_ = false;
        begin(true);
    });
    connect(destination_.get(), &gateway::FrameChannel::lost, this, [this](const QString &reason) {
        if (opening_) {
            opening_ = false;
            ui_->Verdict->setText(
                QStringLiteral("Cannot reach %1: %2").arg(destinationHost_, reason));
            begin(false);
        } else if (run_ && run_->running()) {
            run_->abort();
        }
    });
    connect(destination_.get(), &gateway::FrameChannel::framesArrived, this,
            [this](const std::vector<gateway::ReceivedFrame> &frames) {
                if (run_)
                    run_->takeFrames(frames);
            });
    destination_->open(address, link_.CanDataChannel().peerPort(), 5000);
}

void LinkTestWindow::dropDestination()
{
    // It may be the channel whose signal ended the run: it goes once that signal is over.
    if (gateway::FrameChannel *channel = destination_.release()) {
        channel->disconnect(this);
        channel->close();
        channel->deleteLater();
    }
}

void LinkTestWindow::begin(bool destinationOpen)
{
    linkReader_.reset();
    run_ = std::make_unique<gateway::LinkTestRun>(
        settings_,
        [this](const protocol::CanFrame &frame) {
            const auto text = protocol::gatewayFrameText(frame);
            return text && link_.sendCanData(QByteArray::fromStdString(*text + '\r'));
        },
        [this] { return link_.CanDataChannel().bytesToWrite(); });
    connect(run_.get(), &gateway::LinkTestRun::finishedRun, this, &LinkTestWindow::finished);
    if (!destinationOpen)
        run_->setDestinationAbsent();
    setRunning(true);
    ui_->Verdict->setText(QStringLiteral("Running\u2026"));
    refreshTimer_.start();
    run_->start();
}

void LinkTestWindow::stop()
{
    if (run_ && run_->running())
        run_->stop();
}

void LinkTestWindow::setRunning(bool running)
{
    ui_->SettingsBox->setEnabled(!running);
    ui_->SaveReport->setEnabled(!running && run_ && run_->finished());
    ui_->Start->setEnabled(!running);
    ui_->Stop->setEnabled(running);
    (running ? ui_->Stop : ui_->Start)->setFocus();
}

void LinkTestWindow::takeLinkData(const QByteArray &bytes)
{
    if (!receiveOnLink_ || !run_ || !run_->running())
        return;
    const std::int64_t now = gateway::hostTimeUs();
    items_.clear();
    linkReader_.feed({bytes.constData(), std::size_t(bytes.size())}, items_);
    frames_.clear();
    for (const protocol::StreamItem &item : items_)
        if (item.kind == protocol::StreamItemKind::Frame)
            frames_.push_back({item.frame, item.timestampMs, now});
    if (!frames_.empty())
        run_->takeFrames(frames_);
}

void LinkTestWindow::refresh()
{
    if (!run_)
        return;
    ui_->Progress->setValue(int(std::lround(run_->progress() * 100)));
    showReport(run_->report());
    drawCharts();
}

void LinkTestWindow::finished()
{
    refreshTimer_.stop();
    dropDestination();
    receiveOnLink_ = false;
    const gateway::LinkTestReport report = run_->report();
    ui_->Progress->setValue(int(std::lround(run_->progress() * 100)));
    showReport(report);
    drawCharts();
    ui_->Verdict->setText(
        gateway::linkTestSummaryLine(report) +
        (report.failures.isEmpty()
             ? QString()
             : QStringLiteral("\n") + report.failures.join(QStringLiteral("; "))));
    setRunning(false);
}

void LinkTestWindow::showReport(const gateway::LinkTestReport &r)
{
    const auto set = [this](int row, const QString &text) {
        ui_->Results->item(row, 1)->setText(text);
    };
    set(Sent, QString::number(r.sent));
    set(Received, QString::number(r.received));
    set(Lost, QStringLiteral("%1 (%2%)").arg(r.lost).arg(r.lossPercent, 0, 'f', 2));
    set(Duplicated, QString::number(r.duplicated));
    set(OutOfOrder, QString::number(r.outOfOrder));
    set(Other, QString::number(r.other));
    const auto ms = [&r](std::int64_t gateway::LatencySummary::*field) {
        return r.latency ? gateway::formatMs((*r.latency).*field) + QStringLiteral(" ms")
                         : QStringLiteral("n/a");
    };
    set(LatencyMin, ms(&gateway::LatencySummary::minUs));
    set(LatencyP50, ms(&gateway::LatencySummary::p50Us));
    set(LatencyP95, ms(&gateway::LatencySummary::p95Us));
    set(LatencyP99, ms(&gateway::LatencySummary::p99Us));
    set(LatencyMax, ms(&gateway::LatencySummary::maxUs));
    set(SendRate, rate(r.sendRate));
    set(ReceiveRate, rate(r.receiveRate));
    set(BusLoad, r.busLoadPercent && r.bitRate ? QStringLiteral("%1% at %2")
                                                     .arg(*r.busLoadPercent, 0, 'f', 1)
                                                     .arg(gateway::bitRateName(*r.bitRate))
                                               : QStringLiteral("unknown"));
}

void LinkTestWindow::drawCharts()
{
    const gateway::LinkTestStatistics &statistics = run_->statistics();
    // Up to p99, so that a few slow frames do not squeeze the rest into one bar.
    const auto summary = run_->report().latency;
    const gateway::LatencyHistogram histogram = gateway::latencyHistogram(
        statistics.latenciesUs(), kHistogramBars,
        summary ? std::optional<std::int64_t>(summary->p99Us) : std::nullopt);
    QList<QPointF> outline;
    std::uint32_t highest = 1;
    const double binMs = double(histogram.binUs) / 1000;
    for (std::size_t i = 0; i < histogram.counts.size(); ++i) {
        outline << QPointF(double(i) * binMs, histogram.counts[i])
                << QPointF(double(i + 1) * binMs, histogram.counts[i]);
        highest = std::max(highest, histogram.counts[i]);
    }
    latencyBars_->replace(outline);
    latencyAxis_->setRange(0, double(histogram.counts.size()) * binMs);
    latencyCountAxis_->setRange(0, highest);
    latencyCountAxis_->applyNiceNumbers();

    // Receive rate: a step per second since the first send; the second under way counts over
    // the part of it that has passed.
    const auto &perSecond = statistics.receivedPerSecond();
    const double elapsed = run_->report().elapsedS;
    QList<QPointF> points;
    double peak = 1;
    for (std::size_t s = 0; s < perSecond.size(); ++s) {
        const double end = std::min(double(s + 1), std::max(elapsed, double(s) + 0.001));
        const double value = perSecond[s] / (end - double(s));
        points << QPointF(double(s), value) << QPointF(end, value);
        peak = std::max(peak, value);
    }
    rateSeries_->replace(points);
    const double seconds = std::max(1.0, std::ceil(elapsed));
    rateTimeAxis_->setRange(0, seconds);
    // A label per whole second while they fit.
    rateTimeAxis_->setTickCount(seconds <= 10 ? int(seconds) + 1 : 5);
    rateAxis_->setRange(0, peak * 1.1);
    rateAxis_->applyNiceNumbers();
}

bool LinkTestWindow::saveReport(const QString &path, QString &error) const
{
    if (!run_ || !run_->finished()) {
        error = QStringLiteral("no finished run");
        return false;
    }
    QFile file(path);
    const QByteArray json = QJsonDocument(gateway::linkTestJson(run_->report(), settings_,
                                                                sourceHost_, destinationHost_))
                                .toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size() ||
        !file.flush()) {
        error = file.errorString();
        return false;
    }
    return true;
}

void LinkTestWindow::closeEvent(QCloseEvent *event)
{
    if (run_ && run_->running())
        run_->abort();
    refreshTimer_.stop();
    savedChoices_ = choices();
    event->accept();
}

void LinkTestWindow::keyPressEvent(QKeyEvent *event)
{
    // Only keys that no control took arrive here: an open list keeps its own Escape.
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto *button = qobject_cast<QPushButton *>(focusWidget());
            button && button->isEnabled())
            button->animateClick();
        else if (ui_->Start->isEnabled())
            ui_->Start->animateClick();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace talvex::ui
