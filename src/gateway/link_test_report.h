// SPDX-License-Identifier: MIT
// What a link test was asked to do and what it found, and how both are told: the summary line,
// the text report and the JSON report, the same for the window and talvex-ctl.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace talvex::gateway {

struct LinkTestSettings {
    std::uint32_t id = 0x123;
    bool extended = false;
    int dlc = 8;                         // kLinkTestMinDlc to 8
    double rate = 1000;                  // frames per second
    std::uint64_t count = 5000;          // frames to send
    std::optional<double> durationS;     // sending ends by then, whatever was sent
    double maxLossPercent = 0;           // FAIL above it
    std::optional<double> maxLatencyMs;  // FAIL when a received frame took longer
    std::optional<std::int64_t> bitRate; // DEST's bus in bit/s, when known
    // After the last send, how long late frames are awaited at most; during the run, a frame
    // not received this long after its send counts as lost.
    int lingerMs = 1000;
};

// The frames that seconds of sending at rate make (at least 1): what --duration and the
// window's duration ask for.
std::uint64_t linkTestCountFor(double seconds, double rate);

// Latency figures in microseconds. A percentile is the nearest rank: the smallest latency that
// at least p% of the received frames did not exceed (within the histogram's error).
struct LatencySummary {
    std::int64_t minUs = 0, p50Us = 0, p95Us = 0, p99Us = 0, maxUs = 0;
};

struct LinkTestReport {
    std::uint64_t sent = 0;
    std::uint64_t received = 0; // distinct test frames
    // Sent and not received: during a run only the frames older than the late-frame wait.
    std::uint64_t lost = 0;
    std::uint64_t inFlight = 0; // during a run: sent within the late-frame wait, not received
    std::uint64_t duplicated = 0;
    std::uint64_t outOfOrder = 0; // received after a frame sent later
    std::uint64_t late = 0;       // arrived too long after its send to be told apart: lost
    std::uint64_t other = 0;      // frames at DEST that are not this run's
    double lossPercent = 0;       // lost of sent
    std::optional<LatencySummary> latency;
    std::optional<double> sendRate;    // frames per second
    std::optional<double> receiveRate; // frames per second, test frames
    std::optional<double>
        busLoadPercent; // at DEST, every frame seen there, when the bit rate is known
    std::optional<std::int64_t> bitRate;
    double elapsedS = 0; // first send to the end of the run
    // False when the run did not do what it was asked: a channel was lost, a frame could not be
    // sent, it was stopped. reason says which; the run then fails.
    bool completed = true;
    QString reason;
    bool pass = false;
    QStringList failures; // why it failed, sentences; the reason first
};

// Milliseconds with the precision a person reads (3.1, 0.12, 250).
QString formatMs(std::int64_t us);
// "1000.0 frames/s", or "n/a".
QString rateText(const std::optional<double> &rate);
// "PASS  5000 sent, 5000 received, 0 lost, latency p99 3.1 ms"
QString linkTestSummaryLine(const LinkTestReport &report);
// The whole text report, ending with the summary line.
QString linkTestText(const LinkTestReport &report, const LinkTestSettings &settings,
                     const QString &source, const QString &destination);
// Every figure as one JSON object (keys in talvex-ctl's man page).
QJsonObject linkTestJson(const LinkTestReport &report, const LinkTestSettings &settings,
                         const QString &source, const QString &destination);

} // namespace talvex::gateway
