// SPDX-License-Identifier: MIT
// The link test: sequenced frames from one gateway's data channel to another's (or back to the
// same one), their counting and statistics, the pacing and the verdict. One model for the window
// and talvex-ctl, so that both show the same figures.
#pragma once

#include "gateway/frame_channel.h"
#include "gateway/link_test_report.h"
#include "protocol/can_frame.h"
#include "protocol/latency_histogram.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace talvex::gateway {

// A test frame's data is the run's tag (dlc - 4 bytes, 2 to 4) and then the sequence number (4
// bytes, most significant first). Below 6 bytes a tag would be too short to tell the run's frames
// from other traffic, so a smaller DLC is refused.
inline constexpr int kLinkTestMinDlc = 6;

// Why the settings cannot run, a sentence; empty when they can.
QString linkTestSettingsError(const LinkTestSettings &settings);

// The frame of sequence number seq in the run tagged tag.
protocol::CanFrame linkTestFrame(const LinkTestSettings &settings, std::uint32_t tag,
                                 std::uint32_t seq);
// The sequence number of a frame of the run tagged tag; nothing for any other frame.
std::optional<std::uint32_t> linkTestSequence(const LinkTestSettings &settings, std::uint32_t tag,
                                              const protocol::CanFrame &frame);

// A rate over a span of events at first..last: the events after the first, per second (the
// first one opens the span). Nothing with fewer than two events or a span of zero.
std::optional<double> spanRate(std::uint64_t events, std::int64_t firstUs, std::int64_t lastUs);

// The counting and statistics of one run in constant memory, whatever its length: counters, a
// latency histogram, and a window of the last kLinkTestWindow frames sent (their send times and
// whether each arrived) for latencies, duplicates and the frames still in flight. A frame that
// arrives after that many later ones were sent counts as too late, and lost. Pure bookkeeping,
// the clock comes from the caller.
inline constexpr std::uint32_t kLinkTestWindow = 1u << 19;

class LinkTestStatistics {
public:
    LinkTestStatistics(const LinkTestSettings &settings, std::uint32_t tag);

    // Frames are sent in sequence order, 0 first.
    void frameSent(std::int64_t timeUs);
    // Every frame that arrived at DEST, this run's or not.
    void frameReceived(const protocol::CanFrame &frame, std::int64_t timeUs);

    std::uint64_t sent() const { return sent_; }
    // When frame seq was sent; nothing when it was not, or is no longer in the window.
    std::optional<std::int64_t> sendTimeUs(std::uint32_t seq) const;
    std::uint64_t received() const { return received_; }
    // The latency of every distinct received frame.
    const protocol::LatencyHistogram &latencies() const { return latencies_; }
    // Test frames received in each second since the first send.
    const std::vector<std::uint32_t> &receivedPerSecond() const { return perSecond_; }
    // Frames sent less than settings.lingerMs before nowUs and not received yet.
    std::uint64_t inFlight(std::int64_t nowUs) const;

    // endUs: when the run ended (for the elapsed time), or now while it runs; running: the
    // frames in flight are not counted lost yet.
    LinkTestReport report(std::int64_t endUs, bool running = false) const;

private:
    std::size_t slot(std::uint64_t seq) const { return std::size_t(seq % sendTimesUs_.size()); }
    bool seen(std::uint64_t seq) const;

    LinkTestSettings settings_;
    std::uint32_t tag_;
    std::uint64_t sent_ = 0;
    std::int64_t firstSendUs_ = 0, lastSendUs_ = 0;
    std::vector<std::int64_t> sendTimesUs_; // by seq modulo the window
    std::vector<std::uint64_t> seen_;       // a bit per slot
    protocol::LatencyHistogram latencies_;
    std::vector<std::uint32_t> perSecond_;
    std::uint64_t received_ = 0, duplicated_ = 0, outOfOrder_ = 0, late_ = 0, other_ = 0;
    std::optional<std::uint32_t> highestSeq_;
    std::int64_t firstReceiptUs_ = 0, lastReceiptUs_ = 0;
    // Every frame at DEST, for the bus load: the first one's bits open the span.
    std::uint64_t busFrames_ = 0, busBits_ = 0, firstBusBits_ = 0;
    std::int64_t firstBusUs_ = 0, lastBusUs_ = 0;
};

// One run in time: paces the frames to the rate through send, takes what DEST received, waits
// for late frames after the last send, then reports.
class LinkTestRun : public QObject {
    Q_OBJECT
public:
    // send writes one frame to SOURCE (false: not written, the run stops); backlog tells how many
    // bytes SOURCE has not handed to the network yet (a full socket holds the pace back).
    LinkTestRun(const LinkTestSettings &settings,
                std::function<bool(const protocol::CanFrame &)> send,
                std::function<qint64()> backlog = {}, QObject *parent = nullptr);

    std::uint32_t tag() const { return tag_; }
    const LinkTestSettings &settings() const { return settings_; }
    const LinkTestStatistics &statistics() const { return statistics_; }
    bool running() const { return running_; }
    bool finished() const { return finished_; }

    void start();
    // Ends sending now (the user stopped it); what was sent is awaited as after the last send.
    // The run is then not completed.
    void stop();
    // Ends the run at once (a window closed).
    void abort();
    // SOURCE's channel is gone: the sending ends, what was sent is still awaited.
    void sourceLost(const QString &why);
    // DEST's channel is gone: nothing more can arrive, the run ends at once.
    void destinationLost(const QString &why);
    // Frames that arrived at DEST.
    void takeFrames(const std::vector<ReceivedFrame> &frames);
    // DEST is known to receive nothing (it could not be opened, why): no late frames to wait
    // for, and the run is not completed.
    void setDestinationAbsent(const QString &why = {});

    // The figures so far, or the final ones once finished.
    LinkTestReport report() const;
    // Why the run did not do what it was asked; empty while it does.
    const QString &incompleteReason() const { return reason_; }
    // 0 to 1: frames sent of the count.
    double progress() const;

Q_SIGNALS:
    void finishedRun();

private:
    void tick();
    void endSending();
    void finish();
    void setIncomplete(const QString &reason);

    LinkTestSettings settings_;
    std::function<bool(const protocol::CanFrame &)> send_;
    std::function<qint64()> backlog_;
    std::uint32_t tag_;
    LinkTestStatistics statistics_;
    QTimer pacer_;
    QTimer linger_;
    QElapsedTimer clock_;
    std::int64_t startUs_ = 0;
    std::int64_t endUs_ = 0;
    bool running_ = false;
    bool sending_ = false;
    bool finished_ = false;
    bool destinationAbsent_ = false;
    std::int64_t sendingEndedUs_ = 0;
    QString reason_;
};

// The most frames per second of this run's size that the bit rate carries (frames without stuff
// bits, so it is an upper bound).
double linkTestFrameLimit(const LinkTestSettings &settings, std::int64_t bitRate);
// The warning for a rate above that limit; empty when the rate fits or the bit rate is unknown.
QString linkTestRateWarning(const LinkTestSettings &settings);

} // namespace talvex::gateway
