// SPDX-License-Identifier: MIT
// The subcommands of talvex-ctl, in the order --help lists them.
#include "ctl/commands.h"

#include <array>

namespace talvex::ctl {

namespace {

// Each row ties a subcommand's name to its usage synopsis, its one-line --help summary and the run
// function declared in commands.h, and the rows' order is the order --help lists them in.
// std::array deduces both the element type and the count (fifteen rows here) from the
// initializers, so a new subcommand is one more row with no size to change. Being constexpr, the
// table can hold only literals and function pointers, which is why Command's fields are const char
// * and a plain function pointer.
constexpr std::array kCommands{
    Command{"status", "HOST... [--json]", "Read the status of gateways", runStatus},
    Command{"backup", "HOST [-o FILE] [--no-secrets]",
            "Write a gateway's settings as a profile (JSON)", runBackup},
    Command{"apply", "FILE HOST... [--check] [--json] [--allow-address]",
            "Apply a profile to gateways: change what differs, verify it", runApply},
    Command{"diff", "FILE HOST", "Show how a gateway differs from a profile", runDiff},
    Command{"command", "HOST TEXT", "Send one raw configuration command; print the reply",
            runCommand},
    Command{"bridge",
            "HOST [--socketcand [ADDR:]PORT] [--slcan [ADDR:]PORT] [--channel NAME] "
            "[--client-buffer KIB]",
            "Serve the gateway's CAN bus to socketcand and slcan clients (python-can)", runBridge},
    Command{"dump", "HOST [-o FILE] [--format candump|asc] [--count N] [--duration S] [--dbc FILE]",
            "Write the frames from the gateway's CAN bus as a candump or ASC log", runDump},
    Command{"play", "HOST FILE [--rate X]",
            "Replay a candump or ASC log onto the gateway's CAN bus with its timing", runPlay},
    Command{"send", "HOST FRAME... | HOST --dbc FILE MESSAGE [SIGNAL=VALUE...]",
            "Send frames (123#1122, 1ABCDEF0#R, t12321122) to the gateway's CAN bus", runSend},
    Command{"scan", "TARGET... [--jobs N] [--timeout MS] [--json] [--all] [--prometheus-sd FILE]",
            "Find gateways among addresses, ranges and CIDR blocks (queries only)", runScan},
    Command{"provision",
            "PROFILE --factory ADDR --addresses RANGE --inventory FILE.csv [--count N] "
            "[--restart-timeout MS] [--wait MS] [--json]",
            "Give a line of new units a profile and their addresses; keep an inventory",
            runProvision},
    Command{"linktest",
            "SOURCE [--to DEST] [--rate FPS] [--count N | --duration S] [--id HEX] [--extended] "
            "[--dlc N] [--max-loss PERCENT] [--max-latency MS] [--bitrate BPS] [--can-clock HZ] "
            "[--json]",
            "Test that frames cross from one gateway's bus to another's: loss, latency, rates",
            runLinkTest},
    Command{"busload", "HOST [--interval S] [--bitrate BPS] [--can-clock HZ] [--count N] [--json]",
            "Print the frames/s, bits/s and load of the gateway's CAN bus, once per interval",
            runBusLoad},
    Command{"exporter",
            "[HOST...] [--hosts FILE] [--listen ADDR:PORT] [--profile FILE] [--traffic] "
            "[--interval S] [--timeout MS] [--allow CIDR...]",
            "Serve the gateways' status to Prometheus (/metrics, /probe?target=HOST)", runExporter},
    Command{"decode", "--dbc FILE [LOG... | -] [--json]",
            "Decode candump or ASC logs into messages and signal values with a DBC file",
            runDecode},
};

} // namespace

// Returns a view over every row of the table. The span points into the namespace-scope array, so
// it stays valid for the whole run and a caller may keep it.
std::span<const Command> commands()
{
    // The array converts implicitly to a span of const Command covering its full length.
    return kCommands;
}

} // namespace talvex::ctl
