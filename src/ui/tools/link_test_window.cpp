// SPDX-License-Identifier: MIT
// The link test window: its controls, the run over the gateway layer's model, the figures and
// the two charts.
#include "ui/tools/link_test_window.h"

#include "gateway/bit_rate_read.h"
#include "gateway/can_bit_rate.h"
#include "gateway/link_test_report.h"
#include "gateway/operations.h"
#include "link/gateway_link.h"
#include "protocol/address_target.h"
#include "ui/tools/ui_LinkTest.h"
#include "ui/widgets/chart_picture.h"
#include "ui/widgets/round_axis.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGraphicsSimpleTextItem>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QPushButton>
#include <QShortcut>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace talvex::ui {

namespace {

// The rows of the results table, in order.
enum Row {
    // Each value is both a row of the results table and an index into kRowNames, so the two must
    // list the same figures in the same order.
    Source,
    Destination,
    Started,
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

// Column 0 is sized from the BusLoad name, so the table's layout depends on this entry.
constexpr const char *kRowNames[RowCount] = {"Source",
                                             "Destination",
                                             "Started",
                                             "Sent",
                                             "Received",
                                             "Lost",
                                             "Duplicated",
                                             "Out of order",
                                             "Other traffic",
                                             "Latency min",
                                             "Latency p50",
                                             "Latency p95",
                                             "Latency p99",
                                             "Latency max",
                                             "Send rate",
                                             "Receive rate",
                                             "Bus load (destination)"};

// Where a count axis of logarithmic scale has its floor: an empty bar reaches it, a bar of one
// frame stands above it.
constexpr double kCountFloor = 0.5;
// A spread beyond this (slowest over fastest) takes logarithmic bins.
constexpr double kLogarithmicSpread = 10;

// Shown over both charts until data exist. After a run the latency note reads "No frame received"
// instead.
const QString kNoDataYet = QStringLiteral("No data yet");

// How long a data channel, or the destination's status read, may take to connect.
constexpr int kOpenTimeoutMs = 5000;

// A view made by the form starts with a chart of its own, which setChart() releases but does not
// delete.
void adoptChart(QChartView &view, QChart *chart)
{
    // The form's chart must be fetched before setChart replaces it. Deleting it afterwards frees
    // it, since setChart only releases it.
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

// Gives "address, MAC m, firmware f" with empty fields as "unknown". A destination other than this
// gateway is known only by address, so its MAC and firmware read unknown.
QString gatewayText(const LinkTestWindow::Gateway &gateway)
{
    const auto known = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("unknown") : text;
    };
    return QStringLiteral("%1, MAC %2, firmware %3")
        .arg(gateway.address, known(gateway.mac), known(gateway.firmware));
}

QJsonObject gatewayJson(const LinkTestWindow::Gateway &gateway)
{
    // Empty fields are written as JSON null, not as an empty string.
    const auto value = [](const QString &text) {
        return text.isEmpty() ? QJsonValue() : QJsonValue(text);
    };
    return {{QStringLiteral("address"), gateway.address},
            {QStringLiteral("mac"), value(gateway.mac)},
            {QStringLiteral("firmware"), value(gateway.firmware)}};
}

// The nearest power of ten at or below us (at least 1), or above it.
std::int64_t decadeBelow(std::int64_t us)
{
    // Example: 350 µs gives log10 2.54, floor 2, so 100. Anything below 1 counts as 1 and gives 1.
    return std::int64_t(
        std::pow(10.0, std::floor(std::log10(double(std::max<std::int64_t>(us, 1))))));
}
std::int64_t decadeAbove(std::int64_t us)
{
    // Example: 350 gives 100, which is below 350, so 1000. Exactly 1000 stays 1000. 1 gives max(1,
    // 10) = 10, so the range never collapses to a single point.
    const std::int64_t below = decadeBelow(us);
    return below >= us ? std::max<std::int64_t>(below, 10) : below * 10;
}

} // namespace

LinkTestWindow::LatencyChart
LinkTestWindow::latencyChart(const protocol::LatencyHistogram &latencies, int bars)
{
    // With no latency recorded there is no minimum or maximum, and the result holds no bins.
    const auto fastest = latencies.minUs();
    const auto slowest = latencies.maxUs();
    if (!fastest || !slowest)
        return {};
    // The fastest value counts as at least 1 µs. Example: fastest 200 µs and slowest 5000 µs give
    // 5000 ≥ 2000, so logarithmic bins run from decadeBelow(200) = 100 to decadeAbove(5001) =
    // 10000.
    if (double(*slowest) >= kLogarithmicSpread * double(std::max<std::int64_t>(*fastest, 1))) {
        // Whole decades, so that the axis's labels (0.01, 0.1, 1, 10 ms) fall on bin edges.
        return {latencies.bins(bars, decadeBelow(*fastest), decadeAbove(*slowest + 1), true), true};
    }
    // Equal bins from 0 to a round top in milliseconds, whole microseconds wide: five bins to
    // each of its four steps. The top is the last bin's end, one past the values it holds.
    const double stepMs = roundStep(double(*slowest + 1) / 1000, 4, 0.005);
    return {latencies.bins(bars, 0, std::llround(4 * stepMs * 1000) - 1, false), false};
}

// choices belongs to the caller and outlives this window, which deletes itself on close. start()
// and closeEvent write the form into it, and it is restored here.
LinkTestWindow::LinkTestWindow(link::GatewayLink &link, gateway::Operations &operations,
                               std::optional<Choices> &choices, QWidget *parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::LinkTest>()), link_(link),
      operations_(operations), savedChoices_(choices)
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    // Escape closes it, as its close box does; but an open bit-rate list closes on its own
    // Escape, and the same key must not then close the window too.
    ui_->BitRate->view()->window()->installEventFilter(this);
    // listJustClosed_ is set by eventFilter when the bit-rate list hides and cleared on the next
    // event-loop pass, so the Escape that closed the list is ignored here.
    new QShortcut(QKeySequence::Cancel, this, this, [this] {
        if (!listJustClosed_)
            close();
    });
    if (parent)
        setWindowIcon(parent->windowIcon());

