// SPDX-License-Identifier: MIT
// talvex-ctl status: the status read of one gateway or many, as text or JSON.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "protocol/gateway_identity.h"
#include "protocol/text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <vector>

namespace talvex::ctl {

namespace {

struct Row {
    bool ok = false;
    QString error;
    gateway::GatewayStatus status;
};

// Builds one entry of the --json array; the keys here are the ones the command's description
// lists.
QJsonObject jsonRow(const QString &host, const Row &row)
{
    // On success, error is JSON null, even though the read callback in runStatus always fills
    // row.error with the outcome text.
    QJsonObject o{{QStringLiteral("host"), host},
                  {QStringLiteral("ok"), row.ok},
                  {QStringLiteral("error"), row.ok ? QJsonValue() : QJsonValue(row.error)}};
    // A failed row stops at host, ok and error: none of the status fields is added.
    if (!row.ok)
        return o;
    const gateway::GatewayStatus &s = row.status;
    o.insert(QStringLiteral("firmware"), s.firmware.value_or(QString()));
    o.insert(QStringLiteral("mode"), gateway::modeWord(s));
    o.insert(QStringLiteral("mac"), s.mac.value_or(QString()));
    // Absent values become empty strings, so com_status is always a two-element array, COM1 first.
    o.insert(QStringLiteral("com_status"),
             QJsonArray{s.comStatus[0].value_or(QString()), s.comStatus[1].value_or(QString())});
    // Status goes to terminals and logs: the web password stays out (backup writes it, to a
    // file only its owner can read).
    o.insert(
        QStringLiteral("settings"),
        QJsonDocument::fromJson(gateway::profileJson(gateway::profileOfStatus(s, false))).object());
    return o;
}

QString textRow(const QString &host, const Row &row)
{
    // Every string that came from the gateway goes through printable() before it reaches the
    // terminal, both here and in the success line.
    if (!row.ok)
        return QStringLiteral("%1  failed: %2\n").arg(host, printable(row.error));
    const gateway::GatewayStatus &s = row.status;
    return QStringLiteral("%1  firmware %2  %3 mode  MAC %4  COM1 %5  COM2 %6\n")
        .arg(host, printable(s.firmware.value_or(QString())), gateway::modeWord(s),
             printable(s.mac.value_or(QString())), printable(s.comStatus[0].value_or(QString())),
             printable(s.comStatus[1].value_or(QString())));
}

} // namespace

// Returns kExitUsage when no host is given, the run's own code when runOnGateways ends with
// anything but kExitOk, and otherwise kExitFailure if any row failed.
int runStatus(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Reads the status of each gateway (the same queries as the window's start-up read) and "
        "prints one line per gateway and a summary, or with --json one JSON array with an "
        "object per gateway: host, ok, error, firmware, mode, mac, com_status and the settings "
        "as a profile."));
    commandLine.addArgument(QStringLiteral("HOST..."), QStringLiteral("The gateways' addresses."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON."));
    commandLine.addOption(json);
    commandLine.addHostListOptions();
    // A set value means parsing has already decided the exit code, so the command stops there.
    if (const auto exit = commandLine.parse(0, -1))
        return *exit;
    const QStringList hosts = commandLine.hosts(0);
    if (hosts.isEmpty())
        return kExitUsage;

    // Rows are sized up front and indexed by the host's position, so each callback writes only its
    // own slot and the output keeps the order the hosts were given in, whatever order the gateways
    // answer in. The vector is never resized afterwards, which keeps the references the callbacks
    // hold valid.
    std::vector<Row> rows(std::size_t(hosts.size()));
    const int run =
        runOnGateways(commandLine, hosts, QStringLiteral("reading"),
                      [&](int index, gateway::Session &session, std::function<void()> finished) {
                          Row &row = rows[std::size_t(index)];
                          // On an open, the status is read; on an open failure, the second
                          // callback stores the reason and ok stays false.
                          openSession(
                              session, commandLine, hosts.at(index),
                              [&row, &session, finished] {
                                  session.operations().readStatus(
                                      [&row, &session, finished](const gateway::Result &result) {
                                          // ok follows whether the read was accepted. The error
                                          // text and status are stored either way, and the outputs
                                          // use only the field that matches ok.
                                          row.ok = result.accepted();
                                          row.error = QStringLiteral("status read: ") +
                                                      gateway::outcomeText(result.outcome);
                                          row.status = session.operations().status();
                                          // Each path, whether the read finishes or the open
                                          // fails, calls finished once for this gateway.
                                          finished();
                                      });
                              },
                              [&row, finished](const QString &reason) {
                                  row.error = reason;
                                  finished();
                              });
                      });
    // Results are printed only when the run over the gateways itself ended with kExitOk.
    if (run != kExitOk)
        return run;

    int failed = 0;
    QJsonArray array;
    QString text;
    // Both the JSON array and the text are built for every host, and only the one the --json
    // option picks is printed.
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const Row &row = rows[std::size_t(i)];
        failed += row.ok ? 0 : 1;
        array.append(jsonRow(hosts.at(i), row));
        text += textRow(hosts.at(i), row);
    }
    if (commandLine.isSet(json))
        printOut(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
    else
        printOut(text + QStringLiteral("%1: %2 read, %3 failed\n")
                            .arg(QString::fromStdString(
                                protocol::plural(hosts.size(), "gateway", "gateways")))
                            .arg(hosts.size() - failed)
                            .arg(failed));
    // A single failed gateway makes the whole command exit with kExitFailure, even when every
    // other gateway was read.
    return failed == 0 ? kExitOk : kExitFailure;
}

} // namespace talvex::ctl
