// SPDX-License-Identifier: MIT
// The gateway's configuration port: each arrival is one command, answered from the gateway's
// settings, with the faults the fault injector adds.
#pragma once

#include "sim/client_port.h"
#include "sim/fault_injector.h"
#include "sim/options.h"

#include <QObject>
#include <functional>

namespace talvex::sim {

class ConfigService {
public:
    ConfigService(GatewayState &state, FaultInjector &faults, ClientNumbers &numbers,
                  GatewayObserver &observer);

    // Closes every configuration and data connection, as a restart or the drop-after fault does.
    std::function<void()> dropEveryConnection;
    // After "33reset" has applied the restart and closed every connection; the IP address that
    // "08" gave since the last restart, or an empty text.
    std::function<void(const QByteArray &newAddress)> restarted;

    bool start(const QHostAddress &address, quint16 port) { return port_.listen(address, port); }
    void stop() { port_.close(); }
    QString errorString() const { return port_.errorString(); }
    quint16 port() const { return port_.port(); }
    int clientCount() const { return port_.count(); }

    // Sends bytes on every configuration connection, unasked.
    void sendToClients(const QByteArray &bytes);
    void dropAll() { port_.dropAll(); }
    // Replies written later (delay, split) and not yet whole.
    bool replyPending() const { return pendingReplies_ > 0; }

private:
    void request(Connection &client, const QByteArray &command);
    void reply(Connection &client, const QByteArray &command, bool query, const QByteArray &text);
    void afterReply();

    GatewayState &state_;
    FaultInjector &faults_;
    GatewayObserver &observer_;
    ClientPort<Connection> port_;
    // The context of the timers that write delayed and split replies: they end with the service.
    QObject timers_;
    int pendingReplies_ = 0;
};

} // namespace talvex::sim
