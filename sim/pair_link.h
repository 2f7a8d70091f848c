// SPDX-License-Identifier: MIT
// The gateway's CAN bus pair link: every frame of this gateway's bus goes to the partner gateway
// over TCP or UDP, and every frame from the partner goes onto this bus.
//
// Framing, the simulator's own: each frame is its gateway-dialect text (t/T/e/E, as on the data
// port, never with a timestamp) ended by a carriage return. Over TCP the texts follow one another
// on the stream; over UDP a datagram holds one or more whole texts, and an empty datagram is a
// keepalive that tells the partner the link is there.
#pragma once

#include "protocol/can_frame.h"
#include "sim/observer.h"
#include "sim/options.h"
#include "sim/traffic_counts.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <deque>
#include <memory>
#include <random>

namespace talvex::sim {

class VirtualBus;

class PairLink {
public:
    PairLink(VirtualBus &bus, const GatewayState &state, PairOptions options,
             GatewayObserver &observer);
    ~PairLink();
    PairLink(const PairLink &) = delete;
    PairLink &operator=(const PairLink &) = delete;

    // Takes the gateway's pair settings as they are now (on at start and at each restart) and
    // runs the link from address, the gateway's own. False with errorString() when a port cannot
    // be bound.
    bool start(const QHostAddress &address);
    void stop();
    QString errorString() const { return error_; }

    quint16 port() const { return options_.port; }
    // A fleet's gateways share one pair port; before start().
    void usePort(quint16 port) { options_.port = port; }
    const PairStats &stats() const { return stats_; }

private:
    enum class Protocol { Tcp, Udp };
    enum class Role { Server, Client };

    void fromBus(const protocol::CanFrame &frame);
    void sendDue();
    void write(const protocol::CanFrame &frame);
    void received(const QByteArray &bytes);
    void setUp(bool up, const QString &why);
    void logCounts(const QString &prefix);
    void connectClient();
    void adoptSocket(QTcpSocket *socket);
    void closeSocket();
    void bindUdp();
    void udpArrived();
    void udpTick();
    void udpSend();
    void discardUdpOut();
    void dropNow();
    bool mayReach(const QHostAddress &remote) const;

    VirtualBus &bus_;
    const GatewayState &state_;
    PairOptions options_;
    GatewayObserver &observer_;
    QString error_;

    bool running_ = false;
    Protocol protocol_ = Protocol::Tcp;
    Role role_ = Role::Server;
    QHostAddress local_;
    QHostAddress remote_;

    QTcpServer server_;
    QPointer<QTcpSocket> socket_;
    QByteArray line_; // a partial frame text between TCP arrivals
    std::unique_ptr<QUdpSocket> udp_;
    QHostAddress udpPeer_;
    quint16 udpPeerPort_ = 0;
    QElapsedTimer heard_; // since the last datagram from the partner
    QByteArray udpOut_;   // frame texts gathered for one datagram
    QTimer udpFlush_;
    QTimer keepalive_;
    QTimer reconnect_;
    QTimer dropTimer_;

    struct Held {
        qint64 dueNs;
        protocol::CanFrame frame;
    };
    std::deque<Held> held_; // waiting out --pair-delay
    QTimer delayTimer_;
    QElapsedTimer clock_;
    std::mt19937_64 random_;
    std::bernoulli_distribution lose_;

    PairStats stats_;
    QTimer countsTimer_;
    PairStats lastLogged_;
};

} // namespace talvex::sim
