// The frames crossing the CAN data channel both ways, as timed records for the log and the trace.
#pragma once

#include "protocol/can_log.h"
#include "protocol/frame_stream.h"
#include "protocol/receive_time.h"

#include <QObject>
#include <cstdint>
#include <vector>

class QByteArray;

namespace talvex::link {
class GatewayLink;
}

namespace talvex::gateway {

class CanTraffic final : public QObject {
    Q_OBJECT
public:
    explicit CanTraffic(link::GatewayLink &link, QObject *parent = nullptr);

    // The clock every record is timed on: microseconds since the Unix epoch, as candump logs
    // count.
    static std::int64_t nowUs();

    // What one arrival or one write holds, in order: received frames (Rx) timed by when they
    // arrived and the gateway's stamps, sent frames (Tx) by when they were written. Anything
    // on the channel that is no frame is left out.
    void received(const QByteArray &bytes);
    void sent(const QByteArray &bytes);

Q_SIGNALS:
    void frames(const std::vector<talvex::protocol::LogRecord> &records);

private:
    bool listened() const;
    void take(protocol::FrameStreamReader &reader, const QByteArray &bytes,
              protocol::Direction direction);

    protocol::FrameStreamReader received_;
    protocol::FrameStreamReader sent_;
    protocol::ReceiveTimeline timeline_;
    std::vector<protocol::StreamItem> items_;
    std::vector<protocol::LogRecord> records_;
};

} // namespace talvex::gateway
