// SPDX-License-Identifier: MIT
// socketcand and slcan clients of the bridge: their sessions, the fan-out of frames and the
// bounded output of each.
#include "ctl/bridge_server.h"

#include "protocol/can_frame_dialects.h"
#include "protocol/slcan_adapter.h"
#include "protocol/socketcand.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <optional>

namespace talvex::ctl {

namespace {

// A socketcand client reads "< ok >" for its rawmode alone and takes the next bytes for frames;
// frames written straight after it could reach the client in the same read. They wait this long.
constexpr int kRawModeSettleMs = 100;
// How long a closing client has to take what was written to it.
constexpr int kCloseGraceMs = 1000;
// The slcan adapter's answers to "V" and "N".
constexpr const char *kSlcanVersion = "1010";
constexpr const char *kSlcanSerial = "TLVX";

enum class FrameText { None, Socketcand, Slcan, SlcanStamped };

std::uint16_t hostStampMs(std::int64_t timeUs)
{
    return std::uint16_t((timeUs / 1000) % protocol::kTimestampWrapMs);
}

void appendSlcanFrame(std::string &out, const protocol::CanFrame &frame,
                      std::optional<std::uint16_t> stampMs)
{
    char text[protocol::kMaxFrameTextLength + 1];
    std::size_t length = protocol::writeFrame(protocol::FrameDialect::Slcan, frame, stampMs, text);
    text[length++] = '\r';
    out.append(text, length);
}

} // namespace

QString endpointText(const QHostAddress &address, quint16 port)
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + address.toString() + u']'
                             : address.toString();
    return host + u':' + QString::number(port);
}

class BridgeServer::Client {
public:
    Client(BridgeServer &server, QTcpSocket *socket, const char *kind)
        : server_(server), socket_(socket),
          name_(QLatin1String(kind) + QStringLiteral(" client ") +
                endpointText(socket->peerAddress(), socket->peerPort()))
    {
        socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The kernel's buffer for the client is bounded as well, to the same size, so that a
        // client that stops reading is found out after a known amount of output.
        socket_->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                 int(std::min<qint64>(server.settings_.clientBuffer, 1 << 30)));
    }
    virtual ~Client()
    {
        if (socket_) {
            QObject::disconnect(socket_, nullptr, &server_, nullptr);
            delete socket_;
        }
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    QTcpSocket *socket() const { return socket_; }
    const QString &name() const { return name_; }
    QTcpSocket *release() { return std::exchange(socket_, nullptr); }

    virtual void start() {}
    virtual void arrived(const QByteArray &bytes) = 0;
    // Which text of the bus's frames the client takes now.
    virtual FrameText frameText() const = 0;
    virtual void deliver(std::string_view text) { write(text); }
    // What the client is told before the bridge closes its connection, where its protocol
    // has a way to say it.
    virtual std::string notice(const std::string &) const { return {}; }

    // A reason set here makes the server drop the client once the current event is handled.
    const QString &dropReason() const { return dropReason_; }
    const std::string &goodbye() const { return goodbye_; }

protected:
    void write(std::string_view text)
    {
        if (!dropReason_.isEmpty() || text.empty())
            return;
        // What is left of the output before this one is what the client has not taken: one
        // large arrival on its way to a client that reads does not count against the bound.
        checkBacklog(socket_->bytesToWrite());
        if (!dropReason_.isEmpty())
            return;
        socket_->write(text.data(), qint64(text.size()));
        socket_->flush();
    }
    void checkBacklog(qint64 unread)
    {
        const qint64 bound = server_.settings_.clientBuffer;
        if (unread > bound && dropReason_.isEmpty())
            dropLater(
                QStringLiteral("cut off: it left more than %1 bytes unread").arg(bound),
                notice("too slow: more than " + std::to_string(bound) + " bytes unread, cut off"));
    }
    void dropLater(const QString &reason, std::string goodbye = {})
    {
        dropReason_ = reason;
        goodbye_ = std::move(goodbye);
    }

    BridgeServer &server_;

private:
    QTcpSocket *socket_;
    QString name_;
    QString dropReason_;
    std::string goodbye_;
};

class BridgeServer::SocketcandClient final : public Client {
public:
    SocketcandClient(BridgeServer &server, QTcpSocket *socket)
        : Client(server, socket, "socketcand")
    {
        settle_.setSingleShot(true);
        QObject::connect(&settle_, &QTimer::timeout, &server_, [this] {
            state_ = State::Raw;
            write(pending_);
            pending_.clear();
        });
    }

    void start() override { write(protocol::kSocketcandHi); }

    void arrived(const QByteArray &bytes) override
    {
        elements_.clear();
        reader_.feed({bytes.constData(), std::size_t(bytes.size())}, elements_);
        for (const auto &element : elements_) {
            if (!dropReason().isEmpty())
                return;
            handle(protocol::parseSocketcandCommand(element));
        }
    }

