// SPDX-License-Identifier: MIT
// The link test's frames, statistics, pacing and reports.
#include "gateway/link_test.h"

#include "gateway/can_bit_rate.h"
#include "protocol/can_bits.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace talvex::gateway {

namespace {

// How often the pacer looks at the clock; frames due since the last look go out together.
constexpr int kPaceMs = 1;
// Bytes SOURCE may hold unsent before the pacer waits for the network.
constexpr qint64 kMaxBacklog = 64 * 1024;

int tagBytes(const LinkTestSettings &settings)
{
    // The 4 sequence bytes sit at the end of the payload and the tag fills the rest: dlc 8 gives a
    // 4-byte tag, dlc 6 a 2-byte tag.
    return settings.dlc - 4;
}

} // namespace

QString linkTestSettingsError(const LinkTestSettings &settings)
{
    // The rules are checked in order and the first one that fails gives the message; an empty text
    // means the settings are usable.
    if (settings.dlc < kLinkTestMinDlc || settings.dlc > 8)
        return QStringLiteral("the frame size must be %1 to 8 bytes: each frame carries a 4-byte "
                              "sequence number and a tag of 2 to 4 bytes")
            .arg(kLinkTestMinDlc);
    if (settings.id > (settings.extended ? protocol::kMaxExtendedId : protocol::kMaxStandardId))
        return settings.extended ? QStringLiteral("an extended identifier goes up to 1FFFFFFF")
                                 : QStringLiteral("a standard identifier goes up to 7FF");
    // Written as a negation so that a NaN rate is rejected as well.
    if (!(settings.rate > 0))
        return QStringLiteral("the rate must be above 0 frames/s");
    // The upper bound is the largest 32-bit number, because a frame carries its sequence number in
    // 4 bytes.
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
    // The low tagLength bytes of the tag are written most significant first. For example, with tag
    // 0x12345678 and 2 tag bytes, data[0] = 0x56 and data[1] = 0x78.
    for (int i = 0; i < tagLength; ++i)
        frame.data[std::size_t(i)] = std::uint8_t(tag >> (8 * (tagLength - 1 - i)));
    // The sequence follows the tag, big-endian: seq 258 with a 4-byte tag fills data[4..7] with 00
    // 00 01 02.
    for (int i = 0; i < 4; ++i)
        frame.data[std::size_t(tagLength + i)] = std::uint8_t(seq >> (8 * (3 - i)));
    return frame;
}

std::optional<std::uint32_t> linkTestSequence(const LinkTestSettings &settings, std::uint32_t tag,
                                              const protocol::CanFrame &frame)
{
    // Remote frames, and any frame whose id, format or size differs, are rejected before the
    // payload is read.
    if (frame.remote || frame.id != settings.id || frame.extended != settings.extended ||
        frame.dlc != settings.dlc)
        return std::nullopt;
    const int tagLength = tagBytes(settings);
    for (int i = 0; i < tagLength; ++i) {
        // Only the tag bytes that linkTestFrame wrote are compared, so the higher bytes of a short
        // tag never matter.
        if (frame.data[std::size_t(i)] != std::uint8_t(tag >> (8 * (tagLength - 1 - i))))
            return std::nullopt;
    }
    std::uint32_t seq = 0;
    for (int i = 0; i < 4; ++i)
        seq = (seq << 8) | frame.data[std::size_t(tagLength + i)];
    return seq;
}

std::optional<double> spanRate(std::uint64_t events, std::int64_t firstUs, std::int64_t lastUs)
{
    if (events < 2 || lastUs <= firstUs)
        return std::nullopt;
    // N events span N-1 intervals. For example, 11 events over 2,000,000 µs give 10 * 1e6 / 2e6 =
    // 5 per second.
    return double(events - 1) * 1e6 / double(lastUs - firstUs);
}

LinkTestStatistics::LinkTestStatistics(const LinkTestSettings &settings, std::uint32_t tag)
    : settings_(settings), tag_(tag)
{
    // A short run needs no more than its own frames.
    const auto window = std::size_t(std::clamp<std::uint64_t>(settings.count, 1, kLinkTestWindow));
    sendTimesUs_.assign(window, 0);
    seen_.assign((window + 63) / 64, 0);
}

