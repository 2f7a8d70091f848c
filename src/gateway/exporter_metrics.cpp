// SPDX-License-Identifier: MIT
// The exporter's metrics model: one set of series per gateway in a prometheus-cpp registry.
#include "gateway/exporter_metrics.h"

#include "gateway/can_bit_rate.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

namespace talvex::gateway {

namespace {

// A gateway that sends a long garbage text must not make every scrape long.
constexpr qsizetype kLabelLength = 64;

// Registers a gauge family under name and help and hands back a pointer to it; the registry owns
// the family, so the pointer lives as long as registry_.
prometheus::Family<prometheus::Gauge> *gaugeFamily(prometheus::Registry &registry, const char *name,
                                                   const char *help)
{
    return &prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

prometheus::Family<prometheus::Counter> *counterFamily(prometheus::Registry &registry,
                                                       const char *name, const char *help)
{
    return &prometheus::BuildCounter().Name(name).Help(help).Register(registry);
}

// Removes the series from its family when there is one, then nulls the pointer so that the next
// use adds a fresh series; on a null pointer it only clears.
template<typename T> void drop(prometheus::Family<T> *family, T *&metric)
{
    if (metric)
        family->Remove(metric);
    metric = nullptr;
}

} // namespace

// The series of one host, each null until first added. drift holds one gauge per profile section,
// keyed by the section's name.
struct ExporterMetrics::Gateway {
    prometheus::Labels labels;
    prometheus::Gauge *up = nullptr, *duration = nullptr, *info = nullptr, *bitRate = nullptr,
                      *pairLink = nullptr, *busLoad = nullptr, *lastFrame = nullptr;
    prometheus::Counter *received = nullptr, *sent = nullptr;
    std::map<QString, prometheus::Gauge *> drift;
};

// Keeps at most kLabelLength characters and turns each unprintable one into U+FFFD; for example
// "ab\ncd" becomes "ab", the replacement character, "cd".
std::string labelText(const QString &text)
{
    QString shown = text.left(kLabelLength);
    for (QChar &c : shown)
        if (!c.isPrint())
            c = QChar::ReplacementCharacter;
    return shown.toStdString();
}

// A section lands in drifted once, however many of its keys differ; sections named by the profile
// but not differing stay only in sections.
void compareWithProfile(GatewayReading &reading, const Profile &profile)
{
    reading.sections = namedSections(profile);
    reading.drifted.clear();
    // With the password: a changed one is a drift, though no metric ever shows it.
    for (const KeyDifference &d : profileDifferences(profile, profileOfStatus(reading.status)))
        if (!reading.drifted.contains(d.section))
            reading.drifted << d.section;
}

protocol::StatusQuerySet readingQueries(const std::optional<Profile> &profile)
{
    using protocol::statusQueryBit;
    // The bit timing: a User Defined rate's bits per second. The firmware: whether the gateway
    // has a pair link to ask about.
    const protocol::StatusQuerySet metrics =
        statusQueryBit(protocol::kQueryMac) | statusQueryBit(protocol::kQueryCanParameters) |
        statusQueryBit(protocol::kQueryBitTiming) | statusQueryBit(protocol::kQueryFirmware) |
        statusQueryBit(protocol::kQueryMode) | statusQueryBit(protocol::kQueryPairLink);
    // Without a profile only the metrics' own queries are asked for.
    return metrics | (profile ? statusQueriesOf(*profile) : 0);
}

// Every family is registered here once. Without a version the read counters stay null, which
// setReading checks before counting.
ExporterMetrics::ExporterMetrics(std::optional<QString> version)
    : registry_(std::make_unique<prometheus::Registry>())
{
    prometheus::Registry &r = *registry_;
    up_ = gaugeFamily(r, "talvex_up", "1 when the last status read succeeded, else 0.");
    duration_ = gaugeFamily(r, "talvex_status_read_duration_seconds",
                            "How long the last status read took, connection included.");
    info_ = gaugeFamily(r, "talvex_gateway_info",
                        "The gateway's MAC address, firmware and mode as labels; always 1.");
    bitRate_ = gaugeFamily(r, "talvex_can_bit_rate_bits_per_second",
                           "The CAN bus bit rate; absent while it is unknown (a User Defined "
                           "timing that does not decode).");
    pairLink_ = gaugeFamily(r, "talvex_pair_link_enabled", "1 when the pair link is enabled.");
    drift_ = gaugeFamily(r, "talvex_profile_drift",
                         "1 when the section differs from the profile, else 0.");
    received_ = counterFamily(r, "talvex_can_frames_received_total",
                              "Frames that arrived from the CAN bus on the data channel.");
    sent_ = counterFamily(r, "talvex_can_frames_sent_total",
                          "Frames the exporter wrote to the CAN bus (it only listens).");
    busLoad_ = gaugeFamily(r, "talvex_can_bus_load_ratio",
                           "The CAN bus load over the last interval, from 0 to 1.");
    lastFrame_ = gaugeFamily(r, "talvex_can_last_frame_timestamp_seconds",
                             "When the last frame arrived, seconds since the Unix epoch.");
    if (!version)
        return;
    auto *reads = counterFamily(r, "talvex_exporter_status_reads_total",
                                "The exporter's status reads by result.");
    // Two series of one family, told apart by the result label.
    readsOk_ = &reads->Add({{"result", "success"}});
    readsFailed_ = &reads->Add({{"result", "failure"}});
    gaugeFamily(r, "talvex_exporter_build_info", "The exporter's version; always 1.")
        ->Add({{"version", version->toStdString()}})
        .Set(1);
}

ExporterMetrics::~ExporterMetrics() = default;

// operator[] makes an empty slot for a host not yet seen, and the first call fills its labels.
// Hosts are never removed, so a host's series pointers persist across readings.
ExporterMetrics::Gateway &ExporterMetrics::gateway(const QString &host)
{
    std::unique_ptr<Gateway> &g = gateways_[host];
    if (!g) {
        g = std::make_unique<Gateway>();
        g->labels = {{"gateway", labelText(host)}};
    }
    return *g;
}

// Removes every series that describes settings (info, bit rate, pair link, each drift section),
// leaving up, duration and the frame counters in place.
void ExporterMetrics::dropSettings(Gateway &g)
{
    drop(info_, g.info);
    drop(bitRate_, g.bitRate);
    drop(pairLink_, g.pairLink);
    for (auto &[section, gauge] : g.drift)
        drift_->Remove(gauge);
    g.drift.clear();
}

void ExporterMetrics::setReading(const QString &host, const GatewayReading &reading)
{
    // Marks the serialized text stale before anything else, so text() writes it again.
    changed_ = true;
    Gateway &g = gateway(host);
    // up and duration are added together, so checking up is enough for both.
    if (!g.up) {
        g.up = &up_->Add(g.labels);
        g.duration = &duration_->Add(g.labels);
    }
    g.up->Set(reading.up ? 1 : 0);
    g.duration->Set(reading.seconds);
    // Counts each read as success or failure, only when the read counters exist.
    if (readsOk_)
        (reading.up ? readsOk_ : readsFailed_)->Increment();
    if (!reading.up) {
        dropSettings(g);
        return;
    }
    const GatewayStatus &s = reading.status;
    prometheus::Labels info = g.labels;
    info["mac"] = labelText(s.mac.value_or(QString()));
    info["firmware"] = labelText(s.firmware.value_or(QString()));
    info["mode"] = modeWord(s).toStdString();
    // The info labels carry mac, firmware and mode. When any of them changes, the old series is
    // removed before the new one is added, so a gateway keeps a single info series.
    if (!info_->Has(info)) {
        drop(info_, g.info);
        g.info = &info_->Add(info);
    }
    g.info->Set(1);

    // The one bit-rate rule: a User Defined timing counts where its BTR pair decodes.
    const std::optional<std::int64_t> rate = statusBitRate(s).bitRate;
    // An unknown rate removes the series rather than showing a stale number.
    if (rate) {
        if (!g.bitRate)
            g.bitRate = &bitRate_->Add(g.labels);
        g.bitRate->Set(double(*rate));
    } else {
        drop(bitRate_, g.bitRate);
    }
    // A negative enabled means unknown and removes the series; any value other than 1 is shown as
    // 0.
    if (s.pair && s.pair->enabled >= 0) {
        if (!g.pairLink)
            g.pairLink = &pairLink_->Add(g.labels);
        g.pairLink->Set(s.pair->enabled == 1 ? 1 : 0);
    } else {
        drop(pairLink_, g.pairLink);
    }

    // Removes the drift series of sections the reading no longer names; erase returns the next
    // element, so the loop steps only when keeping one.
    for (auto it = g.drift.begin(); it != g.drift.end();) {
        if (reading.sections.contains(it->first)) {
            ++it;
            continue;
        }
        drift_->Remove(it->second);
        it = g.drift.erase(it);
    }
    for (const QString &section : reading.sections) {
        // operator[] inserts a null gauge for a new section, which is then given its series with a
        // section label.
        prometheus::Gauge *&gauge = g.drift[section];
        if (!gauge) {
            prometheus::Labels labels = g.labels;
            labels["section"] = section.toStdString();
            gauge = &drift_->Add(labels);
        }
        gauge->Set(reading.drifted.contains(section) ? 1 : 0);
    }
}

void ExporterMetrics::addReceivedFrames(const QString &host, std::uint64_t frames,
                                        double lastFrameSeconds)
{
    changed_ = true;
    Gateway &g = gateway(host);
    // Both counters are created on the first call, even when frames is 0, so they appear at 0 from
    // the start; sent is never incremented here.
    if (!g.received) {
        g.received = &received_->Add(g.labels);
        g.sent = &sent_->Add(g.labels);
    }
    // With no frames the last-frame time keeps its previous value; its series appears only after
    // the first frame.
    if (frames == 0)
        return;
    g.received->Increment(double(frames));
    if (!g.lastFrame)
        g.lastFrame = &lastFrame_->Add(g.labels);
    g.lastFrame->Set(lastFrameSeconds);
}

void ExporterMetrics::setBusLoad(const QString &host, std::optional<double> ratio)
{
    changed_ = true;
    Gateway &g = gateway(host);
    // A missing ratio removes the bus-load series instead of keeping the last interval's value.
    if (ratio) {
        if (!g.busLoad)
            g.busLoad = &busLoad_->Add(g.labels);
        g.busLoad->Set(*ratio);
    } else {
        drop(busLoad_, g.busLoad);
    }
}

// The text is written again only when changed_ is set. The returned reference stays valid until a
// later call writes it again.
const std::string &ExporterMetrics::text() const
{
    if (changed_) {
        text_ = prometheus::TextSerializer().Serialize(registry_->Collect());
        changed_ = false;
    }
    return text_;
}

} // namespace talvex::gateway