    FrameText frameText() const override
    {
        return state_ == State::Raw || state_ == State::Settling ? FrameText::Socketcand
                                                                 : FrameText::None;
    }

    void deliver(std::string_view text) override
    {
        if (state_ != State::Settling) {
            write(text);
            return;
        }
        pending_.append(text);
        checkBacklog(qint64(pending_.size()));
    }

    std::string notice(const std::string &text) const override
    {
        return protocol::socketcandError(text);
    }

private:
    enum class State { NoBus, Bcm, Settling, Raw };

    void handle(const protocol::SocketcandCommand &command)
    {
        using Kind = protocol::SocketcandCommandKind;
        const std::string channel = server_.settings_.channel.toStdString();
        if (state_ == State::NoBus && command.kind != Kind::Open && command.kind != Kind::Echo &&
            command.kind != Kind::Malformed) {
            write(protocol::socketcandError("open a bus first: < open " + channel + " >"));
            return;
        }
        switch (command.kind) {
        case Kind::Open:
            if (state_ != State::NoBus) {
                write(protocol::socketcandError("a bus is open already"));
            } else if (command.word != channel) {
                // As socketcand does with a bus it does not serve: say so and end.
                dropLater(QStringLiteral("asked for the bus \"%1\"")
                              .arg(QString::fromStdString(command.word)),
                          protocol::socketcandError("could not open bus " + command.word +
                                                    ": this bridge serves " + channel));
            } else {
                state_ = State::Bcm;
                write(protocol::kSocketcandOk);
            }
            break;
        case Kind::RawMode:
            write(protocol::kSocketcandOk);
            if (state_ == State::Bcm) {
                state_ = State::Settling;
                settle_.start(kRawModeSettleMs);
            }
            break;
        case Kind::BcmMode:
            settle_.stop();
            pending_.clear();
            state_ = State::Bcm;
            write(protocol::kSocketcandOk);
            break;
        case Kind::Echo:
            write("< echo >");
            break;
        case Kind::Send:
            server_.fromClient(*this, command.frame);
            break;
        case Kind::Unknown:
            write(protocol::socketcandError("unknown command " + command.word));
            break;
        case Kind::Malformed:
            write(protocol::socketcandError(command.error));
            break;
        }
    }

    State state_ = State::NoBus;
    protocol::SocketcandReader reader_;
    std::vector<protocol::SocketcandReader::Element> elements_;
    QTimer settle_;
    std::string pending_; // frames held while settling
};

class BridgeServer::SlcanClient final : public Client {
public:
    SlcanClient(BridgeServer &server, QTcpSocket *socket) : Client(server, socket, "slcan") {}

    void arrived(const QByteArray &bytes) override
    {
        replies_.clear();
        adapter_.feed({bytes.constData(), std::size_t(bytes.size())}, replies_);
        for (const auto &reply : replies_) {
            if (reply.frame)
                server_.fromClient(*this, *reply.frame);
            write(reply.answer);
        }
    }

    FrameText frameText() const override
    {
        if (!adapter_.isOpen())
            return FrameText::None;
        return adapter_.timestamps() ? FrameText::SlcanStamped : FrameText::Slcan;
    }

private:
    protocol::SlcanAdapter adapter_{kSlcanVersion, kSlcanSerial};
    std::vector<protocol::SlcanAdapter::Reply> replies_;
};

BridgeServer::BridgeServer(gateway::FrameChannel &gateway, Settings settings, QObject *parent)
    : QObject(parent), gateway_(gateway), settings_(std::move(settings))
{
    connect(&socketcand_, &QTcpServer::newConnection, this,
            [this] { accept(BridgeProtocol::Socketcand); });
    connect(&slcan_, &QTcpServer::newConnection, this, [this] { accept(BridgeProtocol::Slcan); });
    connect(&gateway_, &gateway::FrameChannel::framesArrived, this, &BridgeServer::fromGateway);
}

BridgeServer::~BridgeServer()
{
    // Before the servers, whose children the sockets are; closing ones without a word back.
    clients_.clear();
    for (const QPointer<QTcpSocket> &socket : closing_) {
        if (socket) {
            disconnect(socket, nullptr, this, nullptr);
            delete socket;
        }
    }
}

bool BridgeServer::listen(BridgeProtocol protocol, const QHostAddress &address, quint16 port)
{
    QTcpServer &server = protocol == BridgeProtocol::Socketcand ? socketcand_ : slcan_;
    if (server.listen(address, port))
        return true;
    error_ = server.errorString();
    return false;
}

quint16 BridgeServer::port(BridgeProtocol protocol) const
{
    return (protocol == BridgeProtocol::Socketcand ? socketcand_ : slcan_).serverPort();
}

