// The table of talvex-ctl's subcommands. A new subcommand is one row in commands.cpp and one file
// that defines its run function, declared here.
#pragma once

#include <span>

namespace talvex::process {
class TerminationSignals;
}

namespace talvex::ctl {

class CommandLine;

// Runs one subcommand: declares its options on commandLine, calls commandLine.parse(), does the
// work and returns the exit code. A SIGINT or SIGTERM ends the event loop with kExitFailure
// unless the subcommand connects its own handler to termination.arrived() (say, to end a capture
// cleanly with kExitOk); termination.received() tells afterwards that one came.
using RunCommand = int (*)(CommandLine &commandLine,
                           const process::TerminationSignals &termination);

struct Command {
    const char *name;
    const char *synopsis; // the arguments in the usage line, e.g. "HOST [-o FILE]"
    const char *summary;  // one line in talvex-ctl --help
    RunCommand run;
};

std::span<const Command> commands();

} // namespace talvex::ctl
