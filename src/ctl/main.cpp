// SPDX-License-Identifier: MIT
// talvex-ctl: Talvex gateways from the command line and from scripts; one subcommand per task.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "process/termination_signals.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

namespace {

using namespace talvex::ctl;

// Command names are left-aligned to the longest one by the negative field width. For example, with
// "play" and "provision" the width is 9, and "play" is followed by five spaces before its summary.
QString programHelp()
{
    QString text =
        QStringLiteral("Usage: talvex-ctl COMMAND [options] [arguments]\n"
                       "       talvex-ctl --help | --version\n"
                       "\n"
                       "Talvex CAN to Ethernet gateways from the command line and from scripts.\n"
                       "\n"
                       "Commands:\n");
    int width = 0;
    for (const Command &command : commands())
        width = std::max(width, int(qstrlen(command.name)));
    for (const Command &command : commands())
        text += QStringLiteral("  %1  %2\n")
                    .arg(QLatin1String(command.name), -width)
                    .arg(QLatin1String(command.summary));
    text += QStringLiteral(
        "\n"
        "Options of every command:\n"
        "  --timeout <MS>        Connection and reply wait in milliseconds (default 5000).\n"
        "  --config-port <PORT>  The gateway's configuration port (default 10000).\n"
        "  --data-port <PORT>    The gateway's CAN data port (default 10003).\n"
        "  -h, --help            Show the command's help and exit.\n"
        "\n"
        "Options of the program:\n"
        "  -h, --help            Show this help and exit.\n"
        "  -v, --version         Show the version and exit.\n"
        "\n"
        "Exit status: 0 done, 1 failure (a gateway unreachable or refusing, an interrupted run),\n"
        "2 usage error (nothing sent). 'talvex-ctl COMMAND --help' tells a command's options.\n");
    return text;
}

// Used only for errors in the program's own arguments, before any command has parsed its options.
int programUsageError(const QString &message)
{
    std::fprintf(stderr, "talvex-ctl: %s\nTry 'talvex-ctl --help'.\n", qPrintable(message));
    return kExitUsage;
}

} // namespace

// Blocks the termination signals, makes the application on Qt's loop, and answers --help and
// --version. It then finds the command named by the first argument and sets up signal delivery.
// Finally it runs the command with the remaining arguments and returns its exit status.
int main(int argc, char *argv[])
{
    // Done before the QCoreApplication and the TerminationSignals object below are made.
    talvex::process::blockTerminationSignals();
    // Qt's own event loop, not GLib's: a program with no window has nothing to share with GLib,
    // and GLib wakes its loop with a write for every socket notifier switched on or off, several
    // per request, which a fleet of gateways turns into most of the exporter's CPU time.
    const bool glibChosen = qEnvironmentVariableIsSet("QT_NO_GLIB");
    // A QT_NO_GLIB that the user has set is left as it is, and it is unset after the application
    // is made only when it was set here.
    if (!glibChosen)
        qputenv("QT_NO_GLIB", "1");
    const QCoreApplication app(argc, argv);
    // The loop is made: the programs talvex-ctl starts choose their own.
    if (!glibChosen)
        qunsetenv("QT_NO_GLIB");
    QCoreApplication::setApplicationName(QStringLiteral("talvex-ctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TALVEX_VERSION));

    const QStringList arguments = QCoreApplication::arguments();
    // arguments[0] is the program itself, so fewer than two means no command was given.
    if (arguments.size() < 2)
        return programUsageError(QStringLiteral("no command given"));
    const QString &first = arguments.at(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        std::fputs(qPrintable(programHelp()), stdout);
        return kExitOk;
    }
    if (first == QLatin1String("--version") || first == QLatin1String("-v")) {
        std::printf("talvex-ctl %s\n", TALVEX_VERSION);
        return kExitOk;
    }
    // The match is exact and case-sensitive; an unmatched name is a usage error and exits with 2.
    const auto all = commands();
    const auto command = std::find_if(all.begin(), all.end(), [&first](const Command &c) {
        return first == QLatin1String(c.name);
    });
    if (command == all.end())
        return programUsageError(QStringLiteral("unknown command \"%1\"").arg(first));

    // Made only once a command is known. A failure to set up signal delivery is exit status 1, not
    // a usage error.
    talvex::process::TerminationSignals terminationSignals;
    if (!terminationSignals.isValid()) {
        std::fprintf(stderr, "talvex-ctl: %s\n", qPrintable(terminationSignals.errorString()));
        return kExitFailure;
    }
    Termination termination;
    // received is set before the handler runs, so a command can still tell afterwards that it was
    // interrupted. A command that set no handler is ended with status 1.
    QObject::connect(&terminationSignals, &talvex::process::TerminationSignals::arrived, &app,
                     [&termination] {
                         termination.received = true;
                         if (termination.handler)
                             termination.handler();
                         else
                             QCoreApplication::exit(kExitFailure);
                     });

    // mid(2) drops the program and the command name, leaving the command's own options and
    // arguments.
    CommandLine commandLine(QLatin1String(command->name), QLatin1String(command->synopsis),
                            arguments.mid(2));
    return command->run(commandLine, termination);
}
