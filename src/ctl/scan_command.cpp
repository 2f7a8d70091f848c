// SPDX-License-Identifier: MIT
// talvex-ctl scan: finds the gateways among addresses, ranges and CIDR blocks.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "ctl/prometheus_sd.h"
#include "gateway/scan.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <unistd.h>

namespace talvex::ctl {

namespace {

// A non-gateway result carries only its address and gateway false; a gateway adds the identity
// fields the description lists.
QJsonObject jsonObject(const gateway::ScanResult &r)
{
    if (r.kind != gateway::ScanResult::Kind::Gateway)
        return {{QStringLiteral("address"), r.addressText()}, {QStringLiteral("gateway"), false}};
    const protocol::GatewayIdentity &id = r.identity;
    return {{QStringLiteral("address"), r.addressText()},
            {QStringLiteral("gateway"), true},
            {QStringLiteral("mac"), QString::fromStdString(id.mac)},
            {QStringLiteral("firmware"), QString::fromLatin1(id.firmware)},
            {QStringLiteral("mode"), QString::fromLatin1(protocol::modeKey(id.mode))},
            {QStringLiteral("can_bit_rate"), QString::fromStdString(protocol::bitRateText(id))}};
}

// Mac, firmware and bit rate come from the gateway and go through printable so control characters
// cannot break the line; the mode's name comes from protocol::modeName.
QString textLine(const gateway::ScanResult &r)
{
    if (r.kind != gateway::ScanResult::Kind::Gateway)
        return QStringLiteral("%1  other service\n").arg(r.addressText());
    const protocol::GatewayIdentity &id = r.identity;
    return QStringLiteral("%1  %2  %3  %4  %5\n")
        .arg(r.addressText(), printable(QString::fromStdString(id.mac)),
             printable(QString::fromLatin1(id.firmware)),
             QString::fromLatin1(protocol::modeName(id.mode)),
             printable(QString::fromStdString(protocol::bitRateText(id))));
}

} // namespace

int runScan(CommandLine &commandLine, Termination &termination)
{
    // The default feeds common().timeoutMs, which becomes the scanner's per-address timeout.
    commandLine.setDefaultTimeout(500);
    // Below this, a gateway on a busy network cannot answer its first query in time and would be
    // reported as another service.
    commandLine.setMinimumTimeout(100);
    commandLine.setDescription(QStringLiteral(
        "Finds the gateways among the TARGETs: connects to the configuration port of each "
        "address and asks the queries that tell firmware, mode, MAC address and CAN bit rate "
        "(firmware, mode, MAC, CAN parameters, and the bit timing where it is user-defined). "
        "Sends queries only, never a setting. A port that answers something else is counted as "
        "another service.\n"
        "Prints one line per gateway, sorted by address (address, MAC, firmware, mode, CAN bit "
        "rate), then a summary on stderr. --json prints one JSON array with an object per "
        "gateway: address, gateway (true), mac, firmware, mode, can_bit_rate; with --all, "
        "objects with gateway false for the other services.\n"
        "At most 65536 addresses in one scan. Exit status 0 when the scan ended, 1 when it was "
        "interrupted, 2 for a usage error (nothing sent)."));
    commandLine.addArgument(
        QStringLiteral("TARGET..."),
        QStringLiteral("An address (10.0.0.5), a range (10.0.0.5-10.0.0.40 or 10.0.0.5-40) or a "
                       "CIDR block (10.0.0.0/24: its network and broadcast addresses left out)."));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
                                  QStringLiteral("Addresses at once (default 128)."),
                                  QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON."));
    const QCommandLineOption all(QStringLiteral("all"),
                                 QStringLiteral("Also list the addresses where another service "
                                                "answered."));
    const QCommandLineOption prometheusSd(
        QStringLiteral("prometheus-sd"),
        QStringLiteral("Also write the gateways found as a Prometheus file service discovery "
                       "file (labels firmware and mode), replaced in one step; not after an "
                       "interrupted scan."),
        QStringLiteral("FILE"));
    commandLine.addOption(jobs);
    commandLine.addOption(json);
    commandLine.addOption(all);
    commandLine.addOption(prometheusSd);
    // At least one TARGET is needed, with no upper limit on how many.
    if (const auto exit = commandLine.parse(1, -1))
        return *exit;
    qint64 jobCount = 128;
    // A --jobs value outside 1 to 1024 is a usage error before anything is sent.
    if (!commandLine.readNumber(jobs, 1, 1024, jobCount))
        return kExitUsage;
    std::vector<std::string> targets;
    for (const QString &target : commandLine.arguments())
        targets.push_back(target.toStdString());
    // Ranges and CIDR blocks are expanded here; any parse error, such as an oversized target list,
    // stops the scan as a usage error with nothing sent.
    protocol::TargetListParse parse = protocol::parseTargets(targets);
    if (!parse.error.empty())
        return commandLine.usageError(QString::fromStdString(parse.error));

    gateway::ScanOptions options;
    options.configPort = commandLine.common().configPort;
    options.jobs = int(jobCount);
    options.timeoutMs = commandLine.common().timeoutMs;
    gateway::Scanner scanner(std::move(parse.addresses), options);
    // Progress is drawn only when stderr is a terminal, so redirected output gets no escape
    // sequences.
    const bool terminal = isatty(STDERR_FILENO) == 1;
    gateway::ScanTally tally;
    QObject::connect(
        &scanner, &gateway::Scanner::addressDone, &scanner, [&](const gateway::ScanResult &r) {
            tally.add(r);
            // Before anything answers, the line is redrawn every 64th address (64, 128, ...); once
            // any gateway or other service has answered, it is redrawn after every address.
            if (terminal && (scanner.done() % 64 == 0 || tally.gateways + tally.others > 0))
                std::fprintf(stderr, "\r\033[K%d/%d addresses, %d gateways", scanner.done(),
                             scanner.total(), tally.gateways);
        });
    // A finished scan leaves the event loop with kExitOk, while the termination handler stops the
    // scanner and exits with kExitFailure; run thereby tells a complete scan from an interrupted
    // one.
    QObject::connect(&scanner, &gateway::Scanner::finished, &scanner,
                     [] { QCoreApplication::exit(kExitOk); });
    termination.handler = [&scanner] {
        scanner.stop();
        QCoreApplication::exit(kExitFailure);
    };
    scanner.start();
    const int run = QCoreApplication::exec();
    // The progress line is cleared so results and the summary do not start in the middle of it.
    if (terminal)
        std::fputs("\r\033[K", stderr);

    QString text;
    QJsonArray array;
    for (const gateway::ScanResult &r : scanner.results()) {
        // Gateways are always listed and other services only with --all; a result of any other
        // kind is never listed.
        const bool listed = r.kind == gateway::ScanResult::Kind::Gateway ||
                            (r.kind == gateway::ScanResult::Kind::Other && commandLine.isSet(all));
        if (!listed)
            continue;
        // Both forms are built in one pass, and only the one that --json selects is printed.
        text += textLine(r);
        array.append(jsonObject(r));
    }
    if (commandLine.isSet(json))
        printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    else
        printOut(text);
    // The summary comes after the results, with " (interrupted)" appended when the scan did not
    // finish.
    commandLine.message(tally.summary(scanner.total()) +
                        (run == kExitOk ? QString() : QStringLiteral(" (interrupted)")));
    // The Prometheus file is written only after a complete scan; a write error turns the exit
    // status into a failure.
    if (run == kExitOk && commandLine.isSet(prometheusSd)) {
        if (const QString error =
                writePrometheusSd(commandLine.value(prometheusSd), scanner.results());
            !error.isEmpty())
            return commandLine.failure(error);
    }
    return run;
}

} // namespace talvex::ctl
