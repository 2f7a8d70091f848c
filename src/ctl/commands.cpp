// The subcommands of talvex-ctl, in the order --help lists them.
#include "ctl/commands.h"

#include <array>

namespace talvex::ctl {

namespace {

constexpr std::array<Command, 0> kCommands{};

} // namespace

std::span<const Command> commands()
{
    return kCommands;
}

} // namespace talvex::ctl
