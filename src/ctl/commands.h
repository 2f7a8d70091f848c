// SPDX-License-Identifier: MIT
// The table of talvex-ctl's subcommands. A new subcommand is one row in commands.cpp and one file
// that defines its run function, declared here.
#pragma once

#include <functional>
#include <span>

namespace talvex::ctl {

class CommandLine;

// What SIGINT and SIGTERM do to a running subcommand. Without a handler they end the event loop
// with kExitFailure (an interrupted run); a subcommand for which they are the normal end (a
// capture, a server) sets its own, which ends its work cleanly.
struct Termination {
    std::function<void()> handler;
    bool received = false; // a signal has come
};

// Runs one subcommand: declares its options on commandLine, calls commandLine.parse(), does the
// work and returns the exit code.
using RunCommand = int (*)(CommandLine &commandLine, Termination &termination);

struct Command {
    const char *name;
    const char *synopsis; // the arguments in the usage line, e.g. "HOST [-o FILE]"
    const char *summary;  // one line in talvex-ctl --help
    RunCommand run;
};

std::span<const Command> commands();

int runStatus(CommandLine &commandLine, Termination &termination);    // status_command.cpp
int runBackup(CommandLine &commandLine, Termination &termination);    // backup_command.cpp
int runApply(CommandLine &commandLine, Termination &termination);     // apply_command.cpp
int runDiff(CommandLine &commandLine, Termination &termination);      // apply_command.cpp
int runCommand(CommandLine &commandLine, Termination &termination);   // raw_command.cpp
int runBridge(CommandLine &commandLine, Termination &termination);    // bridge_command.cpp
int runDump(CommandLine &commandLine, Termination &termination);      // dump_command.cpp
int runPlay(CommandLine &commandLine, Termination &termination);      // play_command.cpp
int runSend(CommandLine &commandLine, Termination &termination);      // send_command.cpp
int runScan(CommandLine &commandLine, Termination &termination);      // scan_command.cpp
int runProvision(CommandLine &commandLine, Termination &termination); // provision_command.cpp
int runLinkTest(CommandLine &commandLine, Termination &termination);  // linktest_command.cpp
int runBusLoad(CommandLine &commandLine, Termination &termination);   // busload_command.cpp
int runExporter(CommandLine &commandLine, Termination &termination);  // exporter_command.cpp
int runDecode(CommandLine &commandLine, Termination &termination);    // decode_command.cpp

} // namespace talvex::ctl