    ui_->Results->setColumnCount(2);
    ui_->Results->setRowCount(RowCount);
    ui_->Results->setHorizontalHeaderLabels({QStringLiteral("Figure"), QStringLiteral("Value")});
    ui_->Results->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    // Every value cell is created here with an en dash. showReport only rewrites existing items
    // and assumes each one exists.
    for (int row = 0; row < RowCount; ++row) {
        ui_->Results->setItem(row, 0, new QTableWidgetItem(QString::fromLatin1(kRowNames[row])));
        ui_->Results->setItem(row, 1, new QTableWidgetItem(QStringLiteral("\u2013")));
    }
    ui_->Results->horizontalHeader()->resizeSection(
        0, fontMetrics().horizontalAdvance(QString::fromLatin1(kRowNames[BusLoad])) + 16);
    // Tab leaves the table instead of walking its cells.
    ui_->Results->setTabKeyNavigation(false);
    // Every figure in sight without scrolling.
    ui_->Results->setMinimumHeight(ui_->Results->horizontalHeader()->sizeHint().height() +
                                   RowCount * ui_->Results->verticalHeader()->defaultSectionSize() +
                                   2 * ui_->Results->frameWidth() + 2);
    ui_->Results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Below the settings: what the command line warns of before a run, as the form is changed.
    rateWarning_ = new QLabel(ui_->SettingsBox);
    rateWarning_->setObjectName(QStringLiteral("RateWarning"));
    rateWarning_->setAccessibleName(QStringLiteral("Rate warning"));
    rateWarning_->setWordWrap(true);
    rateWarning_->setTextFormat(Qt::PlainText);
    rateWarning_->hide();
    // The label takes a new row spanning every column at the bottom of the settings grid.
    ui_->settingsGrid->addWidget(rateWarning_, ui_->settingsGrid->rowCount(), 0, 1,
                                 ui_->settingsGrid->columnCount());
    // Must follow the creation of rateWarning_, because filling calls showRateWarning. It must
    // also precede restore, whose bit-rate index needs the items to exist.
    fillBitRates();
    // Reads Duration and Rate for the rate chart's first ranges, before any saved choices are
    // restored.
    setUpCharts();

