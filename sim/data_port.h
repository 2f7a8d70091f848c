// SPDX-License-Identifier: MIT
// The gateway's CAN data port: each client is a node on the bus, writing and reading frame texts
// in the gateway's dialect.
#pragma once

#include "sim/client_port.h"
#include "sim/virtual_bus.h"

namespace talvex::sim {

class DataNode : public BusNode {
public:
    DataNode(QTcpSocket *socket, QObject *context, QString name, GatewayObserver &observer)
        : BusNode(socket, context, std::move(name), observer, protocol::FrameDialect::Gateway)
    {
    }
};

class DataPort {
public:
    DataPort(VirtualBus &bus, ClientNumbers &numbers, GatewayObserver &observer);

    // refuse: listen nowhere, and report a port on which nothing listens (connecting is refused).
    bool start(const QHostAddress &address, quint16 port, bool refuse);
    void stop();
    QString errorString() const { return port_.errorString(); }
    quint16 port() const { return port_.isListening() ? port_.port() : refusedPort_; }
    int clientCount() const { return port_.count(); }

    void sendToClients(const QByteArray &bytes);
    void dropAll() { port_.dropAll(); }
    void setReading(bool reading) { port_.setReading(reading); }
    // How many clients it takes at a time; 0: any number.
    void setClientLimit(std::function<int()> limit) { port_.clientLimit = std::move(limit); }

private:
    void handleLine(DataNode &node, const char *line, qsizetype length);

    VirtualBus &bus_;
    GatewayObserver &observer_;
    ClientPort<DataNode> port_;
    quint16 refusedPort_ = 0;
};

} // namespace talvex::sim