bool LinkTestStatistics::seen(std::uint64_t seq) const
{
    const std::size_t s = slot(seq);
    return (seen_[s / 64] >> (s % 64)) & 1;
}

void LinkTestStatistics::frameSent(std::int64_t timeUs)
{
    // The first send time anchors the per-second buckets and the elapsed time in the report.
    if (sent_ == 0)
        firstSendUs_ = timeUs;
    lastSendUs_ = timeUs;
    // The slot's earlier frame leaves the window: if it arrives now, it is too late.
    const std::size_t s = slot(sent_);
    sendTimesUs_[s] = timeUs;
    // The slot now belongs to the new number, so its seen bit must start clear or the new frame
    // would be counted as a duplicate.
    seen_[s / 64] &= ~(std::uint64_t(1) << (s % 64));
    ++sent_;
}

std::optional<std::int64_t> LinkTestStatistics::sendTimeUs(std::uint32_t seq) const
{
    // Numbers not sent yet give nothing, and so do numbers whose slot has been reused. For
    // example, with a window of 1000 and 1500 frames sent, seq 400 is 1100 back and returns
    // nothing.
    if (seq >= sent_ || sent_ - seq > sendTimesUs_.size())
        return std::nullopt;
    return sendTimesUs_[slot(seq)];
}

void LinkTestStatistics::frameReceived(const protocol::CanFrame &frame, std::int64_t timeUs)
{
    // Every frame heard counts toward the bus load, including foreign ones, before it is
    // classified.
    const unsigned bits = protocol::frameBitLength(frame);
    if (busFrames_++ == 0) {
        firstBusUs_ = timeUs;
        // The first frame's bits are kept so that report() can take them out of the load span.
        firstBusBits_ = bits;
    }
    busBits_ += bits;
    lastBusUs_ = timeUs;

    const auto seq = linkTestSequence(settings_, tag_, frame);
    // A number not sent yet cannot be this run's frame.
    if (!seq || *seq >= sent_) {
        ++other_;
        return;
    }
    const auto sendUs = sendTimeUs(*seq);
    if (!sendUs) {
        ++late_;
        return;
    }
    if (seen(*seq)) {
        ++duplicated_;
        return;
    }
    const std::size_t s = slot(*seq);
    seen_[s / 64] |= std::uint64_t(1) << (s % 64);
    if (received_++ == 0)
        firstReceiptUs_ = timeUs;
    lastReceiptUs_ = timeUs;
    // A number below the highest one seen so far counts as out of order; the highest is never
    // lowered.
    if (highestSeq_ && *seq < *highestSeq_)
        ++outOfOrder_;
    else
        highestSeq_ = *seq;
    // Latency is the host receipt time minus the host send time, both in µs.
    latencies_.record(timeUs - *sendUs);
    // Receipts are bucketed by whole seconds since the first send: a receipt 2.5 s in lands in
    // bucket 2. A quotient below zero is skipped.
    const std::int64_t second = (timeUs - firstSendUs_) / 1000000;
    if (second >= 0) {
        if (perSecond_.size() <= std::size_t(second))
            perSecond_.resize(std::size_t(second) + 1, 0);
        ++perSecond_[std::size_t(second)];
    }
}

std::uint64_t LinkTestStatistics::inFlight(std::int64_t nowUs) const
{
    // Newest first, while the frames are younger than the wait and in the window.
    const std::int64_t since = nowUs - std::int64_t(settings_.lingerMs) * 1000;
    std::uint64_t count = 0;
    // Walks back from the newest frame and stops at the first one sent at or before the cutoff, or
    // at the window's edge. Frames in that range not yet seen are counted. For example, with a
    // linger of 500 ms at now = 10 s, only unseen frames sent after 9.5 s count.
    for (std::uint64_t back = 1; back <= sent_ && back <= sendTimesUs_.size(); ++back) {
        const std::uint64_t seq = sent_ - back;
        if (sendTimesUs_[slot(seq)] <= since)
            break;
        count += seen(seq) ? 0 : 1;
    }
    return count;
}