    connect(ui_->DestinationOther, &QRadioButton::toggled, ui_->DestinationAddress,
            &QLineEdit::setEnabled);
    // toggled fires on both check and uncheck, so either choice refreshes the bit-rate entry.
    // Typing only matters while "other" is checked.
    connect(ui_->DestinationOther, &QRadioButton::toggled, this,
            &LinkTestWindow::destinationChanged);
    connect(ui_->DestinationAddress, &QLineEdit::textChanged, this, [this] {
        if (ui_->DestinationOther->isChecked())
            destinationChanged();
    });
    // The single-shot delay is restarted by each edit, so the read starts only once typing pauses
    // for kDestinationReadDelayMs.
    destinationReadDelay_.setSingleShot(true);
    destinationReadDelay_.setInterval(kDestinationReadDelayMs);
    connect(&destinationReadDelay_, &QTimer::timeout, this,
            &LinkTestWindow::readDestinationBitRate);
    connect(ui_->Start, &QPushButton::clicked, this, &LinkTestWindow::start);
    connect(ui_->Stop, &QPushButton::clicked, this, &LinkTestWindow::stop);
    connect(ui_->CloseWindow, &QPushButton::clicked, this, &QWidget::close);
    // A cancelled dialog returns an empty path and nothing happens. A failed write is reported in
    // the verdict line.
    connect(ui_->SaveReport, &QPushButton::clicked, this, [this] {
        const QString path = chooseFile_(this);
        if (path.isEmpty())
            return;
        QString error;
        if (!saveReport(path, error))
            ui_->Verdict->setText(QStringLiteral("The report was not saved: ") + error);
    });
    // Assigned after the connect above, which is harmless because the lambda calls chooseFile_
    // only when the button is clicked.
    chooseFile_ = [](QWidget *parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save Report"),
                                            QStringLiteral("linktest.json"),
                                            QStringLiteral("JSON (*.json);;All files (*)"));
    };
    for (QSpinBox *box : {ui_->Rate, ui_->FrameSize})
        connect(box, &QSpinBox::valueChanged, this, &LinkTestWindow::showRateWarning);
    // Rate, frame size and bit rate re-run the warning directly. Destination changes reach it
    // through showDestinationBitRate.
    connect(ui_->BitRate, &QComboBox::currentIndexChanged, this, &LinkTestWindow::showRateWarning);
    refreshTimer_.setInterval(kRefreshMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &LinkTestWindow::refresh);
    // Runs with all signals connected, so each setter also updates the destination entry and the
    // warning. The call below covers a window opened without saved choices.
    if (savedChoices_)
        restore(*savedChoices_);
    showRateWarning();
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

// Item 0 is the "as the destination" entry, whose text and data showDestinationBitRate fills in.
// Next comes each known rate with its value, then "Unknown" carrying 0, which formSettings treats
// as no bit rate.
void LinkTestWindow::fillBitRates()
{
    ui_->BitRate->addItem(QString());
    destinationChanged();
    for (const std::int64_t bitRate : gateway::canBitRates())
        ui_->BitRate->addItem(gateway::bitRateName(bitRate), QVariant::fromValue(bitRate));
    ui_->BitRate->addItem(QStringLiteral("Unknown"), QVariant::fromValue(std::int64_t(0)));
    // The connected gateway may change while the window is open: as the destination, its entry
    // follows it.
    connect(&operations_, &gateway::Operations::statusFieldArrived, this,
            [this](gateway::StatusField field) {
                // Only while the destination is this gateway, and only for the status fields that
                // carry its bit rate.
                if (!ui_->DestinationOther->isChecked() &&
                    (field == gateway::StatusField::CanParameters ||
                     field == gateway::StatusField::BitTiming))
                    showDestinationBitRate(gateway::statusBitRate(operations_.status()).bitRate);
            });
}

// The bus load is measured where the frames arrive, as on the command line: at DEST's bit rate.
void LinkTestWindow::destinationChanged()
{
    // Any pending delay or read for the previous destination is dropped first, so only the latest
    // destination can label item 0. An unaccepted address shows "unknown" without any read.
    abandonDestinationRead();
    if (!ui_->DestinationOther->isChecked())
        return showDestinationBitRate(gateway::statusBitRate(operations_.status()).bitRate);
    const QString address = ui_->DestinationAddress->text().trimmed();
    if (!protocol::isAcceptedHost(address.toStdString()))
        return showDestinationBitRate(std::nullopt);
    // Not at every key: each read is a connection of its own.
    showDestinationBitRate(std::nullopt, QStringLiteral("reading\u2026"));
    destinationReadDelay_.start();
}

void LinkTestWindow::readDestinationBitRate()
{
    abandonDestinationRead();
    // Uses the link's reply timeout when it is positive, and kOpenTimeoutMs otherwise.
    const int replyTimeoutMs = link_.state().ReplyTimeout;
    destinationRead_ = gateway::BitRateRead::start(
        link_.ports(), ui_->DestinationAddress->text().trimmed(),
        replyTimeoutMs > 0 ? replyTimeoutMs : kOpenTimeoutMs, protocol::kDefaultCanClockHz,
        [this](std::optional<std::int64_t> bitRate, const QString &) {
            // Cleared before showing, so a later abandonDestinationRead deletes nothing.
            destinationRead_ = nullptr;
            showDestinationBitRate(bitRate);
        },
        this);
}

