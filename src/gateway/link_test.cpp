// SPDX-License-Identifier: MIT
// The link test's frames, statistics, pacing and reports.
#include "gateway/link_test.h"

#include "protocol/can_bits.h"
#include "protocol/can_parameters.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <algorithm>
#include <array>
#include <cmath>

namespace talvex::gateway {

namespace {

// How often the pacer looks at the clock; frames due since the last look go out together.
constexpr int kPaceMs = 1;
// Bytes SOURCE may hold unsent before the pacer waits for the network.
constexpr qint64 kMaxBacklog = 64 * 1024;

int tagBytes(const LinkTestSettings &settings)
{
    return settings.dlc - 4;
}

} // namespace

QString linkTestSettingsError(const LinkTestSettings &settings)
{
    if (settings.dlc < kLinkTestMinDlc || settings.dlc > 8)
        return QStringLiteral("the frame size must be %1 to 8 bytes: each frame carries a 4-byte "
                              "sequence number and a tag of 2 to 4 bytes")
            .arg(kLinkTestMinDlc);
    if (settings.id > (settings.extended ? protocol::kMaxExtendedId : protocol::kMaxStandardId))
        return settings.extended ? QStringLiteral("an extended identifier goes up to 1FFFFFFF")
                                 : QStringLiteral("a standard identifier goes up to 7FF");
    if (!(settings.rate > 0))
        return QStringLiteral("the rate must be above 0 frames/s");
    if (settings.count == 0 || settings.count > 0xFFFFFFFFu)
        return QStringLiteral("the count must be 1 to 4294967295 frames");
    if (settings.maxLossPercent < 0 || settings.maxLossPercent > 100)
        return QStringLiteral("the loss limit must be 0 to 100%");
    return {};
}

protocol::CanFrame linkTestFrame(const LinkTestSettings &settings, std::uint32_t tag,
                                 std::uint32_t seq)
{
    protocol::CanFrame frame;
    frame.id = settings.id;
    frame.extended = settings.extended;
    frame.dlc = std::uint8_t(settings.dlc);
    const int tagLength = tagBytes(settings);
    for (int i = 0; i < tagLength; ++i)
        frame.data[std::size_t(i)] = std::uint8_t(tag >> (8 * (tagLength - 1 - i)));
    for (int i = 0; i < 4; ++i)
        frame.data[std::size_t(tagLength + i)] = std::uint8_t(seq >> (8 * (3 - i)));
    return frame;
}

std::optional<std::uint32_t> linkTestSequence(const LinkTestSettings &settings, std::uint32_t tag,
                                              const protocol::CanFrame &frame)
{
    if (frame.remote || frame.id != settings.id || frame.extended != settings.extended ||
        frame.dlc != settings.dlc)
        return std::nullopt;
    const int tagLength = tagBytes(settings);
    for (int i = 0; i < tagLength; ++i) {
        if (frame.data[std::size_t(i)] != std::uint8_t(tag >> (8 * (tagLength - 1 - i))))
            return std::nullopt;
    }
    std::uint32_t seq = 0;
    for (int i = 0; i < 4; ++i)
        seq = (seq << 8) | frame.data[std::size_t(tagLength + i)];
    return seq;
}

std::optional<LatencySummary> summarizeLatencies(std::vector<std::int64_t> latenciesUs)
{
    if (latenciesUs.empty())
        return std::nullopt;
    std::sort(latenciesUs.begin(), latenciesUs.end());
    const auto rank = [&latenciesUs](int percent) {
        // Nearest rank: ceil(p/100 * n), counted from 1; integer arithmetic keeps it exact.
        const std::size_t n = latenciesUs.size();
        const std::size_t r = (std::size_t(percent) * n + 99) / 100;
        return latenciesUs[std::max<std::size_t>(r, 1) - 1];
    };
    return LatencySummary{latenciesUs.front(), rank(50), rank(95), rank(99), latenciesUs.back()};
}

LatencyHistogram latencyHistogram(const std::vector<std::int64_t> &latenciesUs, int bins,
                                  std::optional<std::int64_t> upToUs)
{
    LatencyHistogram histogram;
    histogram.counts.assign(std::size_t(std::max(bins, 1)), 0);
    if (latenciesUs.empty())
        return histogram;
    const std::int64_t top =
        std::max<std::int64_t>(
            upToUs.value_or(*std::max_element(latenciesUs.begin(), latenciesUs.end())), 0) +
        1;
    const auto n = std::int64_t(histogram.counts.size());
    histogram.binUs = (top + n - 1) / n;
    for (const std::int64_t us : latenciesUs)
        ++histogram.counts[std::size_t(std::clamp<std::int64_t>(us / histogram.binUs, 0, n - 1))];
    return histogram;
}

std::optional<double> spanRate(std::uint64_t events, std::int64_t firstUs, std::int64_t lastUs)
{
    if (events < 2 || lastUs <= firstUs)
        return std::nullopt;
    return double(events - 1) * 1e6 / double(lastUs - firstUs);
}

LinkTestStatistics::LinkTestStatistics(const LinkTestSettings &settings, std::uint32_t tag)
    : settings_(settings), tag_(tag)
{
}

void LinkTestStatistics::frameSent(std::int64_t timeUs)
{
    sendTimesUs_.push_back(timeUs);
    seen_.push_back(false);
}

void LinkTestStatistics::frameReceived(const protocol::CanFrame &frame, std::int64_t timeUs)
{
    const unsigned bits = protocol::frameBitLength(frame);
    if (busFrames_++ == 0) {
        firstBusUs_ = timeUs;
        firstBusBits_ = bits;
    }
    busBits_ += bits;
    lastBusUs_ = timeUs;

    const auto seq = linkTestSequence(settings_, tag_, frame);
    // A number not sent yet cannot be this run's frame.
    if (!seq || *seq >= sendTimesUs_.size()) {
        ++other_;
        return;
    }
    if (seen_[*seq]) {
        ++duplicated_;
        return;
    }
    seen_[*seq] = true;
    if (received_++ == 0)
        firstReceiptUs_ = timeUs;
    lastReceiptUs_ = timeUs;
    if (highestSeq_ && *seq < *highestSeq_)
        ++outOfOrder_;
    else
        highestSeq_ = *seq;
    latenciesUs_.push_back(timeUs - sendTimesUs_[*seq]);
    const std::int64_t second = (timeUs - sendTimesUs_.front()) / 1000000;
    if (second >= 0) {
        if (perSecond_.size() <= std::size_t(second))
            perSecond_.resize(std::size_t(second) + 1, 0);
        ++perSecond_[std::size_t(second)];
    }
}

LinkTestReport LinkTestStatistics::report(std::int64_t endUs) const
{
    LinkTestReport r;
    r.sent = sent();
    r.received = received_;
    r.lost = r.sent - r.received;
    r.duplicated = duplicated_;
    r.outOfOrder = outOfOrder_;
    r.other = other_;
    r.lossPercent = r.sent == 0 ? 0 : 100.0 * double(r.lost) / double(r.sent);
    r.latency = summarizeLatencies(latenciesUs_);
    if (!sendTimesUs_.empty()) {
        r.sendRate = spanRate(r.sent, sendTimesUs_.front(), sendTimesUs_.back());
        r.elapsedS = double(endUs - sendTimesUs_.front()) / 1e6;
    }
    r.receiveRate = spanRate(r.received, firstReceiptUs_, lastReceiptUs_);
    r.bitRate = settings_.bitRate;
    if (r.bitRate && *r.bitRate > 0) {
        // The span opens with the first frame's receipt: its bits were on the bus before.
        r.busLoadPercent = 0.0;
        if (busFrames_ >= 2 && lastBusUs_ > firstBusUs_)
            r.busLoadPercent = protocol::busLoadPercent(double(busBits_ - firstBusBits_) * 1e6 /
                                                            double(lastBusUs_ - firstBusUs_),
                                                        std::uint32_t(*r.bitRate));
    }

    if (r.sent == 0)
        r.failures << QStringLiteral("no frame was sent");
    if (r.lossPercent > settings_.maxLossPercent)
        r.failures << QStringLiteral("%1% lost, above the limit of %2%")
                          .arg(r.lossPercent, 0, 'f', 2)
                          .arg(settings_.maxLossPercent);
    if (settings_.maxLatencyMs && r.latency &&
        double(r.latency->maxUs) > *settings_.maxLatencyMs * 1000)
        r.failures << QStringLiteral("a frame took %1 ms, above the limit of %2 ms")
                          .arg(formatMs(r.latency->maxUs))
                          .arg(*settings_.maxLatencyMs);
    r.pass = r.failures.isEmpty();
    return r;
}

LinkTestRun::LinkTestRun(const LinkTestSettings &settings,
                         std::function<bool(const protocol::CanFrame &)> send,
                         std::function<qint64()> backlog, QObject *parent)
    : QObject(parent), settings_(settings), send_(std::move(send)), backlog_(std::move(backlog)),
      tag_(QRandomGenerator::system()->generate()), statistics_(settings, tag_)
{
    pacer_.setTimerType(Qt::PreciseTimer);
    pacer_.setInterval(kPaceMs);
    connect(&pacer_, &QTimer::timeout, this, &LinkTestRun::tick);
    linger_.setSingleShot(true);
    linger_.setTimerType(Qt::PreciseTimer);
    connect(&linger_, &QTimer::timeout, this, &LinkTestRun::finish);
}

void LinkTestRun::start()
{
    if (running_ || finished_)
        return;
    running_ = true;
    sending_ = true;
    startUs_ = hostTimeUs();
    clock_.start();
    pacer_.start();
    tick();
}

void LinkTestRun::tick()
{
    if (!sending_)
        return;
    const double due = std::floor(double(clock_.nsecsElapsed()) * 1e-9 * settings_.rate) + 1;
    const std::uint64_t target = std::min<std::uint64_t>(settings_.count, std::uint64_t(due));
    while (statistics_.sent() < target) {
        if (backlog_ && backlog_() > kMaxBacklog)
            return;
        const auto seq = std::uint32_t(statistics_.sent());
        if (!send_(linkTestFrame(settings_, tag_, seq))) {
            endSending();
            return;
        }
        statistics_.frameSent(hostTimeUs());
    }
    if (statistics_.sent() >= settings_.count)
        endSending();
}

void LinkTestRun::endSending()
{
    if (!sending_)
        return;
    sending_ = false;
    pacer_.stop();
    if (destinationAbsent_ || statistics_.received() >= statistics_.sent())
        finish();
    else
        linger_.start(settings_.lingerMs);
}

void LinkTestRun::stop()
{
    if (running_)
        endSending();
}

void LinkTestRun::abort()
{
    if (!running_)
        return;
    sending_ = false;
    pacer_.stop();
    finish();
}

void LinkTestRun::takeFrames(const std::vector<ReceivedFrame> &frames)
{
    if (!running_)
        return;
    for (const ReceivedFrame &received : frames)
        statistics_.frameReceived(received.frame, received.hostTimeUs);
    if (!sending_ && statistics_.received() >= statistics_.sent())
        finish();
}

void LinkTestRun::finish()
{
    if (finished_)
        return;
    linger_.stop();
    pacer_.stop();
    running_ = false;
    sending_ = false;
    finished_ = true;
    endUs_ = hostTimeUs();
    Q_EMIT finishedRun();
}

LinkTestReport LinkTestRun::report() const
{
    return statistics_.report(finished_ ? endUs_ : hostTimeUs());
}

double LinkTestRun::progress() const
{
    return settings_.count == 0 ? 1.0 : double(statistics_.sent()) / double(settings_.count);
}

double linkTestFrameLimit(const LinkTestSettings &settings, std::int64_t bitRate)
{
    const auto bits = protocol::frameBits(linkTestFrame(settings, 0, 0)).unstuffed;
    return protocol::maxFramesPerSecond(std::uint32_t(bitRate), bits);
}

QString bitRateName(std::int64_t bitRate)
{
    if (bitRate % 1000 == 0)
        return QStringLiteral("%1K").arg(bitRate / 1000);
    return QStringLiteral("%1 bit/s").arg(bitRate);
}

std::optional<std::int64_t> canBaudBitRate(int baudRateIndex)
{
    static constexpr std::array<std::int64_t, 9> kRates{10000,  20000,  50000,  100000, 125000,
                                                        250000, 500000, 800000, 1000000};
    static_assert(kRates.size() == protocol::kUserDefinedBaud);
    if (baudRateIndex < 0 || baudRateIndex >= int(kRates.size()))
        return std::nullopt;
    return kRates[std::size_t(baudRateIndex)];
}

QString formatMs(std::int64_t us)
{
    const double ms = double(us) / 1000;
    const int decimals = ms >= 100 ? 0 : ms >= 1 ? 1 : 2;
    return QString::number(ms, 'f', decimals);
}

QString linkTestSummaryLine(const LinkTestReport &report)
{
    return QStringLiteral("%1  %2 sent, %3 received, %4 lost, latency p99 %5")
        .arg(report.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
        .arg(report.sent)
        .arg(report.received)
        .arg(report.lost)
        .arg(report.latency ? formatMs(report.latency->p99Us) + QStringLiteral(" ms")
                            : QStringLiteral("none"));
}

namespace {

QString rateText(const std::optional<double> &rate)
{
    return rate ? QStringLiteral("%1 frames/s").arg(*rate, 0, 'f', 1) : QStringLiteral("n/a");
}

QString frameName(const LinkTestSettings &settings)
{
    return QStringLiteral("ID %1%2, DLC %3")
        .arg(settings.id, settings.extended ? 8 : 3, 16, QLatin1Char('0'))
        .toUpper()
        .arg(settings.extended ? QStringLiteral(" (extended)") : QString())
        .arg(settings.dlc);
}

QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

QString linkTestText(const LinkTestReport &report, const LinkTestSettings &settings,
                     const QString &source, const QString &destination)
{
    QString text = QStringLiteral("link test %1 -> %2, %3, %4 frames/s\n")
                       .arg(source, destination, frameName(settings))
                       .arg(settings.rate);
    text += QStringLiteral("sent           %1 frames, %2\n")
                .arg(report.sent)
                .arg(rateText(report.sendRate));
    text += QStringLiteral("received       %1 frames, %2\n")
                .arg(report.received)
                .arg(rateText(report.receiveRate));
    text += QStringLiteral("lost           %1 (%2%)\n")
                .arg(report.lost)
                .arg(report.lossPercent, 0, 'f', 2);
    text += QStringLiteral("duplicated     %1\n").arg(report.duplicated);
    text += QStringLiteral("out of order   %1\n").arg(report.outOfOrder);
    text += QStringLiteral("other traffic  %1 frames\n").arg(report.other);
    if (report.latency) {
        const LatencySummary &l = *report.latency;
        text += QStringLiteral("latency        min %1, p50 %2, p95 %3, p99 %4, max %5 ms\n")
                    .arg(formatMs(l.minUs), formatMs(l.p50Us), formatMs(l.p95Us), formatMs(l.p99Us),
                         formatMs(l.maxUs));
    } else {
        text += QStringLiteral("latency        none (nothing received)\n");
    }
    if (report.busLoadPercent && report.bitRate)
        text += QStringLiteral("bus load       %1% at %2 (destination)\n")
                    .arg(*report.busLoadPercent, 0, 'f', 1)
                    .arg(bitRateName(*report.bitRate));
    else
        text +=
            QStringLiteral("bus load       unknown (the destination's bit rate is not known)\n");
    for (const QString &failure : report.failures)
        text += QStringLiteral("failed:        %1\n").arg(failure);
    text += linkTestSummaryLine(report) + QLatin1Char('\n');
    return text;
}

QJsonObject linkTestJson(const LinkTestReport &report, const LinkTestSettings &settings,
                         const QString &source, const QString &destination)
{
    QJsonObject latency;
    if (report.latency) {
        const LatencySummary &l = *report.latency;
        latency = QJsonObject{{QStringLiteral("min"), double(l.minUs) / 1000},
                              {QStringLiteral("p50"), double(l.p50Us) / 1000},
                              {QStringLiteral("p95"), double(l.p95Us) / 1000},
                              {QStringLiteral("p99"), double(l.p99Us) / 1000},
                              {QStringLiteral("max"), double(l.maxUs) / 1000}};
    }
    return QJsonObject{
        {QStringLiteral("source"), source},
        {QStringLiteral("destination"), destination},
        {QStringLiteral("id"), QString::number(settings.id, 16).toUpper()},
        {QStringLiteral("extended"), settings.extended},
        {QStringLiteral("dlc"), settings.dlc},
        {QStringLiteral("rate"), settings.rate},
        {QStringLiteral("count"), double(settings.count)},
        {QStringLiteral("max_loss_percent"), settings.maxLossPercent},
        {QStringLiteral("max_latency_ms"), optionalNumber(settings.maxLatencyMs)},
        {QStringLiteral("sent"), double(report.sent)},
        {QStringLiteral("received"), double(report.received)},
        {QStringLiteral("lost"), double(report.lost)},
        {QStringLiteral("loss_percent"), report.lossPercent},
        {QStringLiteral("duplicated"), double(report.duplicated)},
        {QStringLiteral("out_of_order"), double(report.outOfOrder)},
        {QStringLiteral("other_frames"), double(report.other)},
        {QStringLiteral("latency_ms"), report.latency ? QJsonValue(latency) : QJsonValue()},
        {QStringLiteral("send_rate"), optionalNumber(report.sendRate)},
        {QStringLiteral("receive_rate"), optionalNumber(report.receiveRate)},
        {QStringLiteral("bit_rate"),
         report.bitRate ? QJsonValue(double(*report.bitRate)) : QJsonValue()},
        {QStringLiteral("bus_load_percent"), optionalNumber(report.busLoadPercent)},
        {QStringLiteral("elapsed_s"), report.elapsedS},
        {QStringLiteral("verdict"), report.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
        {QStringLiteral("failures"), QJsonArray::fromStringList(report.failures)},
    };
}

} // namespace talvex::gateway
