// SPDX-License-Identifier: MIT
// What the main window asks of each frame it holds: lock or unlock it, and show a reply's value.
#pragma once

#include "protocol/config_replies.h"

namespace talvex::ui {

class Frame {
public:
    virtual ~Frame() = default;
    // Locked while no gateway is connected: each control takes the state the frame gives it then.
    virtual void setLocked(bool locked) = 0;
    // Shows a reply's value when it belongs to one of the frame's controls; false otherwise.
    virtual bool applyReplyUpdate(const protocol::FieldUpdate &) { return false; }
};

} // namespace talvex::ui
