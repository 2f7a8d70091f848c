// SPDX-License-Identifier: MIT
// talvex-ctl exporter: serves the status, drift and traffic of a fleet of gateways to Prometheus.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "ctl/http_server.h"
#include "gateway/bus_load_meter.h"
#include "gateway/can_bit_rate.h"
#include "gateway/exporter_metrics.h"
#include "gateway/frame_channel.h"
#include "protocol/address_target.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace talvex::ctl {

namespace {

// In the range Prometheus's exporters use by custom (9100 and up), clear of the well-known ones
// (node 9100, blackbox 9115, SNMP 9116, ...), so that firewall rules for exporters fit it.
constexpr quint16 kDefaultPort = 9857;
// The default --jobs for this subcommand; the reason for 48 is given where it is set.
constexpr int kDefaultJobs = 48;
// Probes read on demand; more at once would let a scraper open gateway connections unbounded.
constexpr int kProbesAtOnce = 16;
// The content type of Prometheus's text exposition format, version 0.0.4. It is used for both
// /metrics and /probe answers.
const QByteArray kTextFormat = "text/plain; version=0.0.4; charset=utf-8";

// The parsed --listen value. When error is not empty, address and port are not to be used.
struct Listen {
    QHostAddress address;
    quint16 port = 0;
    QString error;
};

// "ADDR:PORT": a strict dotted quad, or an IPv6 address in brackets.
Listen parseListen(const QString &text)
{
    Listen listen;
    // The last colon splits off the port, so an IPv6 address's own colons stay in the address
    // part. For example, "[::1]:9857" gives "[::1]" and 9857.
    const qsizetype colon = text.lastIndexOf(u':');
    bool ok = false;
    // toUInt clears ok for empty or non-numeric text. Port 0 passes the check; the banner then
    // shows server.port(), the port actually bound.
    const uint port = colon < 0 ? 0 : text.mid(colon + 1).toUInt(&ok);
    if (colon < 0 || !ok || port > 65535) {
        listen.error = QStringLiteral("--listen wants ADDR:PORT, not \"%1\"").arg(text);
        return listen;
    }
    listen.port = quint16(port);
    const QString address = text.left(colon);
    if (address.startsWith(u'[') && address.endsWith(u']')) {
        // Inside brackets only an IPv6 address is taken. An IPv4 address in brackets parses but
        // fails the protocol check and falls through to the error.
        if (listen.address.setAddress(address.mid(1, address.size() - 2)) &&
            listen.address.protocol() == QAbstractSocket::IPv6Protocol)
            return listen;
    } else if (const auto quad = protocol::parseDottedQuad(address.toStdString())) {
        // Text without brackets goes to the strict dotted-quad parser, so host names and short
        // forms are refused.
        listen.address = QHostAddress(*quad);
        return listen;
    }
    listen.error = QStringLiteral("--listen: \"%1\" is no IPv4 address (a.b.c.d) or IPv6 "
                                  "address in brackets")
                       .arg(address);
    return listen;
}

// Where a probe may go: the listed gateways and the --allow blocks, nowhere else.
struct ProbeRules {
    // The listed gateways' texts, after duplicates are removed.
    QStringList hosts;
    // The --allow blocks as they were typed, kept for the refusal message; they run in step with
    // allowed.
    QStringList allowTexts;
    // The parsed --allow blocks a dotted-quad target is checked against.
    std::vector<protocol::AddressRange> allowed;

