// talvex-ctl command: one raw configuration command and the gateway's reply.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"

namespace talvex::ctl {

int runCommand(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Sends TEXT, as it is, to the configuration channel of the gateway at HOST and prints "
        "the first text that arrives within the timeout as its reply (a query such as 99#PV, or "
        "a setting). No reply is a failure."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    commandLine.addArgument(QStringLiteral("TEXT"), QStringLiteral("The command."));
    if (const auto exit = commandLine.parse(2, 2))
        return *exit;
    const QString host = commandLine.arguments().at(0);
    const QByteArray text = commandLine.arguments().at(1).toLatin1();
    gateway::Result result{gateway::Outcome::NotConnected, {}};
    QString error;
    const int run = runOnGateways(
        commandLine, {host}, QStringLiteral("sending"),
        [&](int, gateway::Session &session, std::function<void()> finished) {
            openSession(
                session, commandLine, host,
                [&, finished] {
                    session.operations().sendCommand(text, [&, finished](const gateway::Result &r) {
                        result = r;
                        finished();
                    });
                },
                [&, finished](const QString &reason) {
                    error = reason;
                    finished();
                });
        });
    if (run != kExitOk)
        return run;
    if (!error.isEmpty())
        return commandLine.failure(QStringLiteral("%1: %2").arg(host, error));
    if (!result.accepted())
        return commandLine.failure(
            QStringLiteral("%1: %2").arg(host, gateway::outcomeText(result.outcome)));
    // The reply is the gateway's text: printed as it came, one line feed added.
    printOut(result.detail + u'\n');
    return kExitOk;
}

} // namespace talvex::ctl
