// SPDX-License-Identifier: MIT
// talvex-gateway-sim's command line: its options, their help texts and their checks.
#pragma once

#include "sim/options.h"

#include <QString>
#include <QStringList>

namespace talvex::sim {

struct ProgramOptions {
    Options options;
    int fleet = 0;      // gateways on consecutive addresses from options.listen; 0: one, no fleet
    int line = 0;       // units queued behind the factory address options.listen; 0: no line
    int arriveMs = 500; // the next unit of the line appears this long after one has left
    bool quiet = false;
};

// Parses the arguments (program name first). Prints the help or the version and exits with 0 on
// --help or --version; prints what is wrong and exits with 2 on a usage error.
ProgramOptions parseCommandLine(const QStringList &arguments);

} // namespace talvex::sim
