// SPDX-License-Identifier: MIT
// The link test's summary line, text report and JSON report.
#include "gateway/link_test_report.h"

#include "gateway/can_bit_rate.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace talvex::gateway {

namespace {

// The ID goes out in upper-case hexadecimal, padded with zeros to 8 digits when extended and to 3
// otherwise, then the marker and the DLC: id 0x123, standard, DLC 8 gives "ID 123, DLC 8".
// toUpper() runs before the later arg() calls, so it changes only the ID and leaves " (extended)"
// in lower case.
QString frameName(const LinkTestSettings &settings)
{
    return QStringLiteral("ID %1%2, DLC %3")
        .arg(settings.id, settings.extended ? 8 : 3, 16, QLatin1Char('0'))
        .toUpper()
        .arg(settings.extended ? QStringLiteral(" (extended)") : QString())
        .arg(settings.dlc);
}

// An absent value becomes JSON null, so the key is still written and a reader can tell "unknown"
// from zero.
QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

// Rounds to the nearest frame and never gives less than one: 2.5 s at 1000 frames/s gives 2500,
// and 0.0001 s at 10 frames/s rounds to 0 and so gives 1.
std::uint64_t linkTestCountFor(double seconds, double rate)
{
    return std::uint64_t(std::max(1.0, std::round(seconds * rate)));
}

// Fewer decimals as the value grows: 250400 us gives "250", 3140 us gives "3.1", 120 us gives
// "0.12".
QString formatMs(std::int64_t us)
{
    const double ms = double(us) / 1000;
    const int decimals = ms >= 100 ? 0 : ms >= 1 ? 1 : 2;
    return QString::number(ms, 'f', decimals);
}

QString rateText(const std::optional<double> &rate)
{
    return rate ? QStringLiteral("%1 frames/s").arg(*rate, 0, 'f', 1) : QStringLiteral("n/a");
}

// Only the p99 latency is shown, or "none" when the report holds no latency summary because
// nothing was received.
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

// The lines come in a fixed order. The too-late line appears only when some frame arrived too
// late. The bus load needs both the load and the bit rate, and otherwise prints the unknown line.
// Each failure gets its own line before the closing summary.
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
    if (report.late > 0)
        text += QStringLiteral("too late       %1 (counted lost)\n").arg(report.late);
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

// 64-bit counters are passed as double, which holds them exactly up to 2^53. Latencies are
// converted from microseconds to milliseconds.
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
    // Unlike frameName, the ID here is unpadded hexadecimal. reason is null when the run
    // completed, and every optional figure is null when it is absent.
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
        {QStringLiteral("late"), double(report.late)},
        {QStringLiteral("other_frames"), double(report.other)},
        {QStringLiteral("latency_ms"), report.latency ? QJsonValue(latency) : QJsonValue()},
        {QStringLiteral("send_rate"), optionalNumber(report.sendRate)},
        {QStringLiteral("receive_rate"), optionalNumber(report.receiveRate)},
        {QStringLiteral("bit_rate"),
         report.bitRate ? QJsonValue(double(*report.bitRate)) : QJsonValue()},
        {QStringLiteral("bus_load_percent"), optionalNumber(report.busLoadPercent)},
        {QStringLiteral("elapsed_s"), report.elapsedS},
        {QStringLiteral("completed"), report.completed},
        {QStringLiteral("reason"), report.completed ? QJsonValue() : QJsonValue(report.reason)},
        {QStringLiteral("verdict"), report.pass ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
        {QStringLiteral("failures"), QJsonArray::fromStringList(report.failures)},
    };
}

} // namespace talvex::gateway
