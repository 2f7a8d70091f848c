// Turning the CAN data channel's bytes into timed frame records.
#include "gateway/can_traffic.h"

#include "link/gateway_link.h"

#include <QMetaMethod>
#include <chrono>

namespace talvex::gateway {

CanTraffic::CanTraffic(link::GatewayLink &link, QObject *parent) : QObject(parent)
{
    connect(&link, &link::GatewayLink::canDataArrived, this, &CanTraffic::received);
    connect(&link, &link::GatewayLink::canDataSent, this, &CanTraffic::sent);
    // A line cut off by the end of one connection must not join the next one's first line.
    connect(&link.CanDataChannel(), &QTcpSocket::connected, this, [this] {
        received_.reset();
        sent_.reset();
    });
}

std::int64_t CanTraffic::nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

bool CanTraffic::listened() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&CanTraffic::frames));
}

void CanTraffic::received(const QByteArray &bytes)
{
    take(received_, bytes, protocol::Direction::Rx);
}

void CanTraffic::sent(const QByteArray &bytes)
{
    take(sent_, bytes, protocol::Direction::Tx);
}

void CanTraffic::take(protocol::FrameStreamReader &reader, const QByteArray &bytes,
                      protocol::Direction direction)
{
    // Nobody logs or traces: the work is saved, and the next listener starts at a line start.
    if (!listened()) {
        reader.reset();
        return;
    }
    items_.clear();
    reader.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())), items_);
    const std::int64_t now = nowUs();
    records_.clear();
    for (const protocol::StreamItem &item : items_) {
        if (item.kind != protocol::StreamItemKind::Frame)
            continue;
        protocol::LogRecord &record = records_.emplace_back();
        record.frame = item.frame;
        record.direction = direction;
        record.timeUs =
            direction == protocol::Direction::Rx ? timeline_.frameTime(now, item.timestampMs) : now;
    }
    if (!records_.empty())
        Q_EMIT frames(records_);
}

} // namespace talvex::gateway
