// SPDX-License-Identifier: MIT
// The slcan port: clients of the standard slcan (Lawicel) dialect as nodes on the same bus.
#pragma once

#include "protocol/slcan_adapter.h"
#include "sim/client_port.h"
#include "sim/virtual_bus.h"

namespace talvex::sim {

class SlcanNode : public BusNode {
public:
    SlcanNode(QTcpSocket *socket, QObject *context, QString name, GatewayObserver &observer)
        : BusNode(socket, context, std::move(name), observer, protocol::FrameDialect::Slcan)
    {
        receiving = false; // until the channel is opened ("O" or "L")
    }

    protocol::SlcanAdapter adapter{"1010", "SIM1"};
};

class SlcanPort {
public:
    SlcanPort(VirtualBus &bus, ClientNumbers &numbers, GatewayObserver &observer);

    bool start(const QHostAddress &address, quint16 port) { return port_.listen(address, port); }
    void stop() { port_.close(); }
    QString errorString() const { return port_.errorString(); }
    quint16 port() const { return port_.port(); }
    int clientCount() const { return port_.count(); }

private:
    void handleLine(SlcanNode &node, const char *line, qsizetype length);

    VirtualBus &bus_;
    GatewayObserver &observer_;
    ClientPort<SlcanNode> port_;
};

} // namespace talvex::sim
