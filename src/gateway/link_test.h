// SPDX-License-Identifier: MIT
// The link test: sequenced frames from one gateway's data channel to another's (or back to the
// same one), their counting and statistics, the verdict, and the report as text and JSON. One
// model for the window and talvex-ctl, so that both show the same figures.
#pragma once

#include "gateway/frame_channel.h"
#include "protocol/can_frame.h"

#include <QElapsedTimer>
#include <QJsonObject>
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

struct LinkTestSettings {
    std::uint32_t id = 0x123;
    bool extended = false;
    int dlc = 8;                         // kLinkTestMinDlc to 8
    double rate = 1000;                  // frames per second
    std::uint64_t count = 5000;          // frames to send
    double maxLossPercent = 0;           // FAIL above it
    std::optional<double> maxLatencyMs;  // FAIL when a received frame took longer
    std::optional<std::int64_t> bitRate; // DEST's bus in bit/s, when known
    int lingerMs = 1000; // after the last send, how long late frames are awaited at most
};

// Why the settings cannot run, a sentence; empty when they can.
QString linkTestSettingsError(const LinkTestSettings &settings);

// The frame of sequence number seq in the run tagged tag.
protocol::CanFrame linkTestFrame(const LinkTestSettings &settings, std::uint32_t tag,
                                 std::uint32_t seq);
// The sequence number of a frame of the run tagged tag; nothing for any other frame.
std::optional<std::uint32_t> linkTestSequence(const LinkTestSettings &settings, std::uint32_t tag,
                                              const protocol::CanFrame &frame);

// Latency figures in microseconds. A percentile is the nearest rank: the smallest latency that
// at least p% of the received frames did not exceed.
struct LatencySummary {
    std::int64_t minUs = 0, p50Us = 0, p95Us = 0, p99Us = 0, maxUs = 0;
};
std::optional<LatencySummary> summarizeLatencies(std::vector<std::int64_t> latenciesUs);

// Latencies counted in equal bins of binUs from 0 that reach up to upToUs (default: the
// largest); the last bin also holds every latency above.
struct LatencyHistogram {
    std::int64_t binUs = 1;
    std::vector<std::uint32_t> counts;
};
LatencyHistogram latencyHistogram(const std::vector<std::int64_t> &latenciesUs, int bins,
                                  std::optional<std::int64_t> upToUs = std::nullopt);

// A rate over a span of events at first..last: the events after the first, per second (the
// first one opens the span). Nothing with fewer than two events or a span of zero.
std::optional<double> spanRate(std::uint64_t events, std::int64_t firstUs, std::int64_t lastUs);

struct LinkTestReport {
    std::uint64_t sent = 0;
    std::uint64_t received = 0; // distinct test frames
    std::uint64_t lost = 0;     // sent, never received
    std::uint64_t duplicated = 0;
    std::uint64_t outOfOrder = 0; // received after a frame sent later
    std::uint64_t other = 0;      // frames at DEST that are not this run's
    double lossPercent = 0;
    std::optional<LatencySummary> latency;
    std::optional<double> sendRate;    // frames per second
    std::optional<double> receiveRate; // frames per second, test frames
    std::optional<double>
        busLoadPercent; // at DEST, every frame seen there, when the bit rate is known
    std::optional<std::int64_t> bitRate;
    double elapsedS = 0; // first send to the end of the run
    bool pass = false;
    QStringList failures; // why it failed, sentences
};

// The counting and statistics of one run; pure bookkeeping, the clock comes from the caller.
class LinkTestStatistics {
public:
    LinkTestStatistics(const LinkTestSettings &settings, std::uint32_t tag);

    // Frames are sent in sequence order, 0 first.
    void frameSent(std::int64_t timeUs);
    // Every frame that arrived at DEST, this run's or not.
    void frameReceived(const protocol::CanFrame &frame, std::int64_t timeUs);

    std::uint64_t sent() const { return sendTimesUs_.size(); }
    // When frame seq (below sent()) was sent.
    std::int64_t sendTimeUs(std::uint32_t seq) const { return sendTimesUs_[seq]; }
    std::uint64_t received() const { return received_; }
    // The latency of every distinct received frame, in order of receipt.
    const std::vector<std::int64_t> &latenciesUs() const { return latenciesUs_; }
    // Test frames received in each second since the first send.
    const std::vector<std::uint32_t> &receivedPerSecond() const { return perSecond_; }

    // endUs: when the run ended (for the elapsed time).
    LinkTestReport report(std::int64_t endUs) const;

private:
    LinkTestSettings settings_;
    std::uint32_t tag_;
    std::vector<std::int64_t> sendTimesUs_;
    std::vector<bool> seen_;
    std::vector<std::int64_t> latenciesUs_;
    std::vector<std::uint32_t> perSecond_;
    std::uint64_t received_ = 0, duplicated_ = 0, outOfOrder_ = 0, other_ = 0;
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
    // Ends sending now; what was sent is awaited as after the last send.
    void stop();
    // Ends the run at once (DEST lost, a window closed).
    void abort();
    // Frames that arrived at DEST.
    void takeFrames(const std::vector<ReceivedFrame> &frames);
    // DEST is known to receive nothing (it could not be opened): no late frames to wait for.
    void setDestinationAbsent() { destinationAbsent_ = true; }

    // The figures so far, or the final ones once finished.
    LinkTestReport report() const;
    // 0 to 1: frames sent of the count.
    double progress() const;

Q_SIGNALS:
    void finishedRun();

private:
    void tick();
    void endSending();
    void finish();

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
};

// The most frames per second of this run's size that the bit rate carries (frames without stuff
// bits, so it is an upper bound).
double linkTestFrameLimit(const LinkTestSettings &settings, std::int64_t bitRate);
// "500K" style name of a bit rate.
QString bitRateName(std::int64_t bitRate);
// The bit rate of a baud-rate list position of the CAN parameters; nothing for "User Defined".
std::optional<std::int64_t> canBaudBitRate(int baudRateIndex);

// Milliseconds with the precision a person reads (3.1, 0.12, 250).
QString formatMs(std::int64_t us);
// "PASS  5000 sent, 5000 received, 0 lost, latency p99 3.1 ms"
QString linkTestSummaryLine(const LinkTestReport &report);
// The whole text report, ending with the summary line.
QString linkTestText(const LinkTestReport &report, const LinkTestSettings &settings,
                     const QString &source, const QString &destination);
// Every figure as one JSON object (keys in talvex-ctl's man page).
QJsonObject linkTestJson(const LinkTestReport &report, const LinkTestSettings &settings,
                         const QString &source, const QString &destination);

} // namespace talvex::gateway
