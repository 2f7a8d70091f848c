// SPDX-License-Identifier: MIT
// A plain TCP client for the simulator's tests: connects to a port, writes, gathers what arrives.
#pragma once

#include "sim/gateway_simulator.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace talvex::sim::test {

inline constexpr int kWaitMs = 5000;

// Runs events until pred() holds or timeoutMs has passed; returns pred(). A nested event loop
// that checks every millisecond, so a request and its reply cost no fixed sleep.
template<typename Pred> bool waitUntil(Pred pred, int timeoutMs = kWaitMs)
{
    if (pred())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(1);
    deadline.start(timeoutMs);
    loop.exec();
    return pred();
}

class Peer {
public:
    Peer()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            received += socket.readAll();
            ++arrivals;
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
    }

    bool connectTo(quint16 port) { return connectTo(QHostAddress(QHostAddress::LocalHost), port); }
    bool connectTo(const QHostAddress &address, quint16 port)
    {
        socket.connectToHost(address, port);
        return waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                         kWaitMs);
    }

    void send(const QByteArray &bytes)
    {
        socket.write(bytes);
        socket.flush();
    }

    bool waitForBytes(qsizetype count, int timeoutMs = kWaitMs)
    {
        return waitUntil([&] { return received.size() >= count; }, timeoutMs);
    }

    // One configuration request: the text of the reply, or an empty text when none came.
    QByteArray request(const QByteArray &command)
    {
        received.clear();
        arrivals = 0;
        send(command);
        if (!waitUntil([this] { return !received.isEmpty(); }, kWaitMs))
            return {};
        return std::exchange(received, {});
    }

    bool waitForClose(int timeoutMs = kWaitMs)
    {
        return waitUntil([this] { return closed; }, timeoutMs);
    }

    QTcpSocket socket;
    QByteArray received;
    int arrivals = 0;
    bool closed = false;
};

// Both counts of connected clients as the simulator sees them.
inline bool waitForClients(const GatewaySimulator &sim, int config, int data)
{
    return waitUntil(
        [&] { return sim.configClientCount() == config && sim.dataClientCount() == data; },
        kWaitMs);
}

} // namespace talvex::sim::test
