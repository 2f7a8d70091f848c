// SPDX-License-Identifier: MIT
// The program's way to its main window, so that nothing outside this directory needs its class.
#pragma once

#include "link/gateway_link.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace talvex::link {
struct SharedState;
}

namespace talvex::ui {

class Notifier;

// A connection asked for at start: what the Connect dialog's IP and Timeout boxes are to hold.
struct StartConnection {
    QString host;
    QString timeoutText;
};

// Builds the main window over state and notifier, aimed at ports, gives the program its icon and
// shows the window. With a connection, once the window is up the Connect dialog opens (tab
// unchanged, as from the menu), is filled in and its Connect pressed; attempting(true) and
// attempting(false) bracket that attempt.
std::unique_ptr<QWidget> showMainWindow(link::SharedState &state, Notifier &notifier,
                                        link::Ports ports,
                                        const std::optional<StartConnection> &connection,
                                        std::function<void(bool attempting)> attempting = {});

} // namespace talvex::ui