void LinkTestWindow::abandonDestinationRead()
{
    // Stopping the delay also cancels a read scheduled by destinationChanged but not yet started.
    destinationReadDelay_.stop();
    // Its result never arrives: done goes with it.
    delete destinationRead_.data();
}

void LinkTestWindow::showDestinationBitRate(std::optional<std::int64_t> bitRate,
                                            const QString &shown)
{
    // A given text wins over the value. Item data is the bit rate or 0, and formSettings uses only
    // positive values. Example: no answer gives "As the destination (unknown)" with data 0.
    const QString what = !shown.isEmpty() ? shown
                         : bitRate        ? gateway::bitRateName(*bitRate)
                                          : QStringLiteral("unknown");
    ui_->BitRate->setItemText(0, QStringLiteral("As the destination (%1)").arg(what));
    ui_->BitRate->setItemData(0, QVariant::fromValue(bitRate.value_or(0)));
    showRateWarning();
}

void LinkTestWindow::setUpCharts()
{
    // Latency bars are the area between an outline series and a floor series at kCountFloor. Both
    // x axes are created, but only the linear one is attached here; drawCharts swaps them when the
    // bins turn logarithmic.
    QChart *latency = plainChart(QStringLiteral("Latency (ms)"));
    latencyBars_ = new QLineSeries(latency);
    latencyFloor_ = new QLineSeries(latency);
    auto *area = new QAreaSeries(latencyBars_, latencyFloor_);
    latency->addSeries(area);
    latencyAxis_ = new QValueAxis(latency);
    latencyAxis_->setTitleText(QStringLiteral("ms"));
    // Parented to the chart, so it is deleted with it even while not added.
    latencyLogAxis_ = new QLogValueAxis(latency);
    latencyLogAxis_->setTitleText(QStringLiteral("ms"));
    latencyLogAxis_->setLabelFormat(QStringLiteral("%g"));
    latencyCountAxis_ = new QLogValueAxis;
    latencyCountAxis_->setLabelFormat(QStringLiteral("%g"));
    latencyCountAxis_->setTitleText(QStringLiteral("frames"));
    latencyCountAxis_->setMinorTickCount(-1);
    latencyCountAxis_->setMinorGridLineVisible(false);
    latencyLogAxis_->setMinorGridLineVisible(false);
    latency->addAxis(latencyAxis_, Qt::AlignBottom);
    latency->addAxis(latencyCountAxis_, Qt::AlignLeft);
    area->attachAxis(latencyAxis_);
    area->attachAxis(latencyCountAxis_);
    setRoundRange(*latencyAxis_, 0, 4, 0.25);
    // A logarithmic axis cannot reach 0, so empty bars stand on the 0.5 floor.
    latencyCountAxis_->setRange(kCountFloor, 10);
    adoptChart(*ui_->LatencyChart, latency);
    ui_->LatencyChart->setRenderHint(QPainter::Antialiasing);
    showAsPicture(*ui_->LatencyChart);
    latencyNote_ = &addChartNote(*latency, kNoDataYet);

    QChart *rateChart = plainChart(QStringLiteral("Received frames/s"));
    rateSeries_ = new QLineSeries;
    rateChart->addSeries(rateSeries_);
    rateTimeAxis_ = new QValueAxis;
    rateTimeAxis_->setTitleText(QStringLiteral("s"));
    rateAxis_ = new QValueAxis;
    rateChart->addAxis(rateTimeAxis_, Qt::AlignBottom);
    rateChart->addAxis(rateAxis_, Qt::AlignLeft);
    rateSeries_->attachAxis(rateTimeAxis_);
    rateSeries_->attachAxis(rateAxis_);
    setSpanRange(*rateTimeAxis_, ui_->Duration->value());
    setRoundRange(*rateAxis_, ui_->Rate->value(), 4, 2.5);
    adoptChart(*ui_->RateChart, rateChart);
    ui_->RateChart->setRenderHint(QPainter::Antialiasing);
    showAsPicture(*ui_->RateChart);
    rateNote_ = &addChartNote(*rateChart, kNoDataYet);
}

