// SPDX-License-Identifier: MIT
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
        Q_EMIT connectionStarted();
    });
}

std::int64_t hostTimeUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void TimedFrameReader::read(std::string_view bytes, std::int64_t nowUs,
                            std::vector<protocol::StreamItem> &items,
                            std::vector<protocol::LogRecord> &records)
{
    const std::size_t first = items.size();
    reader_.feed(bytes, items);
    for (std::size_t i = first; i < items.size(); ++i) {
        const protocol::StreamItem &item = items[i];
        if (item.kind != protocol::StreamItemKind::Frame)
            continue;
        protocol::LogRecord &record = records.emplace_back();
        record.frame = item.frame;
        record.direction = direction_;
        record.timeUs = direction_ == protocol::Direction::Rx
                            ? timeline_.frameTime(nowUs, item.timestampMs)
                            : nowUs;
    }
}

bool CanTraffic::listened() const
{
    return isSignalConnected(QMetaMethod::fromSignal(&CanTraffic::frames));
}

void CanTraffic::received(const QByteArray &bytes)
{
    take(received_, bytes);
}

void CanTraffic::sent(const QByteArray &bytes)
{
    take(sent_, bytes);
}

void CanTraffic::take(TimedFrameReader &reader, const QByteArray &bytes)
{
    // Nobody logs or traces: the work is saved, and the next listener starts at a line start.
    if (!listened()) {
        reader.reset();
        return;
    }
    items_.clear();
    records_.clear();
    reader.read(std::string_view(bytes.constData(), std::size_t(bytes.size())), nowUs(), items_,
                records_);
    if (!records_.empty())
        Q_EMIT frames(records_);
}

} // namespace talvex::gateway
