// SPDX-License-Identifier: MIT
// A listening TCP port of a simulated gateway and its client connections.
#pragma once

#include "sim/connection.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <memory>
#include <vector>

namespace talvex::sim {

// Client is a Connection (or derives from one) constructed as Connection is.
template<typename Client> class ClientPort {
public:
    ClientPort(const char *kind, ClientNumbers &numbers, GatewayObserver &observer)
        : kind_(kind), numbers_(numbers), observer_(observer)
    {
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    }
    ~ClientPort()
    {
        // Before the server, whose children the sockets are.
        clients_.clear();
    }
    ClientPort(const ClientPort &) = delete;
    ClientPort &operator=(const ClientPort &) = delete;

    std::function<void(Client &)> accepted;
    std::function<void(Client &, const QByteArray &)> arrived;
    std::function<void(Client &)> leaving; // before a client goes, whichever side closes
    // How many clients the port takes at a time (0 or unset: any number); one more is closed as
    // it arrives, as a device with one connection slot closes it.
    std::function<int()> clientLimit;

    bool listen(const QHostAddress &address, quint16 port) { return server_.listen(address, port); }
    void close() { server_.close(); }
    bool isListening() const { return server_.isListening(); }
    quint16 port() const { return server_.serverPort(); }
    QString errorString() const { return server_.errorString(); }

    const std::vector<std::unique_ptr<Client>> &clients() const { return clients_; }
    int count() const { return int(clients_.size()); }

    // Paused, the clients' bytes stay unread, in the kernel once a byte is held here: a peer
    // that stops reading, whose senders the network then holds back. Resumed, what waits is
    // read.
    void setReading(bool reading)
    {
        reading_ = reading;
        for (const auto &client : clients_) {
            client->socket()->setReadBufferSize(reading ? 0 : 1);
            if (reading)
                take(*client);
        }
    }

    // Closes one client from this side.
    void drop(Client &client)
    {
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->get() == &client) {
                std::unique_ptr<Client> gone = std::move(*it);
                clients_.erase(it);
                if (leaving)
                    leaving(*gone);
                gone->close();
                return;
            }
        }
    }
    void dropAll()
    {
        while (!clients_.empty())
            drop(*clients_.back());
    }

private:
    void accept()
    {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            if (const int limit = clientLimit ? clientLimit() : 0; limit > 0 && count() >= limit) {
                if (observer_.logging())
                    observer_.log(numbers_.next(kind_) + QStringLiteral(" from ") +
                                  socket->peerAddress().toString() + QLatin1Char(':') +
                                  QString::number(socket->peerPort()) +
                                  QStringLiteral(" closed: the port takes %1 client(s) at a time")
                                      .arg(limit));
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto client =
                std::make_unique<Client>(socket, &server_, numbers_.next(kind_), observer_);
            Client *c = client.get();
            clients_.push_back(std::move(client));
            if (observer_.logging())
                observer_.log(c->name() + QStringLiteral(" connected from ") +
                              socket->peerAddress().toString() + QLatin1Char(':') +
                              QString::number(socket->peerPort()));
            if (!reading_)
                socket->setReadBufferSize(1);
            QObject::connect(socket, &QTcpSocket::readyRead, &server_, [this, c] {
                if (reading_)
                    take(*c);
            });
            // Queued, so that a connection never vanishes from under a loop over the clients.
            QObject::connect(
                socket, &QTcpSocket::disconnected, &server_,
                [this, guarded = QPointer<QTcpSocket>(socket)] {
                    if (guarded)
                        closedByPeer(guarded);
                },
                Qt::QueuedConnection);
            if (accepted)
                accepted(*c);
        }
    }

    void take(Client &client)
    {
        const QByteArray bytes = client.socket()->readAll();
        if (!bytes.isEmpty() && arrived)
            arrived(client, bytes);
    }

    void closedByPeer(QTcpSocket *socket)
    {
        // A connection that was closed from this side is already gone from the list.
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if ((*it)->socket() == socket) {
                std::unique_ptr<Client> gone = std::move(*it);
                clients_.erase(it);
                if (observer_.logging() && !gone->isCutOff())
                    observer_.log(gone->name() + QStringLiteral(" closed by the peer"));
                if (leaving)
                    leaving(*gone);
                gone->release()->deleteLater();
                return;
            }
        }
    }

    QTcpServer server_;
    const char *kind_;
    ClientNumbers &numbers_;
    GatewayObserver &observer_;
    std::vector<std::unique_ptr<Client>> clients_;
    bool reading_ = true;
};

} // namespace talvex::sim
