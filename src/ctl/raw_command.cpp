// SPDX-License-Identifier: MIT
// talvex-ctl command: one raw configuration command and the gateway's reply.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "protocol/config_commands.h"

#include <cstdio>

namespace talvex::ctl {

int runCommand(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Sends TEXT, as it is, to the configuration channel of the gateway at HOST and prints "
        "the first text that arrives within the timeout as its reply (a query such as 99#PV, or "
        "a setting). No reply is a failure, except after 33reset: the gateway restarts without "
        "a reply, and its closing the connection is the success."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    commandLine.addArgument(QStringLiteral("TEXT"), QStringLiteral("The command."));
    // parse(2, 2) takes exactly HOST and TEXT; a returned value ends the command with that status
    // before any connection is made.
    if (const auto exit = commandLine.parse(2, 2))
        return *exit;
    const QString host = commandLine.arguments().at(0);
    const QByteArray text = commandLine.arguments().at(1).toLatin1();
    // Only an exact byte match with the reset command counts as a restart, so the same text with
    // extra spaces or other letter case is treated as an ordinary command.
    const bool restart = text == QByteArray(protocol::kResetCommand.data(),
                                            qsizetype(protocol::kResetCommand.size()));
    QString reply;
    bool restarted = false;
    // The callback's empty string marks success: it is passed when the reply was accepted or a
    // restart was detected, and otherwise the outcome's text is passed.
    const int run = runOnOneGateway(
        commandLine, host, QStringLiteral("sending"),
        [&](gateway::Session &session, std::function<void(const QString &)> done) {
            session.operations().sendCommand(text, [&, done](const gateway::Result &r) {
                reply = r.detail;
                // A lost connection counts as success only after the reset command; after any
                // other command it stays a failure.
                restarted = restart && r.outcome == gateway::Outcome::ConnectionLost;
                done(r.accepted() || restarted ? QString() : gateway::outcomeText(r.outcome));
            });
        });
    // On failure nothing is printed on stdout and the status from runOnOneGateway is returned
    // unchanged.
    if (run != kExitOk)
        return run;
    // A restart gets its notice on stderr and no reply line, so stdout stays empty.
    if (restarted) {
        std::fprintf(stderr, "%s: restarting (the gateway closed the connection)\n",
                     qPrintable(host));
        return kExitOk;
    }
    // The reply is the gateway's text: printed as it came, one line feed added, with any control
    // character it holds shown escaped.
    printOut(printable(reply) + u'\n');
    return kExitOk;
}

} // namespace talvex::ctl
