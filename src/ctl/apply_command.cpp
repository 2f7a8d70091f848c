// SPDX-License-Identifier: MIT
// talvex-ctl apply and diff: a profile compared with, and applied to, one gateway or many.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "gateway/profile_apply.h"
#include "protocol/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

namespace talvex::ctl {

namespace {

// Runs the profile on every host; the reports in host order, or the exit code of an interrupted
// run.
std::optional<std::vector<gateway::ApplyReport>> applyToAll(const CommandLine &commandLine,
                                                            const QStringList &hosts,
                                                            const gateway::Profile &profile,
                                                            gateway::ApplyOptions options)
{
    std::vector<gateway::ApplyReport> reports(std::size_t(hosts.size()));
    const int run =
        runOnGateways(commandLine, hosts,
                      options.check ? QStringLiteral("comparing") : QStringLiteral("applying"),
                      [&](int index, gateway::Session &session, std::function<void()> finished) {
                          gateway::ApplyReport &report = reports[std::size_t(index)];
                          openSession(
                              session, commandLine, hosts.at(index),
                              [&, finished] {
                                  auto *apply = new gateway::ProfileApply(
                                      session.operations(), profile, options, &session);
                                  apply->start([&report, finished](const gateway::ApplyReport &r) {
                                      report = r;
                                      finished();
                                  });
                              },
                              [&report, finished](const QString &reason) {
                                  report.error = reason;
                                  finished();
                              });
                      });
    if (run != kExitOk)
        return std::nullopt;
    return reports;
}

QString differenceLine(const gateway::KeyDifference &d)
{
    return QStringLiteral("%1.%2: %3 -> %4").arg(d.section, d.key, d.actual, d.wanted);
}

QString textLine(const QString &host, const gateway::ApplyReport &r, bool check)
{
    if (!r.error.isEmpty())
        return QStringLiteral("%1  failed: %2\n").arg(host, printable(r.error));
    QString line = host;
    if (!r.changed.isEmpty())
        line += QStringLiteral("  %1: %2")
                    .arg(check ? QStringLiteral("differs") : QStringLiteral("changed"),
                         r.changed.join(QStringLiteral(", ")));
    if (!r.unchanged.isEmpty())
        line += QStringLiteral("  unchanged: ") + r.unchanged.join(QStringLiteral(", "));
    if (!r.failed.empty()) {
        QStringList failed;
        for (const gateway::SectionFailure &f : r.failed)
            failed << QStringLiteral("%1 (%2)").arg(f.section, f.reason);
        line += QStringLiteral("  failed: ") + failed.join(QStringLiteral(", "));
    }
    line = printable(line) + u'\n';
    if (check) {
        for (const gateway::KeyDifference &d : r.differences)
            line += QStringLiteral("    ") + printable(differenceLine(d)) + u'\n';
    }
    return line;
}

QJsonObject jsonObject(const QString &host, const gateway::ApplyReport &r, bool check)
{
    QJsonArray failed;
    for (const gateway::SectionFailure &f : r.failed)
        failed.append(QJsonObject{{QStringLiteral("section"), f.section},
                                  {QStringLiteral("reason"), f.reason}});
    QJsonObject o{{QStringLiteral("host"), host},
                  {QStringLiteral("ok"), r.ok},
                  {QStringLiteral("error"), r.error.isEmpty() ? QJsonValue() : QJsonValue(r.error)},
                  {QStringLiteral("changed"), QJsonArray::fromStringList(r.changed)},
                  {QStringLiteral("unchanged"), QJsonArray::fromStringList(r.unchanged)},
                  {QStringLiteral("failed"), failed}};
    if (check) {
        QJsonArray differences;
        for (const gateway::KeyDifference &d : r.differences)
            differences.append(QJsonObject{{QStringLiteral("section"), d.section},
                                           {QStringLiteral("key"), d.key},
                                           {QStringLiteral("wanted"), d.wanted},
                                           {QStringLiteral("actual"), d.actual}});
        o.insert(QStringLiteral("differences"), differences);
    }
    return o;
}

} // namespace

int runApply(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Applies the profile FILE to each gateway: reads its status, compares it with the "
        "profile, sends only the settings that differ (CAN parameters and bit timing, COM1, "
        "COM2, web ID, web password, pair link, pair remote IP; the network section only with "
        "--allow-address, never the gateway's own IP and never a restart), then reads them back "
        "and verifies them. A section the gateway's firmware does not offer counts as failed. "
        "Prints one line per gateway and a summary, or with --json one JSON array with an "
        "object per gateway: host, ok, error, changed, unchanged, failed.\n"
        "A profile error is reported before anything is sent to any gateway (exit status 2)."));
    commandLine.addArgument(QStringLiteral("FILE"), QStringLiteral("The profile (JSON)."));
    commandLine.addArgument(QStringLiteral("HOST..."), QStringLiteral("The gateways' addresses."));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Print the differences; send nothing."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON."));
    const QCommandLineOption allowAddress(
        QStringLiteral("allow-address"),
        QStringLiteral("Also send the network section (gateway address and subnet mask)."));
    commandLine.addOption(check);
    commandLine.addOption(json);
    commandLine.addOption(allowAddress);
    commandLine.addHostListOptions();
    if (const auto exit = commandLine.parse(1, -1))
        return *exit;
    const std::optional<gateway::Profile> profile =
        readProfileFile(commandLine, commandLine.arguments().constFirst());
    if (!profile)
        return kExitUsage;
    const QStringList hosts = commandLine.hosts(1);
    if (hosts.isEmpty())
        return kExitUsage;

    gateway::ApplyOptions options;
    options.check = commandLine.isSet(check);
    options.allowAddress = commandLine.isSet(allowAddress);
    const auto reports = applyToAll(commandLine, hosts, *profile, options);
    if (!reports)
        return kExitFailure;

    int changed = 0, unchanged = 0, failed = 0;
    QString text;
    QJsonArray array;
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const gateway::ApplyReport &r = (*reports)[std::size_t(i)];
        if (!r.ok)
            ++failed;
        else if (!r.changed.isEmpty())
            ++changed;
        else
            ++unchanged;
        text += textLine(hosts.at(i), r, options.check);
        array.append(jsonObject(hosts.at(i), r, options.check));
    }
    if (commandLine.isSet(json))
        printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    else
        printOut(
            text +
            QStringLiteral("%1: %2 %3, %4 unchanged, %5 failed%6\n")
                .arg(QString::fromStdString(protocol::plural(hosts.size(), "gateway", "gateways")))
                .arg(changed)
                .arg(options.check ? QStringLiteral("differ") : QStringLiteral("changed"))
                .arg(unchanged)
                .arg(failed)
                .arg(changed == 0 && failed == 0 ? QStringLiteral(": nothing to change")
                                                 : QString()));
    return failed == 0 ? kExitOk : kExitFailure;
}