// Always returns the settings; an empty error means they are valid. The identifier is read as
// hexadecimal, so "7FF" gives 2047. A maximum latency of 0 leaves the limit unset. Address checks
// run only for another destination, and only when no earlier error was found.
gateway::LinkTestSettings LinkTestWindow::formSettings(QString &error) const
{
    gateway::LinkTestSettings settings;
    bool ok = false;
    settings.id = ui_->FrameId->text().trimmed().toUInt(&ok, 16);
    settings.extended = ui_->Extended->isChecked();
    settings.dlc = ui_->FrameSize->value();
    settings.rate = ui_->Rate->value();
    // The frame count comes from the duration and the rate.
    settings.count = gateway::linkTestCountFor(ui_->Duration->value(), settings.rate);
    settings.maxLossPercent = ui_->MaxLoss->value();
    if (ui_->MaxLatency->value() > 0)
        settings.maxLatencyMs = ui_->MaxLatency->value();
    // Item 0 with an unknown destination and "Unknown" both carry 0, so settings.bitRate stays
    // unset.
    if (const auto bitRate = ui_->BitRate->currentData().value<std::int64_t>(); bitRate > 0)
        settings.bitRate = bitRate;
    error = ok ? gateway::linkTestSettingsError(settings)
               : QStringLiteral("the identifier is not hexadecimal");
    const QString address = ui_->DestinationAddress->text().trimmed();
    if (error.isEmpty() && ui_->DestinationOther->isChecked()) {
        if (address.isEmpty())
            error = QStringLiteral("type the destination's address");
        // The C library would read "127.1" or "10.0.0.010" as another address than the one
        // typed.
        else if (!protocol::isAcceptedHost(address.toStdString()))
            error = QStringLiteral("%1 is not an address: four numbers 0-255 without leading "
                                   "zeros, or a host name")
                        .arg(address);
    }
    return settings;
}

void LinkTestWindow::showRateWarning()
{
    QString error;
    // The error is ignored: the warning is computed even from a form that would not start.
    const QString warning = gateway::linkTestRateWarning(formSettings(error));
    rateWarning_->setText(warning.isEmpty()
                              ? QString()
                              : warning.left(1).toUpper() + warning.mid(1) + QLatin1Char('.'));
    rateWarning_->setVisible(!warning.isEmpty());
}

// Refuses while a run is going or channels are still opening. The form is saved and copied before
// anything is opened, so the report reflects what was started even if the form changes later.
void LinkTestWindow::start()
{
    if ((run_ && run_->running()) || opening_ > 0)
        return;
    if (!link_.canDataConnected()) {
        QApplication::beep();
        ui_->Verdict->setText(QStringLiteral("Not connected: connect to a gateway first."));
        return;
    }
    QString error;
    const gateway::LinkTestSettings settings = formSettings(error);
    if (!error.isEmpty()) {
        QApplication::beep();
        ui_->Verdict->setText(error.left(1).toUpper() + error.mid(1) + QLatin1Char('.'));
        return;
    }
    savedChoices_ = choices();
    settings_ = settings;
    const gateway::GatewayStatus &status = operations_.status();
    // The source is described by the data channel's peer and the current status. Another
    // destination is known only by its typed address.
    source_ = {link_.CanDataChannel().peerName(), status.mac.value_or(QString()),
               status.firmware.value_or(QString())};
    const bool other = ui_->DestinationOther->isChecked();
    destination_ = other ? Gateway{ui_->DestinationAddress->text().trimmed(), {}, {}} : source_;
    startedAt_ = QDateTime::currentDateTimeUtc();
    // Old channels go before the new ones are made, so their late signals cannot reach this run.
    closeChannels();
    destinationFailure_.clear();

    // Both channels open on the port the window's own data channel uses.
    const quint16 port = link_.CanDataChannel().peerPort();
    sourceChannel_ = std::make_unique<gateway::FrameChannel>();
    if (other)
        destinationChannel_ = std::make_unique<gateway::FrameChannel>();
    // Counts channels still awaiting opened: 2 with another destination, 1 when this gateway both
    // sends and receives.
    opening_ = other ? 2 : 1;
    for (gateway::FrameChannel *channel : {sourceChannel_.get(), destinationChannel_.get()}) {
        if (!channel)
            continue;
        connect(channel, &gateway::FrameChannel::opened, this, &LinkTestWindow::channelOpened);
        connect(channel, &gateway::FrameChannel::lost, this,
                [this, channel](const QString &reason) { channelLost(channel, reason); });
    }
    // Frames are measured where they arrive: on the destination's channel, or on the source's own
    // channel when it is the destination.
    gateway::FrameChannel &receiving = other ? *destinationChannel_ : *sourceChannel_;
    connect(&receiving, &gateway::FrameChannel::framesArrived, this,
            [this](const std::vector<gateway::ReceivedFrame> &frames) {
                if (run_)
                    run_->takeFrames(frames);
            });
    setRunning(true);
    ui_->Verdict->setText(
        QStringLiteral("Connecting to %1\u2026")
            .arg(other ? source_.address + QStringLiteral(" and ") + destination_.address
                       : source_.address));
    // Opened only after every signal is connected, so no opened or lost signal is missed.
    sourceChannel_->open(source_.address, port, kOpenTimeoutMs);
    if (other)
        destinationChannel_->open(destination_.address, port, kOpenTimeoutMs);
}

