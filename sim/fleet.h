// SPDX-License-Identifier: MIT
// A fleet of simulated gateways on consecutive loopback addresses: each with its own settings and
// bus, all sharing one set of fault flags, all served by the caller's event loop.
#pragma once

#include "sim/gateway_simulator.h"

#include <QHostAddress>
#include <QObject>
#include <memory>
#include <vector>

namespace talvex::sim {

class FaultFlags;

// "00-0E-C6-12-34-56" plus n, carried across the six bytes; unchanged when not of that form.
QByteArray macPlus(const QByteArray &mac, quint64 n);

class Fleet : public QObject {
    Q_OBJECT
public:
    // options.listen is the first gateway's address; gateway i listens on that address + i. Every
    // gateway starts from options' settings, except that the MAC address of gateway i > 0 is
    // the given one plus i, so that the gateways can be told apart.
    Fleet(int size, Options options = {}, QObject *parent = nullptr);
    ~Fleet() override;

    // Empty when size gateways from first stay within 127.0.0.0/8 (where Linux needs no setup
    // for any address); otherwise what is wrong.
    static QString addressError(const QHostAddress &first, int size);

    // Listens on every address with the same ports (the first gateway's, where a port is 0).
    // False with errorString() when the addresses leave 127.0.0.0/8 or a port cannot be bound;
    // nothing listens then.
    bool start();
    QString errorString() const;

    int size() const { return int(gateways_.size()); }
    GatewaySimulator &gateway(int index) { return *gateways_.at(std::size_t(index)); }
    QHostAddress address(int index) const;
    quint16 configPort() const;
    quint16 dataPort() const;
    quint16 slcanPort() const;
    quint16 pairPort() const;

    // The flags of every gateway in the fleet; as GatewaySimulator::faults() and setFaults().
    Faults &faults();
    void setFaults(const Faults &faults);

private:
    QHostAddress first_;
    std::shared_ptr<FaultFlags> flags_;
    std::vector<std::unique_ptr<GatewaySimulator>> gateways_;
    QString error_;
};

} // namespace talvex::sim
