// SPDX-License-Identifier: MIT
// slcan clients on the bus: their commands answered by the shared slcan adapter, their frames put
// on the bus, everything logged.
#include "sim/slcan_port.h"

namespace talvex::sim {

SlcanPort::SlcanPort(VirtualBus &bus, ClientNumbers &numbers, GatewayObserver &observer)
    : bus_(bus), observer_(observer), port_("slcan#", numbers, observer)
{
    port_.accepted = [this](SlcanNode &node) {
        bus_.join(node);
    };
    port_.leaving = [this](SlcanNode &node) {
        bus_.leave(node);
    };
    port_.arrived = [this](SlcanNode &node, const QByteArray &bytes) {
        node.splitLines(bytes, [this, &node](const char *line, qsizetype length) {
            handleLine(node, line, length);
        });
        bus_.flush();
    };
}

void SlcanPort::handleLine(SlcanNode &node, const char *line, qsizetype length)
{
    if (observer_.logging())
        observer_.logBytes(node.name(), "<-", QByteArray(line, length) + '\r');
    const auto reply = node.adapter.handleLine({line, std::size_t(length)});
    node.receiving = node.adapter.isOpen();
    node.timestamps = node.adapter.timestamps();
    if (reply.frame) {
        bus_.forward(*reply.frame, &node);
        return;
    }
    const QByteArray answer = QByteArray::fromStdString(reply.answer);
    observer_.logBytes(node.name(), "->", answer);
    node.pending().append(answer);
}

} // namespace talvex::sim
