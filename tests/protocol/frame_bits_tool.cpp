// SPDX-License-Identifier: MIT
// Prints the bit length of each frame given in cansend syntax ("123#1122", "12345678#11",
// "123#R"), one line each, for the canbusload interop script; not installed.
#include "protocol/can_bits.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Parses each command-line argument in cansend syntax into a frame and prints its bit length from
// the protocol library, one number per line. Eight id digits mark an extended frame, and "R" with
// an optional length marks a remote one. An argument without '#', or a frame that isValidFrame
// rejects, ends the run at once with status 2, after the lines already printed.
int main(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string text = argv[i];
        const auto hash = text.find('#');
        if (hash == std::string::npos)
            return 2;
        talvex::protocol::CanFrame frame;
        const std::string id = text.substr(0, hash);
        frame.id = std::uint32_t(std::strtoul(id.c_str(), nullptr, 16));
        frame.extended = id.size() == 8;
        const std::string rest = text.substr(hash + 1);
        if (!rest.empty() && rest[0] == 'R') {
            frame.remote = true;
            frame.dlc = std::uint8_t(rest.size() > 1 ? std::atoi(rest.c_str() + 1) : 0);
        } else {
            frame.dlc = std::uint8_t(rest.size() / 2);
            for (std::size_t b = 0; b < frame.dlc && b < 8; ++b)
                frame.data[b] =
                    std::uint8_t(std::strtoul(rest.substr(2 * b, 2).c_str(), nullptr, 16));
        }
        if (!talvex::protocol::isValidFrame(frame))
            return 2;
        std::printf("%u\n", talvex::protocol::frameBitLength(frame));
    }
    return 0;
}