    // Empty when target may be probed; else the rule that refuses it.
    QString refusal(const QString &target) const
    {
        // A match on the exact text: a listed host name admits only that same name, not the
        // address it resolves to.
        if (hosts.contains(target))
            return {};
        // Only a dotted-quad target can fall inside an --allow block. An unlisted host name is
        // refused whatever it resolves to.
        if (const auto address = protocol::parseDottedQuad(target.toStdString()))
            for (const protocol::AddressRange &range : allowed)
                if (range.contains(*address))
                    return {};
        // This text becomes the body of the 403 answer, naming the target and every --allow block,
        // or "none".
        return QStringLiteral(
                   "target \"%1\" refused: a probe goes only to a listed gateway or to an "
                   "address inside an --allow block (--allow: %2)\n")
            .arg(QString::fromStdString(gateway::labelText(target)),
                 allowed.empty() ? QStringLiteral("none") : allowTexts.join(QStringLiteral(", ")));
    }
};

using ReadDone = std::function<void(const gateway::GatewayReading &, const QString &reason)>;

// One status read of host on session, bounded by the command's timeout once the session is open
// (each reply has that wait too, but a gateway that answers each just in time must not hold a
// read for minutes); compared with the profile when there is one. heldData: the data channel the
// exporter holds to host, which the session uses instead of opening one of its own.
void readGateway(gateway::Session &session, const CommandLine &commandLine, const QString &host,
                 const std::optional<gateway::Profile> &profile, gateway::FrameChannel *heldData,
                 ReadDone done)
{
    // The clock runs from the call, so the reported duration includes connecting as well as the
    // read.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    // The watchdog, the read's result and a failed open can each call end(). std::exchange lets
    // only the first one through; later calls return at once.
    auto ended = std::make_shared<bool>(false);
    auto end = [clock, ended, &profile, &session, done = std::move(done)](bool up,
                                                                          const QString &reason) {
        if (std::exchange(*ended, true))
            return;
        gateway::GatewayReading reading;
        reading.up = up;
        reading.seconds = double(clock->nsecsElapsed()) / 1e9;
        if (up) {
            // The status is taken from the session only for a gateway that read up; a down reading
            // carries no status and no profile comparison.
            reading.status = session.operations().status();
            if (profile)
                gateway::compareWithProfile(reading, *profile);
        }
        done(reading, reason);
    };
    const int timeoutMs = commandLine.common().timeoutMs;
    // Computed once here and copied into the opened handler, which runs later from the event loop.
    const protocol::StatusQuerySet queries = gateway::readingQueries(profile);
    openSession(
        session, commandLine, host,
        [&session, end, timeoutMs, queries] {
            // The watchdog is a child of the session, so it is deleted with the session. It starts
            // only once the session is open.
            auto *watchdog = new QTimer(&session);
            watchdog->setSingleShot(true);
            QObject::connect(watchdog, &QTimer::timeout, &session, [end, timeoutMs] {
                end(false, QStringLiteral("status read: not complete within %1 ms").arg(timeoutMs));
            });
            watchdog->start(timeoutMs);
            session.operations().readStatus(
                [end](const gateway::Result &result) {
                    // The gateway counts as up only when the status read was accepted. The outcome
                    // text is the reason given if it was not.
                    end(result.accepted(),
                        QStringLiteral("status read: ") + gateway::outcomeText(result.outcome));
                },
                queries);
        },
        [end](const QString &reason) { end(false, reason); }, heldData);
}

// The data channel the exporter holds with --traffic, and its load over the interval. The status
// reads open it (as their own data channel) and then use it; only a gateway that reads up keeps it.
struct Traffic {
    // The data channel held to one listed gateway while the exporter runs.
    gateway::FrameChannel channel;
    // Counts the frames that arrive on the channel, to give the bus load for each tick.
    gateway::BusLoadMeter meter;
    // The time since the last load sample; it is restarted on each tick and when the channel
    // opens.
    QElapsedTimer interval;
};

} // namespace

