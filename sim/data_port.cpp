// SPDX-License-Identifier: MIT
// Frame texts arriving on the data port, put on the bus; anything else answered with a BEL.
#include "sim/data_port.h"

#include <cstring>

namespace talvex::sim {

namespace {

const QByteArray kDefaultsLine = "99$P1141800000000FFFFFFFF00";

} // namespace

DataPort::DataPort(VirtualBus &bus, ClientNumbers &numbers, GatewayObserver &observer)
    : bus_(bus), observer_(observer), port_("data#", numbers, observer)
{
    port_.accepted = [this](DataNode &node) {
        bus_.join(node);
    };
    port_.leaving = [this](DataNode &node) {
        bus_.leave(node);
    };
    port_.arrived = [this](DataNode &node, const QByteArray &bytes) {
        observer_.dataBytesReceived(bytes);
        node.splitLines(bytes, [this, &node](const char *line, qsizetype length) {
            handleLine(node, line, length);
        });
        bus_.flush();
    };
}

bool DataPort::start(const QHostAddress &address, quint16 port, bool refuse)
{
    if (!refuse)
        return port_.listen(address, port);
    if (port != 0) {
        refusedPort_ = port;
        return true;
    }
    // A port that was free a moment ago and that nobody listens on: a refusing target.
    QTcpServer probe;
    if (probe.listen(address, 0))
        refusedPort_ = probe.serverPort();
    return true;
}

void DataPort::stop()
{
    port_.close();
}

void DataPort::sendToClients(const QByteArray &bytes)
{
    for (const auto &node : port_.clients())
        node->write(bytes);
}

void DataPort::handleLine(DataNode &node, const char *line, qsizetype length)
{
    if (observer_.logging())
        observer_.logBytes(node.name(), "<-", QByteArray(line, length) + '\r');
    if (const auto frame = protocol::parseGatewayFrame({line, std::size_t(length)})) {
        bus_.forward(*frame, &node);
        return;
    }
    // The utility writes the CAN parameter defaults here as well; it is no frame and no error.
    if (length == kDefaultsLine.size() &&
        std::memcmp(line, kDefaultsLine.constData(), std::size_t(length)) == 0)
        return;
    observer_.logBytes(node.name(), "->", QByteArrayLiteral("\a"));
    node.pending().append('\a');
}

} // namespace talvex::sim
