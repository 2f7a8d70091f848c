// SPDX-License-Identifier: MIT
// talvex-ctl provision: a line of new units, each given the profile and the next free address,
// restarted, verified there and recorded in the inventory.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "gateway/provision.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <unistd.h>

namespace talvex::ctl {

namespace {

// The event names that --json prints. A value outside the enum gives an empty string.
QString kindName(gateway::ProvisionEvent::Kind kind)
{
    using Kind = gateway::ProvisionEvent::Kind;
    switch (kind) {
    case Kind::Waiting:
        return QStringLiteral("waiting");
    case Kind::Unit:
        return QStringLiteral("unit");
    case Kind::Stage:
        return QStringLiteral("stage");
    case Kind::Skipped:
        return QStringLiteral("skipped");
    case Kind::Already:
        return QStringLiteral("already");
    case Kind::Remove:
        return QStringLiteral("remove");
    case Kind::Ended:
        return QStringLiteral("ended");
    }
    return {};
}

// A Waiting event has no unit yet, so it carries neither mac nor stage. insert replaces an
// existing key, so an ended event's address is the row's address, not the event's.
QJsonObject jsonEvent(const gateway::ProvisionEvent &e)
{
    using Kind = gateway::ProvisionEvent::Kind;
    QJsonObject o{{QStringLiteral("event"), kindName(e.kind)}};
    if (e.kind != Kind::Waiting) {
        o.insert(QStringLiteral("mac"), e.row.mac);
        o.insert(QStringLiteral("stage"), e.stage);
    }
    if (!e.address.isEmpty())
        o.insert(QStringLiteral("address"), e.address);
    if (e.kind == Kind::Unit)
        o.insert(QStringLiteral("firmware"), e.row.firmware);
    if (e.kind == Kind::Ended) {
        o.insert(QStringLiteral("time"), e.row.time.toString(Qt::ISODate));
        o.insert(QStringLiteral("firmware"), e.row.firmware);
        o.insert(QStringLiteral("address"), e.row.address);
        o.insert(QStringLiteral("result"), e.row.result);
        o.insert(QStringLiteral("changed"), QJsonArray::fromStringList(e.row.changed));
    }
    return o;
}

} // namespace

// Checks the options, the profile and the inventory, then runs the Provisioner until it signals
// finished. The exit status is not taken from exec but from the counts that the Ended events and
// the Provisioner kept. Errors found before the run begins exit with 2.
int runProvision(CommandLine &commandLine, Termination &termination)
{
    commandLine.setDescription(QStringLiteral(
        "Provisions a line of new units. For each unit: waits for a gateway to answer at the "
        "factory address; reads its status (a MAC already provisioned in the inventory is "
        "named, and the run waits until that unit is taken off the line); takes the next "
        "address of RANGE that the inventory does not hold and where nothing answers (an "
        "address that answers is skipped and named); applies the profile as apply does (the "
        "network section included), with read-back and verify; sets the unit's IP address and "
        "restarts it; waits up to --restart-timeout for the same MAC to answer at the new "
        "address; verifies the profile there; appends one row to the inventory.\n"
        "The inventory is CSV with the header time,mac,firmware,address,result,changed: the "
        "time in ISO 8601 with its zone, the result \"ok\", \"failed at STAGE: reason\" (stages: "
        "status, range, profile, address, restart, verify) or \"address set, not confirmed\", "
        "and the profile's sections that were sent to the unit (on every row, failed ones "
        "included). Each row is on disk (fsync) when its unit ends. The inventory is locked for "
        "the run (FILE.csv.lock; a second run on it is refused and told which process holds "
        "it), read, and written once before any unit is touched. An existing inventory is read "
        "first, so that a line can stop and resume; an address that it holds, confirmed or not, "
        "is never given again. Spaces around a value and the case and separator (- or :) of a "
        "MAC address are read as meaning nothing; any other address or MAC address that is not "
        "one is refused with its line. No address outside RANGE is ever set. A row that "
        "cannot be written stops the line, naming the unit and where it is.\n"
        "A unit that fails while still at the factory address is named, and the run waits "
        "until it is taken off the line. Ctrl-C ends the run: a unit whose address is not yet "
        "sent is abandoned and recorded, one whose address is set is finished first (a second "
        "Ctrl-C abandons it too); then the summary.\n"
        "Prints a line per unit (MAC, address, result); on a terminal a progress line shows "
        "the unit and its stage; --json prints one JSON object a line per event (waiting, "
        "unit, stage, skipped, already, remove, ended) and the summary. Exit status 0 when at "
        "least one unit ended, every unit succeeded and --count, if given, was reached; 1 "
        "otherwise (an interrupted run without a unit or short of --count, a row that could not "
        "be written); 2 for a usage, profile or inventory error, another run holding the "
        "inventory included (nothing sent)."));
    commandLine.addArgument(QStringLiteral("PROFILE"), QStringLiteral("The profile (JSON)."));
    const QCommandLineOption factory(QStringLiteral("factory"),
                                     QStringLiteral("The address where new units answer."),
                                     QStringLiteral("ADDR"));
    const QCommandLineOption addresses(
        QStringLiteral("addresses"),
        QStringLiteral("The addresses to give: A.B.C.D-A.B.C.E, A.B.C.D-E or a CIDR block."),
        QStringLiteral("RANGE"));
    const QCommandLineOption inventoryOption(QStringLiteral("inventory"),
                                             QStringLiteral("The inventory (CSV), read first "
                                                            "and appended to."),
                                             QStringLiteral("FILE.csv"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("End after N units (default: until Ctrl-C)."),
                                   QStringLiteral("N"));
    const QCommandLineOption restartTimeout(
        QStringLiteral("restart-timeout"),
        QStringLiteral("Wait for a unit at its new address (default 30000)."),
        QStringLiteral("MS"));
    const QCommandLineOption wait(
        QStringLiteral("wait"),
        QStringLiteral("End when no unit answers at the factory address for MS (default: wait "
                       "on)."),
        QStringLiteral("MS"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object a line per event."));
    for (const QCommandLineOption &option :
         {factory, addresses, inventoryOption, count, restartTimeout, wait, json})
        commandLine.addOption(option);
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;
    // names().constFirst() gives the long name, so the message reads, for example, "--factory is
    // required".
    for (const QCommandLineOption *required : {&factory, &addresses, &inventoryOption})
        if (!commandLine.isSet(*required))
            return commandLine.usageError(
                QStringLiteral("--%1 is required").arg(required->names().constFirst()));
    const QString factoryAddress = commandLine.value(factory);
    if (!commandLine.checkHost(factoryAddress, QStringLiteral("--factory")))
        return kExitUsage;
    const protocol::TargetParse range =
        protocol::parseTarget(commandLine.value(addresses).toStdString());
    // parseTarget leaves range empty and fills error when the text is not a range.
    if (!range.range)
        return commandLine.usageError(QStringLiteral("--addresses: ") +
                                      QString::fromStdString(range.error));
    // The range is capped in size before the Provisioner is made.
    if (range.range->size() > protocol::kMaxTargetAddresses)
        return commandLine.usageError(QStringLiteral("--addresses: more than %1 addresses")
                                          .arg(protocol::kMaxTargetAddresses));
    // Each variable stays 0 when its option is absent. For units, 0 means no --count, as the
    // success test below relies on.
    qint64 units = 0, restartMs = 30000, waitMs = 0;
    if (!commandLine.readNumbers({{count, 1, 1'000'000'000, units},
                                  {restartTimeout, 1, 3'600'000, restartMs},
                                  {wait, 1, 1'000'000'000, waitMs}}))
        return kExitUsage;
    // A profile that cannot be read is a usage error; nothing has been touched yet.
    const std::optional<gateway::Profile> profile =
        readProfileFile(commandLine, commandLine.arguments().constFirst());
    if (!profile)
        return kExitUsage;
    // Locked, read and proven writable before any unit is touched: a unit changed that no row
    // records is lost to the line.
    gateway::Inventory inventory;
    // Opened, locked and written here, so that a second run holding the lock or an unwritable file
    // is refused with exit 2 before the first unit.
    if (!inventory.openForRun(commandLine.value(inventoryOption)))
        return commandLine.usageError(inventory.errorString());

    gateway::ProvisionOptions options;
    options.factory = factoryAddress;
    options.range = *range.range;
    options.count = int(units);
    options.timeoutMs = commandLine.common().timeoutMs;
    options.restartTimeoutMs = int(restartMs);
    options.waitMs = int(waitMs);
    options.ports = link::Ports{commandLine.common().dataPort, commandLine.common().configPort};
    gateway::Provisioner provisioner(*profile, options, inventory);

    const bool asJson = commandLine.isSet(json);
    // The progress line is shown only on a terminal and never with --json, whose output must stay
    // one object a line.
    const bool terminal = !asJson && isatty(STDERR_FILENO) == 1;
    int failed = 0;
    // "\r" and "\033[K" return to the start of the line and erase it, so each call overwrites the
    // last. Called with an empty text, it clears the line before other output.
    const auto progress = [terminal](const QString &text) {
        if (terminal) {
            std::fprintf(stderr, "\r\033[K%s", qPrintable(text));
            std::fflush(stderr);
        }
    };
    // Clears the progress line first so that a message does not run into it. With --json the event
    // is already printed, so the text is left out.
    const auto say = [&](const QString &text) {
        progress({});
        if (!asJson)
            commandLine.message(text);
    };
    using Kind = gateway::ProvisionEvent::Kind;
    QObject::connect(
        &provisioner, &gateway::Provisioner::eventOccurred, &provisioner,
        [&](const gateway::ProvisionEvent &e) {
            // Every event is printed before the switch, whatever its kind.
            if (asJson) {
                printOut(
                    QString::fromUtf8(QJsonDocument(jsonEvent(e)).toJson(QJsonDocument::Compact)) +
                    u'\n');
            }
            switch (e.kind) {
            case Kind::Waiting:
                progress(QStringLiteral("waiting for a unit at %1\u2026").arg(e.address));
                break;
            case Kind::Unit:
            case Kind::Stage:
                progress(QStringLiteral("%1: %2\u2026").arg(e.row.mac, e.stage));
                break;
            case Kind::Skipped:
                say(QStringLiteral("%1 answers: it belongs to someone else, skipped")
                        .arg(e.address));
                break;
            case Kind::Already:
                say(QStringLiteral("%1 already provisioned at %2 \u2014 take it off the line")
                        .arg(e.row.mac, e.address));
                break;
            case Kind::Remove:
                say(QStringLiteral("%1 failed \u2014 take it off the line").arg(e.row.mac));
                break;
            // A row that is not ok counts as failed. The per-unit line goes to stdout, with "-"
            // for a MAC or address that is empty.
            case Kind::Ended:
                if (!e.row.ok())
                    ++failed;
                progress({});
                if (!asJson)
                    printOut(QStringLiteral("%1  %2  %3\n")
                                 .arg(e.row.mac.isEmpty() ? QStringLiteral("-") : e.row.mac,
                                      e.row.address.isEmpty() ? QStringLiteral("-") : e.row.address,
                                      e.row.result));
                break;
            }
        });
    // The exit code passed here is ignored, because the status is worked out after exec from the
    // counts.
    QObject::connect(&provisioner, &gateway::Provisioner::finished, &provisioner,
                     [] { QCoreApplication::exit(kExitOk); });
    // This handler replaces main's default, so a signal asks the Provisioner to stop rather than
    // ending the loop.
    termination.handler = [&provisioner] {
        provisioner.stop();
    };
    provisioner.start();
    QCoreApplication::exec();
    // Clears any progress line left on the terminal before the summary.
    progress({});

    // Success is every unit done and recorded, at least one of them, and as many as asked.
    const bool ok = failed == 0 && provisioner.error().isEmpty() && provisioner.ended() > 0 &&
                    (units == 0 || provisioner.ended() >= units);
    if (!provisioner.error().isEmpty())
        commandLine.message(provisioner.error());
    if (provisioner.waitedOut())
        commandLine.message(provisioner.waitedOutText());
    // "(interrupted)" comes from the flag that main sets when a signal arrives.
    const QString summary =
        QStringLiteral("%1 units: %2 ok, %3 failed%4")
            .arg(provisioner.ended())
            .arg(provisioner.succeeded())
            .arg(failed)
            .arg(termination.received ? QStringLiteral(" (interrupted)") : QString());
    // With --json the summary is one more event line, which also carries the error and
    // interruption state.
    if (asJson)
        printOut(
            QString::fromUtf8(
                QJsonDocument(QJsonObject{{QStringLiteral("event"), QStringLiteral("summary")},
                                          {QStringLiteral("units"), provisioner.ended()},
                                          {QStringLiteral("ok"), provisioner.succeeded()},
                                          {QStringLiteral("failed"), failed},
                                          {QStringLiteral("error"), provisioner.error()},
                                          {QStringLiteral("interrupted"), termination.received}})
                    .toJson(QJsonDocument::Compact)) +
            u'\n');
    else
        commandLine.message(summary);
    return ok ? kExitOk : kExitFailure;
}

} // namespace talvex::ctl
