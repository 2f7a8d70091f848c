// SPDX-License-Identifier: MIT
// The frames crossing the CAN data channel both ways, as timed records for the log and the trace.
#pragma once

#include "protocol/can_log.h"
#include "protocol/frame_stream.h"
#include "protocol/receive_time.h"

#include <QObject>
#include <cstdint>
#include <string_view>
#include <vector>

class QByteArray;

namespace talvex::link {
class GatewayLink;
}

namespace talvex::gateway {

// Microseconds since the Unix epoch: the clock every record is timed on, as candump logs count.
std::int64_t hostTimeUs();

// One direction of the CAN data channel read into timed frame records: a line cut off by the end
// of an arrival waits for the next one, and received frames are spaced by the gateway's stamps
// when it sends them, anchored to the host clock. The window's log and trace and talvex-ctl's
// dump and bridge all time frames through this.
class TimedFrameReader {
public:
    explicit TimedFrameReader(protocol::Direction direction) : direction_(direction) {}

    // A new connection: no partial line carries over.
    void reset() { reader_.reset(); }
    // One arrival (or write) at nowUs: every item of the stream in order into items, and its
    // frames, timed, into records (both are appended to).
    void read(std::string_view bytes, std::int64_t nowUs, std::vector<protocol::StreamItem> &items,
              std::vector<protocol::LogRecord> &records);

private:
    protocol::Direction direction_;
    protocol::FrameStreamReader reader_;
    protocol::ReceiveTimeline timeline_;
};

class CanTraffic final : public QObject {
    Q_OBJECT
public:
    explicit CanTraffic(link::GatewayLink &link, QObject *parent = nullptr);

    // The clock every record is timed on (hostTimeUs()).
    static std::int64_t nowUs() { return hostTimeUs(); }

    // What one arrival or one write holds, in order: received frames (Rx) timed by when they
    // arrived and the gateway's stamps, sent frames (Tx) by when they were written. Anything
    // on the channel that is no frame is left out.
    void received(const QByteArray &bytes);
    void sent(const QByteArray &bytes);

Q_SIGNALS:
    void frames(const std::vector<talvex::protocol::LogRecord> &records);
    // A new connection of the data channel: what follows owes nothing to the last one.
    void connectionStarted();

private:
    bool listened() const;
    void take(TimedFrameReader &reader, const QByteArray &bytes);

    TimedFrameReader received_{protocol::Direction::Rx};
    TimedFrameReader sent_{protocol::Direction::Tx};
    std::vector<protocol::StreamItem> items_;
    std::vector<protocol::LogRecord> records_;
};

} // namespace talvex::gateway