void LinkTestWindow::channelOpened()
{
    // Begins when the last pending channel opens. It is ignored once opening_ is 0, as after a
    // failed source or a close.
    if (opening_ > 0 && --opening_ == 0)
        begin();
}

void LinkTestWindow::channelLost(gateway::FrameChannel *channel, const QString &reason)
{
    const bool isSource = channel == sourceChannel_.get();
    const QString why = QStringLiteral("lost the data channel of %1: %2")
                            .arg(isSource ? source_.address : destination_.address, reason);
    // While opening, a lost source ends the attempt outright. A lost destination is recorded and
    // still counts as settled, so the run starts without it.
    if (opening_ > 0) {
        if (isSource) {
            // Nothing can be sent: no run.
            opening_ = 0;
            closeChannels();
            setRunning(false);
            ui_->Verdict->setText(
                QStringLiteral("Cannot reach %1: %2").arg(source_.address, reason));
            return;
        }
        // Without DEST the run still sends, and fails with the reason.
        destinationFailure_ =
            QStringLiteral("cannot reach %1: %2").arg(destination_.address, reason);
        if (--opening_ == 0)
            begin();
        return;
    }
    if (!run_ || !run_->running())
        return;
    // With one channel both ways, nothing more can arrive once it is gone.
    if (isSource && destinationChannel_)
        run_->sourceLost(why);
    else
        run_->destinationLost(why);
}

// After the release both pointers are null, so begin() and channelLost see no channel.
// Disconnecting first keeps the closing channel's signals from reaching this window.
void LinkTestWindow::closeChannels()
{
    // A channel may be the one whose signal is being handled: it goes once that is over.
    for (std::unique_ptr<gateway::FrameChannel> *owned : {&sourceChannel_, &destinationChannel_}) {
        if (gateway::FrameChannel *channel = owned->release()) {
            channel->disconnect(this);
            channel->close();
            channel->deleteLater();
        }
    }
}

void LinkTestWindow::begin()
{
    // closeChannels may have run in the meantime, and then there is nothing to send on.
    if (!sourceChannel_)
        return;
    gateway::FrameChannel *source = sourceChannel_.get();
    // The run sends each frame through the source channel and can read that channel's pending
    // output.
    run_ = std::make_unique<gateway::LinkTestRun>(
        settings_, [source](const protocol::CanFrame &frame) { return source->send(frame); },
        [source] { return source->pendingOutput(); });
    // Connected, and the absent destination marked, before start().
    connect(run_.get(), &gateway::LinkTestRun::finishedRun, this, &LinkTestWindow::finished);
    if (!destinationFailure_.isEmpty())
        run_->setDestinationAbsent(destinationFailure_);
    setRunning(true);
    ui_->Verdict->setText(destinationFailure_.isEmpty()
                              ? QStringLiteral("Running\u2026")
                              : destinationFailure_.left(1).toUpper() + destinationFailure_.mid(1));
    // The refresh timer starts before the run, so the first refresh comes at most kRefreshMs after
    // it.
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
    // Save Report is enabled only between runs, and only when the current run has finished.
    ui_->SaveReport->setEnabled(!running && run_ && run_->finished());
    ui_->Start->setEnabled(!running);
    ui_->Stop->setEnabled(running);
    (running ? ui_->Stop : ui_->Start)->setFocus();
}

void LinkTestWindow::refresh()
{
    if (!run_)
        return;
    // One report a refresh: the table and both charts read the same figures.
    const gateway::LinkTestReport report = run_->report();
    // progress() is scaled by 100 and rounded: 0.456 gives 46.
    ui_->Progress->setValue(int(std::lround(run_->progress() * 100)));
    showReport(report);
    drawCharts(report);
}

void LinkTestWindow::finished()
{
    // The timer stops first, and one more refresh draws the final figures.
    refreshTimer_.stop();
    closeChannels();
    refresh();
    const gateway::LinkTestReport report = run_->report();
    // The summary line, then why it failed: a lost channel or frames that could not be sent
    // come first.
    ui_->Verdict->setText(
        gateway::linkTestSummaryLine(report) +
        (report.failures.isEmpty()
             ? QString()
             : QStringLiteral("\n") + report.failures.join(QStringLiteral("; "))));
    setRunning(false);
}

