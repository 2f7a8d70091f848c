// SPDX-License-Identifier: MIT
// The bridge's server side: socketcand and slcan clients on TCP. Every frame from the gateway goes
// to every client, every frame of a client to the gateway and to the other clients.
#pragma once

#include "gateway/frame_channel.h"
#include "protocol/can_frame.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <memory>
#include <string>
#include <vector>

namespace talvex::ctl {

enum class BridgeProtocol { Socketcand, Slcan };

// "127.0.0.1:29536", "[::1]:29536".
QString endpointText(const QHostAddress &address, quint16 port);

class BridgeServer : public QObject {
    Q_OBJECT
public:
    struct Settings {
        // The bus name socketcand clients open.
        QString channel = QStringLiteral("talvex0");
        // Output a client may leave unread before it is cut off; bounds the bridge's memory.
        qint64 clientBuffer = 1024 * 1024;
    };

    BridgeServer(gateway::FrameChannel &gateway, Settings settings, QObject *parent = nullptr);
    ~BridgeServer() override;

    // False when the address cannot be listened on; errorString() says why.
    bool listen(BridgeProtocol protocol, const QHostAddress &address, quint16 port);
    QString errorString() const { return error_; }
    quint16 port(BridgeProtocol protocol) const;
    int clientCount() const { return int(clients_.size()); }

    // Stops listening and closes every client, telling socketcand clients the reason first;
    // closed() follows once every connection is gone (or after a short grace).
    void closeAll(const QString &reason);

Q_SIGNALS:
    // One line for the log: a client came, went or was cut off.
    void message(const QString &text);
    void closed();

private:
    class Client;
    class SocketcandClient;
    class SlcanClient;
    friend class Client;
    friend class SocketcandClient;
    friend class SlcanClient;

    void accept(BridgeProtocol protocol);
    void fromGateway(const std::vector<gateway::ReceivedFrame> &frames);
    // A frame a client sent: to the gateway and every other client.
    void fromClient(const Client &sender, const protocol::CanFrame &frame);
    // The prepared texts to every client that takes frames, but except.
    void deliverToAll(const Client *except);
    // Drops the clients that asked to be dropped or were cut off meanwhile.
    void sweep();
    // Takes the client out of the fan-out and closes its connection (told first when
    // goodbye is not empty).
    void drop(Client *client, const QString &why, const std::string &goodbye = {});
    // A connection that is closing: kept until it is gone, then maybe closed().
    void closing(QTcpSocket *socket);

    gateway::FrameChannel &gateway_;
    Settings settings_;
    QTcpServer socketcand_;
    QTcpServer slcan_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<QPointer<QTcpSocket>> closing_; // connections closing, until they are gone
    bool closingAll_ = false;
    QString error_;
    // The text of one gateway arrival, made once for all clients of a kind.
    std::string socketcandText_;
    std::string slcanText_;
    std::string slcanStampedText_;
};

} // namespace talvex::ctl
