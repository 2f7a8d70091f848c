// SPDX-License-Identifier: MIT
// The simulated gateway's CAN bus: every frame a node puts on it reaches every other node, in the
// text dialect of each node's port, with a timestamp where that node asked for one. Instant by
// default; with timing, one frame at a time for its exact length on the wire.
#pragma once

#include "protocol/can_frame.h"
#include "protocol/can_frame_dialects.h"
#include "sim/connection.h"
#include "sim/options.h"
#include "sim/precise_wake.h"
#include "sim/traffic_counts.h"

#include <QElapsedTimer>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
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
    VirtualBus(const GatewayState &state, bool echo, BusTiming timing, GatewayObserver &observer);
    ~VirtualBus();

    void join(BusNode &node);
    void leave(BusNode &node);

    // A participant that is no client connection (the pair link): it is given every frame that
    // it did not put on the bus itself, and puts frames on it as sender identity.
    void setTap(const void *identity, std::function<void(const protocol::CanFrame &)> tap);

    // Puts a frame on the bus from sender (a BusNode, the tap's identity, or null: the gateway
    // itself, i.e. the traffic generator). It reaches every receiving node but its sender (all of
    // them with echo) and the tap: at once on an instant bus, queued for flush(); when its
    // transmission ends on a timed bus, which writes it out itself.
    void forward(const protocol::CanFrame &frame, const void *sender);
    void flush();
    // Frames not queued for a node because it had stopped reading (its output was full).
    qint64 framesDropped() const { return dropped_; }

    bool timed() const { return timing_.enabled; }
    // The bit rate frames take now: the gateway's baud rate, or the user-defined one.
    std::uint32_t bitRate() const;
    const BusStats &stats() const { return stats_; }
    // Logs the counts if they changed since last logged (every 10 s on its own, and at the end).
    void logCounts();

private:
    struct SenderQueue {
        const void *sender;
        QString name;
        std::deque<protocol::CanFrame> frames;
        quint64 dropped = 0;
        bool full = false; // dropping now (logged when it starts and ends)
        bool departed = false;
    };

    bool gatewayTimestamps() const;
    void deliver(const protocol::CanFrame &frame, const void *sender);
    QString senderName(const void *sender) const;
    SenderQueue &queueOf(const void *sender);
    // Ends every transmission whose end time has passed, starting the next one back to back.
    void advance(qint64 nowNs);
    void startNext(qint64 startNs);
    void scheduleWake(qint64 nowNs);

    const GatewayState &state_;
    const bool echo_;
    const BusTiming timing_;
    GatewayObserver &observer_;
    std::vector<BusNode *> nodes_;
    const void *tapIdentity_ = nullptr;
    std::function<void(const protocol::CanFrame &)> tap_;
    QElapsedTimer clock_;
    std::vector<std::unique_ptr<SenderQueue>> queues_;
    bool busy_ = false;
    protocol::CanFrame onWire_;
    const void *onWireSender_ = nullptr;
    unsigned onWireBits_ = 0;
    qint64 wireEndNs_ = 0;
    std::unique_ptr<PreciseWake> wake_; // only on a timed bus
    BusStats stats_;
    QTimer countsTimer_;
    BusStats logged_;
    qint64 dropped_ = 0;
};

} // namespace talvex::sim