int runDiff(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Compares the profile FILE with the gateway at HOST and prints each key that differs as "
        "\"section.key: actual -> wanted\". Sends no setting. Exit status 0 when nothing differs, "
        "1 when something differs or the gateway failed, 2 for a profile or usage error."));
    commandLine.addArgument(QStringLiteral("FILE"), QStringLiteral("The profile (JSON)."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    if (const auto exit = commandLine.parse(2, 2))
        return *exit;
    const std::optional<gateway::Profile> profile =
        readProfileFile(commandLine, commandLine.arguments().constFirst());
    if (!profile)
        return kExitUsage;
    const QString host = commandLine.arguments().at(1);
    const auto reports = applyToAll(commandLine, {host}, *profile, {true, false});
    if (!reports)
        return kExitFailure;
    const gateway::ApplyReport &r = reports->front();
    if (!r.error.isEmpty())
        return commandLine.failure(QStringLiteral("%1: %2").arg(host, r.error));
    QString text;
    for (const gateway::KeyDifference &d : r.differences)
        text += differenceLine(d) + u'\n';
    for (const gateway::SectionFailure &f : r.failed)
        commandLine.message(QStringLiteral("%1: %2: %3").arg(host, f.section, f.reason));
    printOut(text);
    return r.differences.isEmpty() && r.failed.empty() ? kExitOk : kExitFailure;
}

} // namespace talvex::ctl
