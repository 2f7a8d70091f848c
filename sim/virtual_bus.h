// The simulated gateway's CAN bus: every frame a node puts on it reaches every other node, in the
// text dialect of each node's port, with a timestamp where that node asked for one.
#pragma once

#include "protocol/can_frame.h"
#include "protocol/can_frame_dialects.h"
#include "sim/connection.h"
#include "sim/options.h"

#include <QElapsedTimer>
#include <vector>

namespace talvex::sim {

// A client connection that is a node on the bus.
class BusNode : public Connection {
public:
    BusNode(QTcpSocket *socket, QObject *context, QString name, GatewayObserver &observer,
            protocol::FrameDialect dialect)
        : Connection(socket, context, std::move(name), observer), dialect(dialect)
    {
    }

    const protocol::FrameDialect dialect;
    bool receiving = true; // an slcan node receives only while its channel is open
    // An slcan node's own choice; a node of the gateway's dialect follows the gateway's
    // timestamp response setting instead.
    bool timestamps = false;
};

class VirtualBus {
public:
    VirtualBus(const GatewayState &state, bool echo);

    void join(BusNode &node);
    void leave(BusNode &node);

    // Queues the frame for every receiving node but its sender (all of them with echo); sender
    // null: the gateway itself (the traffic generator). flush() writes what was queued.
    void forward(const protocol::CanFrame &frame, const BusNode *sender);
    void flush();
    // Frames not queued for a node because it had stopped reading (its output was full).
    qint64 framesDropped() const { return dropped_; }

private:
    bool gatewayTimestamps() const;

    const GatewayState &state_;
    const bool echo_;
    std::vector<BusNode *> nodes_;
    QElapsedTimer clock_;
    qint64 dropped_ = 0;
};

} // namespace talvex::sim