void BridgeServer::accept(BridgeProtocol protocol)
{
    QTcpServer &server = protocol == BridgeProtocol::Socketcand ? socketcand_ : slcan_;
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        std::unique_ptr<Client> client;
        if (protocol == BridgeProtocol::Socketcand)
            client = std::make_unique<SocketcandClient>(*this, socket);
        else
            client = std::make_unique<SlcanClient>(*this, socket);
        Client *c = client.get();
        clients_.push_back(std::move(client));
        Q_EMIT message(c->name() + QStringLiteral(" connected"));
        connect(socket, &QTcpSocket::readyRead, this, [this, c] {
            c->arrived(c->socket()->readAll());
            sweep();
        });
        // Queued, so that a client never vanishes from under a loop over the clients.
        connect(
            socket, &QTcpSocket::disconnected, this,
            [this, socket = QPointer<QTcpSocket>(socket)] {
                for (const auto &client : clients_) {
                    if (socket && client->socket() == socket) {
                        drop(client.get(), QStringLiteral("left"));
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
        c->start();
    }
    sweep();
}

void BridgeServer::fromGateway(const std::vector<gateway::ReceivedFrame> &frames)
{
    bool socketcand = false, slcan = false, stamped = false;
    for (const auto &client : clients_) {
        const FrameText text = client->frameText();
        socketcand |= text == FrameText::Socketcand;
        slcan |= text == FrameText::Slcan;
        stamped |= text == FrameText::SlcanStamped;
    }
    socketcandText_.clear();
    slcanText_.clear();
    slcanStampedText_.clear();
    for (const gateway::ReceivedFrame &received : frames) {
        if (socketcand)
            protocol::appendSocketcandFrame(socketcandText_, received.frame, received.timeUs);
        if (slcan)
            appendSlcanFrame(slcanText_, received.frame, std::nullopt);
        if (stamped)
            appendSlcanFrame(
                slcanStampedText_, received.frame,
                received.gatewayTimestampMs.value_or(hostStampMs(received.hostTimeUs)));
    }
    deliverToAll(nullptr);
    sweep();
}

void BridgeServer::fromClient(const Client &sender, const protocol::CanFrame &frame)
{
    gateway_.send(frame);
    const std::int64_t now = gateway::hostTimeUs();
    socketcandText_.clear();
    protocol::appendSocketcandFrame(socketcandText_, frame, now);
    slcanText_.clear();
    appendSlcanFrame(slcanText_, frame, std::nullopt);
    slcanStampedText_.clear();
    appendSlcanFrame(slcanStampedText_, frame, hostStampMs(now));
    deliverToAll(&sender);
}

void BridgeServer::deliverToAll(const Client *except)
{
    for (const auto &client : clients_) {
        if (client.get() == except)
            continue;
        switch (client->frameText()) {
        case FrameText::None:
            break;
        case FrameText::Socketcand:
            client->deliver(socketcandText_);
            break;
        case FrameText::Slcan:
            client->deliver(slcanText_);
            break;
        case FrameText::SlcanStamped:
            client->deliver(slcanStampedText_);
            break;
        }
    }
}

void BridgeServer::sweep()
{
    for (std::size_t i = 0; i < clients_.size();) {
        Client *client = clients_[i].get();
        if (client->dropReason().isEmpty()) {
            ++i;
            continue;
        }
        drop(client, client->dropReason(), client->goodbye());
    }
}

void BridgeServer::drop(Client *client, const QString &why, const std::string &goodbye)
{
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [client](const auto &c) { return c.get() == client; });
    if (it == clients_.end())
        return;
    std::unique_ptr<Client> gone = std::move(*it);
    clients_.erase(it);
    Q_EMIT message(gone->name() + u' ' + why);
    QTcpSocket *socket = gone->release();
    disconnect(socket, nullptr, this, nullptr);
    if (!goodbye.empty() && socket->state() == QAbstractSocket::ConnectedState)
        socket->write(goodbye.data(), qint64(goodbye.size()));
    closing(socket);
}

void BridgeServer::closing(QTcpSocket *socket)
{
    closing_.push_back(socket);
    connect(socket, &QObject::destroyed, this, [this] {
        closing_.erase(std::remove(closing_.begin(), closing_.end(), nullptr), closing_.end());
        if (closingAll_ && closing_.empty() && clients_.empty())
            Q_EMIT closed();
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        QTimer::singleShot(kCloseGraceMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
}

void BridgeServer::closeAll(const QString &reason)
{
    closingAll_ = true;
    socketcand_.close();
    slcan_.close();
    while (!clients_.empty()) {
        Client *client = clients_.back().get();
        drop(client, QStringLiteral("closed: ") + reason, client->notice(reason.toStdString()));
    }
    if (closing_.empty())
        QTimer::singleShot(0, this, &BridgeServer::closed);
}

} // namespace talvex::ctl
