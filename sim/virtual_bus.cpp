// Forwarding of frames between the nodes of the simulated bus.
#include "sim/virtual_bus.h"

#include <algorithm>

namespace talvex::sim {

namespace {

// The frame text with its timestamp (when timestampMs >= 0) and a carriage return.
void appendFrame(QByteArray &out, protocol::FrameDialect dialect, const protocol::CanFrame &frame,
                 int timestampMs)
{
    char text[protocol::kMaxFrameTextLength + 1];
    std::size_t length = protocol::writeFrame(
        dialect, frame,
        timestampMs >= 0 ? std::optional<std::uint16_t>(std::uint16_t(timestampMs)) : std::nullopt,
        text);
    text[length++] = '\r';
    out.append(text, qsizetype(length));
}

} // namespace

VirtualBus::VirtualBus(const GatewayState &state, bool echo) : state_(state), echo_(echo)
{
    clock_.start();
}

void VirtualBus::join(BusNode &node)
{
    nodes_.push_back(&node);
}

void VirtualBus::leave(BusNode &node)
{
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), &node), nodes_.end());
}

bool VirtualBus::gatewayTimestamps() const
{
    const QByteArray &p = state_.canParameters;
    return p.size() >= 20 && p[19] == '1';
}

void VirtualBus::forward(const protocol::CanFrame &frame, const BusNode *sender)
{
    int stamp = -1;
    const bool gatewayStamps = gatewayTimestamps();
    for (BusNode *node : nodes_) {
        if ((node == sender && !echo_) || !node->receiving)
            continue;
        if (node->overflowing()) {
            ++dropped_;
            continue;
        }
        const bool stamped =
            node->dialect == protocol::FrameDialect::Gateway ? gatewayStamps : node->timestamps;
        // One frame, one moment: every node sees the same timestamp.
        if (stamped && stamp < 0)
            stamp = int(clock_.elapsed() % protocol::kTimestampWrapMs);
        appendFrame(node->pending(), node->dialect, frame, stamped ? stamp : -1);
    }
}

void VirtualBus::flush()
{
    for (BusNode *node : nodes_)
        node->flush();
}

} // namespace talvex::sim