void LinkTestWindow::showReport(const gateway::LinkTestReport &r)
{
    // Each value is also its tooltip, so a text wider than the column can still be read.
    const auto set = [this](int row, const QString &text) {
        QTableWidgetItem *item = ui_->Results->item(row, 1);
        item->setText(text);
        item->setToolTip(text);
    };
    set(Source, gatewayText(source_));
    set(Destination, gatewayText(destination_));
    set(Started, startedAt_.toString(Qt::ISODate));
    set(Sent, QString::number(r.sent));
    set(Received, QString::number(r.received));
    set(Lost, QStringLiteral("%1 (%2%)").arg(r.lost).arg(r.lossPercent, 0, 'f', 2));
    set(Duplicated, QString::number(r.duplicated));
    set(OutOfOrder, QString::number(r.outOfOrder));
    set(Other, QString::number(r.other));
    // The member pointer picks which LatencySummary field to format. "n/a" shows when the report
    // has no latency summary.
    const auto ms = [&r](std::int64_t gateway::LatencySummary::*field) {
        return r.latency ? gateway::formatMs((*r.latency).*field) + QStringLiteral(" ms")
                         : QStringLiteral("n/a");
    };
    set(LatencyMin, ms(&gateway::LatencySummary::minUs));
    set(LatencyP50, ms(&gateway::LatencySummary::p50Us));
    set(LatencyP95, ms(&gateway::LatencySummary::p95Us));
    set(LatencyP99, ms(&gateway::LatencySummary::p99Us));
    set(LatencyMax, ms(&gateway::LatencySummary::maxUs));
    set(SendRate, gateway::rateText(r.sendRate));
    set(ReceiveRate, gateway::rateText(r.receiveRate));
    set(BusLoad, r.busLoadPercent && r.bitRate ? QStringLiteral("%1% at %2")
                                                     .arg(*r.busLoadPercent, 0, 'f', 1)
                                                     .arg(gateway::bitRateName(*r.bitRate))
                                               : QStringLiteral("unknown"));
}

void LinkTestWindow::drawCharts(const gateway::LinkTestReport &report)
{
    const gateway::LinkTestStatistics &statistics = run_->statistics();

    // Latency: every received frame in a bar, the slowest in the last; counts on a logarithmic
    // axis, so that a bar of a few slow frames stands beside one of thousands.
    drawnLatencies_ = latencyChart(statistics.latencies(), kHistogramBars);
    const protocol::LatencyBins &bins = drawnLatencies_.bins;
    QAbstractAxis *const shown =
        drawnLatencies_.logarithmic ? static_cast<QAbstractAxis *>(latencyLogAxis_) : latencyAxis_;
    QAbstractAxis *const hidden =
        drawnLatencies_.logarithmic ? static_cast<QAbstractAxis *>(latencyAxis_) : latencyLogAxis_;
    QChart *latency = ui_->LatencyChart->chart();
    auto *area = static_cast<QAreaSeries *>(latency->series().constFirst());
    // Swaps x axes only when the wanted one is not already attached. removeAxis hands ownership
    // back, so the hidden axis is reparented to the chart to be deleted with it.
    if (!latency->axes(Qt::Horizontal).contains(shown)) {
        area->detachAxis(hidden);
        latency->removeAxis(hidden);
        hidden->setParent(latency);
        latency->addAxis(shown, Qt::AlignBottom);
        area->attachAxis(shown);
    }
    QList<QPointF> outline, floor;
    std::uint64_t highest = 0;
    // Each bin becomes a flat top from one edge to the next. Empty bins sit on the floor. Example:
    // edges 0, 200 and 400 µs with counts 3 and 0 give (0,3), (0.2,3), (0.2,0.5), (0.4,0.5).
    for (std::size_t i = 0; i < bins.counts.size(); ++i) {
        const double from = double(bins.edgesUs[i]) / 1000;
        const double to = double(bins.edgesUs[i + 1]) / 1000;
        const double height = std::max(kCountFloor, double(bins.counts[i]));
        outline << QPointF(from, height) << QPointF(to, height);
        floor << QPointF(from, kCountFloor) << QPointF(to, kCountFloor);
        highest = std::max(highest, bins.counts[i]);
    }
    latencyBars_->replace(outline);
    latencyFloor_->replace(floor);
    // The x range changes only when bins exist. The log axis spans exactly the first to the last
    // edge; the linear axis is rounded up from 0.
    if (!bins.counts.empty()) {
        const double fromMs = double(bins.edgesUs.front()) / 1000;
        const double toMs = double(bins.edgesUs.back()) / 1000;
        if (drawnLatencies_.logarithmic)
            latencyLogAxis_->setRange(fromMs, toMs);
        else
            setRoundRange(*latencyAxis_, toMs, 4, 0.001);
    }
    // The top is the next power of ten at or above 1.5 × highest, and at least 10. Example: 700
    // gives 1050, so 10^4. A highest of 0 gives log10 of 0, which is negative infinity, so the top
    // is 10.
    latencyCountAxis_->setRange(
        kCountFloor, std::pow(10.0, std::max(1.0, std::ceil(std::log10(double(highest) * 1.5)))));
    latencyNote_->setText(run_->running() ? kNoDataYet : QStringLiteral("No frame received"));
    latencyNote_->setVisible(bins.counts.empty());

    // Receive rate over the test's length, a step a second. Frames that arrive after the last
    // second (the late ones) count in it; a second still under way is drawn once half of it has
    // passed, over the part that has.
    const double length = double(settings_.count) / settings_.rate;
    const auto &perSecond = statistics.receivedPerSecond();
    const int seconds = std::max(1, int(std::ceil(length - 1e-9)));
    // Once the run is over, elapsed counts as the full length, so every second is drawn.
    const double elapsed = run_->running() ? report.elapsedS : length;
    QList<QPointF> points;
    double peak = 0;
    for (int s = 0; s < seconds; ++s) {
        const double end = std::min(double(s + 1), length);
        double span = end - double(s);
        // A second in progress is drawn over its elapsed part only once that is at least 0.5 s.
        // The loop then stops, since later seconds have not begun.
        if (run_->running() && elapsed < end) {
            span = elapsed - double(s);
            if (span < 0.5)
                break;
        }
        std::uint64_t count = std::size_t(s) < perSecond.size() ? perSecond[std::size_t(s)] : 0;
        if (s == seconds - 1)
            for (std::size_t later = std::size_t(seconds); later < perSecond.size(); ++later)
                count += perSecond[later];
        // Frames divided by the seconds covered. The span is floored at 1 ms to avoid dividing by
        // zero.
        const double value = double(count) / std::max(span, 1e-3);
        points << QPointF(double(s), value) << QPointF(double(s) + span, value);
        peak = std::max(peak, value);
    }
    rateSeries_->replace(points);
    setSpanRange(*rateTimeAxis_, length);
    // The y axis always reaches at least the configured rate.
    setRoundRange(*rateAxis_, std::max(peak, settings_.rate), 4, 2.5);
    rateNote_->setVisible(points.isEmpty());
}