LinkTestReport LinkTestStatistics::report(std::int64_t endUs, bool running) const
{
    LinkTestReport r;
    r.sent = sent_;
    r.received = received_;
    // Once the run has stopped, nothing is in flight any more, so every frame not received counts
    // as lost.
    r.inFlight = running ? inFlight(endUs) : 0;
    r.lost = r.sent - r.received - r.inFlight;
    r.duplicated = duplicated_;
    r.outOfOrder = outOfOrder_;
    r.late = late_;
    r.other = other_;
    // For example, 1000 sent, 990 received and 0 in flight give 10 lost, which is 1.00%.
    r.lossPercent = r.sent == 0 ? 0 : 100.0 * double(r.lost) / double(r.sent);
    // The summary is built only when a latency was recorded, which is what the dereferences below
    // rely on.
    if (latencies_.count() > 0)
        r.latency = LatencySummary{*latencies_.minUs(), *latencies_.percentileUs(50),
                                   *latencies_.percentileUs(95), *latencies_.percentileUs(99),
                                   *latencies_.maxUs()};
    if (sent_ > 0) {
        r.sendRate = spanRate(r.sent, firstSendUs_, lastSendUs_);
        r.elapsedS = double(endUs - firstSendUs_) / 1e6;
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
    // The comparison is strict, so a loss exactly at the limit still passes.
    if (r.lossPercent > settings_.maxLossPercent)
        r.failures << QStringLiteral("%1% lost, above the limit of %2%")
                          .arg(r.lossPercent, 0, 'f', 2)
                          .arg(settings_.maxLossPercent);
    // The latency limit is optional and given in ms; it is compared in µs.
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
    // The linger timer fires once; it finishes the run after the wait for late frames.
    linger_.setSingleShot(true);
    linger_.setTimerType(Qt::PreciseTimer);
    connect(&linger_, &QTimer::timeout, this, &LinkTestRun::finish);
}

void LinkTestRun::start()
{
    // A run starts only once; a finished run cannot be started again.
    if (running_ || finished_)
        return;
    running_ = true;
    sending_ = true;
    startUs_ = hostTimeUs();
    clock_.start();
    pacer_.start();
    // Calling tick at once sends frame 0 immediately, since at 0 s one frame is already due.
    tick();
}

void LinkTestRun::tick()
{
    if (!sending_)
        return;
    const double elapsedS = double(clock_.nsecsElapsed()) * 1e-9;
    const bool timeUp = settings_.durationS && elapsedS >= *settings_.durationS;
    // Frame n is due at n / rate seconds. For example, at rate 100 and 0.034 s elapsed, floor(3.4)
    // + 1 = 4 frames (0 to 3) are due.
    const double due = std::floor(elapsedS * settings_.rate) + 1;
    // Once the duration is up, the target becomes every frame, and whatever cannot go out now
    // makes the run incomplete below.
    const std::uint64_t target =
        timeUp ? settings_.count : std::min<std::uint64_t>(settings_.count, std::uint64_t(due));
    while (statistics_.sent() < target) {
        // A full backlog ends this burst; the remaining frames wait for the next tick.
        if (backlog_ && backlog_() > kMaxBacklog)
            break;
        const auto seq = std::uint32_t(statistics_.sent());
        if (!send_(linkTestFrame(settings_, tag_, seq))) {
            setIncomplete(QStringLiteral("frame %1 could not be sent").arg(seq));
            endSending();
            return;
        }
        // The send time is taken only after send_ accepted the frame.
        statistics_.frameSent(hostTimeUs());
    }
    if (statistics_.sent() >= settings_.count) {
        endSending();
    } else if (timeUp) {
        // A duration is a promise: what SOURCE could not take in time is not sent.
        setIncomplete(QStringLiteral("only %1 of %2 frames could be sent in %3 s")
                          .arg(statistics_.sent())
                          .arg(settings_.count)
                          .arg(*settings_.durationS));
        endSending();
    }
}

void LinkTestRun::endSending()
{
    // Sending ends only once, whichever of tick, stop or a lost channel ends it first.
    if (!sending_)
        return;
    sending_ = false;
    pacer_.stop();
    sendingEndedUs_ = hostTimeUs();
    // The run finishes at once when nothing more can arrive or every frame has already arrived;
    // otherwise it waits lingerMs for stragglers.
    if (destinationAbsent_ || statistics_.received() >= statistics_.sent())
        finish();
    else
        linger_.start(settings_.lingerMs);
}

void LinkTestRun::setIncomplete(const QString &reason)
{
    // The first cause is the one to tell: what follows from it says less.
    if (reason_.isEmpty())
        reason_ = reason;
}

void LinkTestRun::setDestinationAbsent(const QString &why)
{
    destinationAbsent_ = true;
    setIncomplete(why.isEmpty()
                      ? QStringLiteral("the destination's data channel could not be opened")
                      : QStringLiteral("the destination's data channel could not be opened: ") +
                            why);
}

void LinkTestRun::stop()
{
    if (!running_)
        return;
    // Stopping after all frames were sent, or during the linger wait, records no reason, and the
    // linger wait runs on.
    if (sending_ && statistics_.sent() < settings_.count)
        setIncomplete(QStringLiteral("stopped after %1 of %2 frames")
                          .arg(statistics_.sent())
                          .arg(settings_.count));
    endSending();
}

void LinkTestRun::abort()
{
    if (!running_)
        return;
    // The linger wait is skipped: the run finishes now, so frames still in flight count as lost.
    sending_ = false;
    pacer_.stop();
    finish();
}

void LinkTestRun::sourceLost(const QString &why)
{
    if (!running_)
        return;
    // Frames already sent can still arrive, so the run only stops sending and keeps waiting for
    // them.
    setIncomplete(QStringLiteral("lost the source's data channel: ") + why);
    endSending();
}

void LinkTestRun::destinationLost(const QString &why)
{
    if (!running_)
        return;
    // Nothing more can arrive once the destination's channel is lost, so the run finishes at once.
    setIncomplete(QStringLiteral("lost the destination's data channel: ") + why);
    abort();
}

void LinkTestRun::takeFrames(const std::vector<ReceivedFrame> &frames)
{
    if (!running_)
        return;
    for (const ReceivedFrame &received : frames)
        statistics_.frameReceived(received.frame, received.hostTimeUs);
    // After sending has ended, the last awaited frame ends the run without waiting out the linger.
    if (!sending_ && statistics_.received() >= statistics_.sent()) {
        finish();
        return;
    }
    // A flood at DEST may keep the timers waiting: the deadlines are kept here too.
    if (sending_ && settings_.durationS &&
        double(clock_.nsecsElapsed()) * 1e-9 >= *settings_.durationS)
        tick();
    else if (!sending_ && hostTimeUs() - sendingEndedUs_ >= std::int64_t(settings_.lingerMs) * 1000)
        finish();
}

void LinkTestRun::finish()
{
    // Both timers stop and finishedRun is emitted once, whatever path reaches here first.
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
    // A finished run reports up to its fixed end time; a running one reports up to now and counts
    // frames in flight.
    LinkTestReport r = statistics_.report(finished_ ? endUs_ : hostTimeUs(), running_);
    QString reason = reason_;
    // A run that finished short without a recorded cause still gets a reason.
    if (reason.isEmpty() && finished_ && statistics_.sent() < settings_.count)
        reason = QStringLiteral("only %1 of %2 frames were sent")
                     .arg(statistics_.sent())
                     .arg(settings_.count);
    if (!reason.isEmpty()) {
        r.completed = false;
        r.reason = reason;
        // The reason leads the failures, and any reason makes the run fail.
        r.failures.prepend(reason);
        r.pass = false;
    }
    return r;
}

double LinkTestRun::progress() const
{
    // Progress counts frames sent, not frames received.
    return settings_.count == 0 ? 1.0 : double(statistics_.sent()) / double(settings_.count);
}

double linkTestFrameLimit(const LinkTestSettings &settings, std::int64_t bitRate)
{
    // Uses tag 0 and sequence 0; the unstuffed bit count depends only on the identifier, format
    // and size.
    const auto bits = protocol::frameBits(linkTestFrame(settings, 0, 0)).unstuffed;
    return protocol::maxFramesPerSecond(std::uint32_t(bitRate), bits);
}

QString linkTestRateWarning(const LinkTestSettings &settings)
{
    if (!settings.bitRate || *settings.bitRate <= 0)
        return {};
    const double limit = linkTestFrameLimit(settings, *settings.bitRate);
    // A rate exactly at the limit gives no warning.
    if (settings.rate <= limit)
        return {};
    return QStringLiteral("a %1 bus carries at most %2 frames/s of this size; %3 frames/s cannot "
                          "all be carried")
        .arg(bitRateName(*settings.bitRate))
        .arg(limit)
        .arg(settings.rate);
}

} // namespace talvex::gateway
