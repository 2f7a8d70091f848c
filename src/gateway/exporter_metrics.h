// SPDX-License-Identifier: MIT
// The metrics a Prometheus exporter serves for a fleet of gateways: their status reads, profile
// drift and bus traffic, kept in a prometheus-cpp registry and written in its text format.
#pragma once

#include "gateway/gateway_status.h"
#include "gateway/profile.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace prometheus {
class Counter;
class Gauge;
class Registry;
template<typename T> class Family;
} // namespace prometheus

namespace talvex::gateway {

// What one status read of a gateway found.
struct GatewayReading {
    bool up = false;      // the read succeeded within the timeout
    double seconds = 0;   // from the start of the connection to the end of the read
    GatewayStatus status; // when up
    // The sections the profile names and, of those, the ones whose keys differ (empty without a
    // profile).
    QStringList sections, drifted;
};

// Compares status with profile as "talvex-ctl diff" does and fills the reading's sections.
void compareWithProfile(GatewayReading &reading, const Profile &profile);

// The status queries a reading needs: those of the metrics (MAC, firmware, mode, CAN bit rate,
// pair link) and those of the profile's sections. Fewer queries make a cheaper read, and a
// gateway's web password is asked for only when the profile compares it.
protocol::StatusQuerySet readingQueries(const std::optional<Profile> &profile);

class ExporterMetrics {
public:
    // version: the exporter's build_info and read counters are served when given; a probe
    // serves the one gateway's metrics only.
    explicit ExporterMetrics(std::optional<QString> version = std::nullopt);
    ~ExporterMetrics();
    ExporterMetrics(const ExporterMetrics &) = delete;
    ExporterMetrics &operator=(const ExporterMetrics &) = delete;

    // The last status read of host. A gateway that is down keeps only talvex_up and the read's
    // duration: its settings are unknown, and a stale value would hide that.
    void setReading(const QString &host, const GatewayReading &reading);

    // Traffic of host's data channel (the exporter holds it): frames that arrived from the bus,
    // the time of the last one (seconds since the Unix epoch).
    void addReceivedFrames(const QString &host, std::uint64_t frames, double lastFrameSeconds);
    // The bus load of the interval that ended, from 0 to 1; nothing when the bit rate is unknown.
    void setBusLoad(const QString &host, std::optional<double> ratio);

    // The text format of everything above; written again only after a change, so that several
    // scrapers of one exporter (a pair of Prometheus servers) cost one writing.
    const std::string &text() const;

private:
    struct Gateway;
    Gateway &gateway(const QString &host);
    void dropSettings(Gateway &g);

    std::unique_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Gauge> *up_, *duration_, *info_, *bitRate_, *pairLink_, *drift_,
        *busLoad_, *lastFrame_;
    prometheus::Family<prometheus::Counter> *received_, *sent_;
    prometheus::Counter *readsOk_ = nullptr, *readsFailed_ = nullptr;
    std::map<QString, std::unique_ptr<Gateway>> gateways_;
    mutable std::string text_;
    mutable bool changed_ = true;
};

// Text from a gateway as a label value: printable, and short whatever it sent.
std::string labelText(const QString &text);

} // namespace talvex::gateway