bool LinkTestWindow::saveReport(const QString &path, QString &error) const
{
    if (!run_ || !run_->finished()) {
        error = QStringLiteral("no finished run");
        return false;
    }
    // Adds the start time and both gateways' details to the report JSON. Empty MAC or firmware
    // fields are written as null.
    QJsonObject report =
        gateway::linkTestJson(run_->report(), settings_, source_.address, destination_.address);
    report.insert(QStringLiteral("started"), startedAt_.toString(Qt::ISODate));
    report.insert(QStringLiteral("gateways"),
                  QJsonObject{{QStringLiteral("source"), gatewayJson(source_)},
                              {QStringLiteral("destination"), gatewayJson(destination_)}});
    QFile file(path);
    const QByteArray json = QJsonDocument(report).toJson(QJsonDocument::Indented);
    // Fails on an open error, a short write or a failed flush, and reports QFile's error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(json) != json.size() ||
        !file.flush()) {
        error = file.errorString();
        return false;
    }
    return true;
}

// Stops everything the window started: the run is aborted, the channels are closed and a pending
// destination read is dropped. Resetting opening_ lets a later start proceed. Accepting then
// deletes the window, because WA_DeleteOnClose is set.
void LinkTestWindow::closeEvent(QCloseEvent *event)
{
    if (run_ && run_->running())
        run_->abort();
    refreshTimer_.stop();
    closeChannels();
    abandonDestinationRead();
    opening_ = 0;
    savedChoices_ = choices();
    event->accept();
}

bool LinkTestWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide && watched == ui_->BitRate->view()->window()) {
        listJustClosed_ = true;
        // Cleared after the current events, so the Escape shortcut handled in the same pass still
        // sees it set.
        QTimer::singleShot(0, this, [this] { listJustClosed_ = false; });
    }
    return QWidget::eventFilter(watched, event);
}

void LinkTestWindow::keyPressEvent(QKeyEvent *event)
{
    // Only keys that no control took arrive here.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter clicks the focused button if it is enabled, and otherwise Start if that is
        // enabled. The key is consumed either way.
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
