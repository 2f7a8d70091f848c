// SPDX-License-Identifier: MIT
// talvex-ctl backup: a gateway's settings as a profile file.
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "gateway/profile_file.h"

namespace talvex::ctl {

int runBackup(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Reads the status of the gateway at HOST and writes its settings as a profile (JSON), the "
        "file that apply and diff read. The file is created with mode 0600, since it holds the "
        "web password; --no-secrets leaves the password out. Without -o the profile goes to "
        "standard output."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Write the profile to FILE."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption noSecrets(QStringLiteral("no-secrets"),
                                       QStringLiteral("Leave the web password out."));
    commandLine.addOption(output);
    commandLine.addOption(noSecrets);
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;

    const QString host = commandLine.arguments().constFirst();
    gateway::Profile profile;
    const int run = runOnOneGateway(
        commandLine, host, QStringLiteral("reading"),
        [&](gateway::Session &session, std::function<void(const QString &)> done) {
            session.operations().readStatus([&, done](const gateway::Result &result) {
                if (!result.accepted()) {
                    done(QStringLiteral("status read: ") + gateway::outcomeText(result.outcome));
                    return;
                }
                profile = gateway::profileOfStatus(session.operations().status(),
                                                   !commandLine.isSet(noSecrets));
                done({});
            });
        });
    if (run != kExitOk)
        return run;
    if (!commandLine.isSet(output)) {
        printOut(QString::fromUtf8(gateway::profileJson(profile)));
        return kExitOk;
    }
    const QString path = commandLine.value(output);
    if (const QString error = gateway::writeProfileFile(path, profile); !error.isEmpty())
        return commandLine.failure(QStringLiteral("cannot write %1: %2").arg(path, error));
    return kExitOk;
}

} // namespace talvex::ctl
