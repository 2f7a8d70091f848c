// SPDX-License-Identifier: MIT
// The adapter's side of slcan (the Lawicel serial protocol): the answers to its commands and the
// frames its client sends, as the simulator's slcan port and talvex-ctl's slcan bridge serve it.
//
// Lines end with a carriage return. "O" opens the channel, "L" opens it listening only, "C"
// closes it; "S0"-"S8", "sXXXX", "M"/"m" + 8 hex digits, "U0"-"U6" and "X0"/"X1" are taken and
// have no effect here; "Z0"/"Z1" switch the 4-digit millisecond timestamps off and on; "V", "N"
// and "F" ask for the version, the serial number and the status flags. Every accepted command is
// answered with CR, a refused one with BEL. Frames (slcan letters t, T, r, R) are taken only
// while the channel is open and not listening only, and are not answered.
#pragma once

#include "protocol/can_frame.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::protocol {

class SlcanAdapter {
public:
    // A line longer than this is answered with BEL and skipped up to its carriage return.
    static constexpr std::size_t kMaxLineLength = 1024;

    struct Reply {
        std::string answer;            // to write back; empty after a frame that was taken
        std::optional<CanFrame> frame; // a frame the client put on the bus

        friend bool operator==(const Reply &, const Reply &) = default;
    };

    // version and serialNumber: the four characters after "V" and "N" in the answers.
    SlcanAdapter(std::string version, std::string serialNumber);

    // One line without its carriage return.
    Reply handleLine(std::string_view line);
    // Bytes as they arrive: a reply per line completed (out is not cleared).
    void feed(std::string_view bytes, std::vector<Reply> &out);

    // The channel is open: the client is sent the frames of the bus.
    bool isOpen() const { return open_; }
    bool listenOnly() const { return listenOnly_; }
    bool timestamps() const { return timestamps_; }

private:
    std::string answerCommand(std::string_view line);

    std::string version_;
    std::string serialNumber_;
    bool open_ = false;
    bool listenOnly_ = false;
    bool timestamps_ = false;
    std::string line_;
    bool discarding_ = false;
};

} // namespace talvex::protocol