int runExporter(CommandLine &commandLine, Termination &termination)
{
    commandLine.setDescription(QStringLiteral(
        "Serves the gateways' status to Prometheus over HTTP, in its text format. /metrics "
        "covers every listed gateway, from status reads run in the background once per "
        "--interval (at most --jobs gateways at once); a scrape answers from the last reads and "
        "never waits on a gateway. /probe?target=HOST reads one gateway on demand, as the "
        "blackbox exporter does; the target must be a listed gateway or inside an --allow "
        "block, else the answer is 403 naming the rule.\n"
        "Metrics, each with the label gateway=\"HOST\": talvex_up, "
        "talvex_status_read_duration_seconds, talvex_gateway_info{mac,firmware,mode}, "
        "talvex_can_bit_rate_bits_per_second (absent for User Defined), "
        "talvex_pair_link_enabled, talvex_profile_drift{section} (with --profile: 1 where the "
        "section differs, as talvex-ctl diff compares); with --traffic "
        "talvex_can_frames_received_total, talvex_can_frames_sent_total, "
        "talvex_can_bus_load_ratio and talvex_can_last_frame_timestamp_seconds. And the "
        "exporter's own: talvex_exporter_status_reads_total{result} and "
        "talvex_exporter_build_info{version}. The web password never appears.\n"
        "--traffic holds each gateway's CAN data channel for as long as the exporter runs: a "
        "gateway whose data port takes one client is then busy for every other program.\n"
        "Prints one line on stderr when a gateway goes down and when it comes back, and when a "
        "round of reads outlasts the interval (the next then starts as it ends). Ends with "
        "exit status 0 on SIGINT or SIGTERM; 1 when it cannot listen; 2 for a usage error."));
    commandLine.addArgument(QStringLiteral("HOST..."),
                            QStringLiteral("The gateways' addresses (none: probes only)."));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"),
        QStringLiteral("Serve HTTP on ADDR:PORT (default 127.0.0.1:%1).").arg(kDefaultPort),
        QStringLiteral("ADDR:PORT"));
    const QCommandLineOption profileOption(
        QStringLiteral("profile"),
        QStringLiteral("Compare each gateway with this profile: talvex_profile_drift."),
        QStringLiteral("FILE"));
    const QCommandLineOption trafficOption(
        QStringLiteral("traffic"),
        QStringLiteral("Hold each gateway's CAN data channel and count its frames."));
    const QCommandLineOption intervalOption(
        QStringLiteral("interval"), QStringLiteral("Seconds between status reads (default 15)."),
        QStringLiteral("S"));
    const QCommandLineOption allowOption(
        QStringLiteral("allow"),
        QStringLiteral("Also probe addresses in this block (10.0.0.0/24, a range or an address); "
                       "may be given more than once."),
        QStringLiteral("CIDR"));
    for (const auto &option :
         {listenOption, profileOption, trafficOption, intervalOption, allowOption})
        commandLine.addOption(option);
    // More gateways at once than a one-off command: a gateway that accepts and never answers
    // holds its slot for the whole --timeout, and with 16 slots a tenth of 1,000 gateways
    // silent would stretch a round to two intervals; with 48 it takes about 17 s of the 15.
    commandLine.setDefaultJobs(kDefaultJobs);
    // setDefaultJobs() must come before addHostListOptions(), which declares --jobs with that
    // default.
    commandLine.addHostListOptions();
    if (const auto exit = commandLine.parse(0, -1))
        return *exit;

    ProbeRules rules;
    // Each --allow may be an address, a range or a CIDR block. The first one that does not parse
    // is a usage error.
    for (const QString &block : commandLine.values(allowOption)) {
        const protocol::TargetParse parse = protocol::parseTarget(block.toStdString());
        if (!parse.range)
            return commandLine.usageError(
                QStringLiteral("--allow: %1").arg(QString::fromStdString(parse.error)));
        rules.allowed.push_back(*parse.range);
        rules.allowTexts << block;
    }
    // Hosts are read when any are given, or when there is no --allow at all. With neither, hosts()
    // prints the usage error and returns empty, so the exporter needs at least a gateway or an
    // --allow block.
    if (commandLine.hostsGiven(0) || rules.allowed.empty()) {
        rules.hosts = commandLine.hosts(0);
        if (rules.hosts.isEmpty())
            return kExitUsage;
        // With duplicates removed, a gateway is read once per round and has one set of series.
        rules.hosts.removeDuplicates();
    }
    double intervalSeconds = 15;
    // The interval may be from 0.1 s to one day; the default stays 15 s when --interval is absent.
    if (!commandLine.readNumber(intervalOption, 0.1, 86400.0, intervalSeconds))
        return kExitUsage;
    // Without --listen, the exporter serves on the loopback address only.
    const Listen listen = parseListen(commandLine.isSet(listenOption)
                                          ? commandLine.value(listenOption)
                                          : QStringLiteral("127.0.0.1:%1").arg(kDefaultPort));
    if (!listen.error.isEmpty())
        return commandLine.usageError(listen.error);
    std::optional<gateway::Profile> profile;
    if (commandLine.isSet(profileOption)) {
        profile = readProfileFile(commandLine, commandLine.value(profileOption));
        if (!profile)
            return kExitUsage;
    }
    const bool withTraffic = commandLine.isSet(trafficOption);
    const CommonOptions &common = commandLine.common();

    gateway::ExporterMetrics metrics(QStringLiteral(TALVEX_VERSION));
    // Each host's up state from its last reading, used to print only changes. A host not seen yet
    // counts as up: a first down reading prints a line, a first up reading prints nothing.
    std::map<QString, bool> lastUp;
    // One entry per listed gateway that has had a read with --traffic. Each entry is created on
    // first use and kept until the exporter ends.
    std::map<QString, std::unique_ptr<Traffic>> traffic;

    // The held data channel of a listed gateway with --traffic, else null.
    const auto heldData = [&](const QString &host) -> Traffic * {
        // Only listed gateways get a held channel. A probe of an address admitted only by --allow
        // opens no lasting channel.
        if (!withTraffic || !rules.hosts.contains(host))
            return nullptr;
        // operator[] inserts an empty pointer on the first lookup; it is filled in just below.
        std::unique_ptr<Traffic> &t = traffic[host];
        if (!t) {
            t = std::make_unique<Traffic>();
            Traffic *const held = t.get();
            QObject::connect(&held->channel, &gateway::FrameChannel::opened, &held->channel,
                             [&metrics, held, host] {
                                 // The sample taken here is dropped, so the first real sample
                                 // covers only the time since the channel opened.
                                 held->meter.take(0);
                                 held->interval.start();
                                 // Adding zero frames makes the frame counter series appear as
                                 // soon as the channel opens.
                                 metrics.addReceivedFrames(host, 0, 0);
                             });
            QObject::connect(
                &held->channel, &gateway::FrameChannel::lost, &held->channel,
                [&metrics, host](const QString &) { metrics.setBusLoad(host, std::nullopt); });
            QObject::connect(
                &held->channel, &gateway::FrameChannel::framesArrived, &held->channel,
                [&metrics, held, host](const std::vector<gateway::ReceivedFrame> &frames) {
                    if (frames.empty())
                        return;
                    for (const gateway::ReceivedFrame &received : frames)
                        held->meter.add(received.frame);
                    // The last frame's host time, in microseconds, becomes the last-frame
                    // timestamp in seconds.
                    metrics.addReceivedFrames(host, frames.size(),
                                              double(frames.back().hostTimeUs) / 1e6);
                });
        }
        return t.get();
    };
    // After a read with the held channel, which was open before it or not.
    const auto keepHeldData = [&](Traffic *held, bool wasOpen,
                                  const gateway::GatewayReading &reading) {
        // Null when --traffic is off or the host is not a listed gateway.
        if (!held)
            return;
        // The bit rate read from the status lets the meter turn frames into a load.
        if (reading.up)
            held->meter.setBitRate(gateway::statusBitRate(reading.status).bitRate);
        else if (!wasOpen)
            held->channel.close();
    };

    const auto take = [&](const QString &host, const gateway::GatewayReading &reading,
                          const QString &reason) {
        metrics.setReading(host, reading);
        const auto last = lastUp.find(host);
        // A line is printed only on a change: down after up (or first seen), or up after down.
        if (!reading.up && (last == lastUp.end() || last->second))
            commandLine.message(QStringLiteral("%1 down: %2").arg(host, reason));
        else if (reading.up && last != lastUp.end() && !last->second)
            commandLine.message(QStringLiteral("%1 up").arg(host));
        lastUp[host] = reading.up;
    };

    // Enough sessions at once to read the fleet in about 40 % of the interval (a read takes the
    // gateway's 200 ms pause and some 50 ms of talk), leaving the rest for slow gateways, and no
    // more: every open session adds two sockets to each poll of the event loop, which at 256
    // sessions costs more than the reads themselves.
    constexpr double kReadSeconds = 0.25;
    // Sessions are limited so the fleet takes about 40 % of the interval. For example, 1,000 hosts
    // at 15 s gives ceil(1000 × 0.25 / 6) = ceil(41.67) = 42 sessions.
    const int openSessions =
        int(std::ceil(double(rules.hosts.size()) * kReadSeconds / (0.4 * intervalSeconds)));
    std::unique_ptr<GatewayRound> round;
    std::unique_ptr<RoundClock> clock;
    const auto startReads = [&] {
        // Each round is a new GatewayRound over the host list. Assigning it destroys the previous
        // round, which is why the end callback below defers to the event loop.
        round = std::make_unique<GatewayRound>(
            commandLine, rules.hosts, QString(),
            [&](int index, gateway::Session &session, std::function<void()> finished) {
                const QString host = rules.hosts.at(index);
                Traffic *const held = heldData(host);
                // Recorded before the read, which may itself open the held channel; keepHeldData
                // needs the state from before.
                const bool wasOpen = held && held->channel.isOpen();
                readGateway(session, commandLine, host, profile, held ? &held->channel : nullptr,
                            [&take, &keepHeldData, host, held, wasOpen, finished](
                                const gateway::GatewayReading &reading, const QString &reason) {
                                take(host, reading, reason);
                                keepHeldData(held, wasOpen, reading);
                                finished();
                            });
            },
            [&] {
                // From the event loop: this runs inside the round that the next one replaces.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&] { clock->roundEnded(); },
                    Qt::QueuedConnection);
            });
        // The limit is set before start(), so the first batch of sessions already respects it.
        round->limitOpenSessions(openSessions);
        round->start();
    };
    // The second callback runs when the rounds fall behind the interval or keep to it again; it
    // prints one line for each change.
    clock = std::make_unique<RoundClock>(startReads, [&](bool behind) {
        commandLine.message(
            behind ? QStringLiteral("status reads: a round of the %1 gateways takes longer than "
                                    "the interval of %2 s; each round now starts as the last "
                                    "ends (more --jobs or a longer --interval keeps to it)")
                         .arg(rules.hosts.size())
                         .arg(intervalSeconds)
                   : QStringLiteral("status reads: the rounds keep to the interval again"));
    });
    // On each tick, each open held channel gives its bus-load sample first, then the round clock
    // decides whether to start a round.
    const auto onTick = [&] {
        for (auto &[host, t] : traffic) {
            if (!t->channel.isOpen())
                continue;
            // The meter is given the real time since its last sample, e.g. 15.02 s when a tick is
            // late, not the nominal interval.
            const gateway::BusLoadSample sample =
                t->meter.take(double(t->interval.nsecsElapsed()) / 1e9);
            t->interval.restart();
            // A percentage becomes a ratio, e.g. 37.5 gives 0.375. A sample without a load clears
            // the metric.
            metrics.setBusLoad(host, sample.loadPercent ? std::optional(*sample.loadPercent / 100)
                                                        : std::nullopt);
        }
        clock->tick();
    };

    // The number of probes in progress, capped at kProbesAtOnce. It is changed only on the event
    // loop's thread.
    int probing = 0;
    QObject probeSessions; // the sessions of probes that still run when the exporter ends
    const auto probe = [&](const QString &target,
                           std::function<void(const HttpResponse &)> respond) {
        // A missing or empty target is answered at once with 400; no gateway is contacted.
        if (target.isEmpty())
            return respond({400, {}, "/probe wants ?target=HOST\n"});
        if (const QString refusal = rules.refusal(target); !refusal.isEmpty())
            return respond({403, {}, refusal.toUtf8()});
        // With 16 probes running, a further one gets 503 instead of a new connection.
        if (probing >= kProbesAtOnce)
            return respond({503, {}, "Too many probes at once.\n"});
        ++probing;
        // Each probe has its own session, parented to probeSessions, so any session still running
        // is destroyed with it when runExporter returns.
        auto *session =
            new gateway::Session(link::Ports{common.dataPort, common.configPort}, &probeSessions);
        Traffic *const held = heldData(target);
        const bool wasOpen = held && held->channel.isOpen();
        readGateway(*session, commandLine, target, profile, held ? &held->channel : nullptr,
                    [session, target, respond, &probing, &keepHeldData, held,
                     wasOpen](const gateway::GatewayReading &reading, const QString &) {
                        // The probe passes through keepHeldData too, so a listed target's held
                        // channel is kept or closed by the same rule as for a background read.
                        keepHeldData(held, wasOpen, reading);
                        --probing;
                        session->close();
                        // deleteLater, since this callback runs from within the session's own
                        // signal handling.
                        session->deleteLater();
                        // A separate metrics set holding only this target, so a probe's answer
                        // carries no other gateway's series.
                        gateway::ExporterMetrics one;
                        one.setReading(target, reading);
                        respond({200, kTextFormat, QByteArray::fromStdString(one.text())});
                    });
    };

    HttpServer server(
        [&](const QString &path, const QUrlQuery &query,
            std::function<void(const HttpResponse &)> respond) {
            // /metrics answers from the last background readings at once; it never waits on a
            // gateway.
            if (path == QLatin1String("/metrics"))
                respond({200, kTextFormat, QByteArray::fromStdString(metrics.text())});
            else if (path == QLatin1String("/probe"))
                probe(query.queryItemValue(QStringLiteral("target"), QUrl::FullyDecoded),
                      std::move(respond));
            else if (path == QLatin1String("/"))
                respond({200, "text/html; charset=utf-8",
                         "<html><head><title>talvex-ctl exporter</title></head><body>"
                         "<h1>talvex-ctl exporter</h1><p><a href=\"/metrics\">Metrics</a></p>"
                         "<p>/probe?target=HOST</p></body></html>\n"});
            else
                respond({404, {}, "Not found: /metrics and /probe?target=HOST are served.\n"});
        },
        {});
    // Failing to listen (address in use, no permission) ends with exit 1 before any gateway is
    // read.
    if (!server.listen(listen.address, listen.port))
        return commandLine.failure(QStringLiteral("cannot listen on %1:%2: %3")
                                       .arg(listen.address.toString())
                                       .arg(listen.port)
                                       .arg(server.errorString()));
    // An IPv6 address is put in brackets so that the printed URL is valid.
    const QString shown = listen.address.protocol() == QAbstractSocket::IPv6Protocol
                              ? QStringLiteral("[%1]").arg(listen.address.toString())
                              : listen.address.toString();
    commandLine.message(QStringLiteral("serving http://%1:%2/metrics for %3 gateways")
                            .arg(shown)
                            .arg(server.port())
                            .arg(rules.hosts.size()));

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, onTick);
    // The interval in milliseconds, e.g. 15 s gives 15000.
    tick.start(int(intervalSeconds * 1000));
    // The first tick runs as soon as the loop starts, rather than one interval later.
    QTimer::singleShot(0, &tick, onTick);
    // A signal ends the loop with exit 0. The objects on this stack, open sessions included, are
    // destroyed as the function returns.
    termination.handler = [] {
        QCoreApplication::exit(kExitOk);
    };
    QCoreApplication::exec();
    // exec()'s own return value is not passed on: after the loop ends, this returns kExitOk.
    return kExitOk;
}

} // namespace talvex::ctl
