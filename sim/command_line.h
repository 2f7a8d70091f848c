// talvex-gateway-sim's command line: its options, their help texts and their checks.
#pragma once

#include "sim/options.h"

#include <QString>
#include <QStringList>

namespace talvex::sim {

struct ProgramOptions {
    Options options;
    int fleet = 0; // gateways on consecutive addresses from options.listen; 0: one, no fleet
    bool quiet = false;
};

// Parses the arguments (program name first). Prints the help or the version and exits with 0 on
// --help or --version; prints what is wrong and exits with 2 on a usage error.
ProgramOptions parseCommandLine(const QStringList &arguments);

} // namespace talvex::sim
