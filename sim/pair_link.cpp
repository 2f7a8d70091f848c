// SPDX-License-Identifier: MIT
// The pair link's connection (TCP server or client, or UDP with keepalives), its framing, its
// faults (delay, seeded loss, periodic drops) and its counts in the log.
#include "sim/pair_link.h"

#include "sim/connection.h"

#include "protocol/can_frame_dialects.h"
#include "sim/virtual_bus.h"

#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>

namespace talvex::sim {

namespace {

// Pause before a TCP client reconnects, or before a UDP link binds again after a drop.
constexpr int kReconnectMs = 500;
// Keepalives go out at this interval, and silence is checked on the same tick, so a silent partner
// is declared gone 3 to 4 s after its last datagram.
constexpr int kKeepaliveMs = 1000;
constexpr int kSilentMs = 3000; // a UDP partner unheard this long is gone
constexpr int kCountsEveryMs = 10'000;
// A partial line longer than this, with no carriage return yet, is thrown away in received().
constexpr qsizetype kMaxTextLength = 64;
// Frames gathered during one pass of the event loop share a datagram up to this size, well within
// any path's MTU.
constexpr qsizetype kDatagramBytes = 1200;

// The buffer has one byte beyond the longest frame text for the appended carriage return.
QByteArray frameText(const protocol::CanFrame &frame)
{
    char text[protocol::kMaxFrameTextLength + 1];
    std::size_t length =
        protocol::writeFrame(protocol::FrameDialect::Gateway, frame, std::nullopt, text);
    text[length++] = '\r';
    return QByteArray(text, qsizetype(length));
}

// Only the four frame counters are compared, not up or connections, so the periodic log line
// appears only when frames moved.
bool sameCounts(const PairStats &a, const PairStats &b)
{
    return a.framesSent == b.framesSent && a.framesReceived == b.framesReceived &&
           a.framesLost == b.framesLost && a.framesDroppedDown == b.framesDroppedDown;
}

} // namespace

PairLink::PairLink(VirtualBus &bus, const GatewayState &state, PairOptions options,
                   GatewayObserver &observer)
    : bus_(bus), state_(state), options_(std::move(options)), observer_(observer)
{
    clock_.start();
    // The bus tap hands every frame of this gateway's bus to fromBus; every timer and socket
    // lambda uses server_ as its context, so none runs once server_ is destroyed.
    bus_.setTap(this, [this](const protocol::CanFrame &frame) { fromBus(frame); });

    // One TCP partner at a time: a newer connection closes the older one and logs the link down
    // before it is adopted and brought up.
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection()) {
            if (socket_) {
                if (observer_.logging())
                    observer_.log(QStringLiteral("pair link: a new connection from %1 replaces "
                                                 "the old one")
                                      .arg(socket->peerAddress().toString()));
                closeSocket();
                setUp(false, QStringLiteral("replaced"));
            }
            adoptSocket(socket);
        }
    });
    reconnect_.setSingleShot(true);
    // A retry does nothing once stop() has run; it rebuilds whichever end the protocol needs, a
    // TCP client connection or a UDP socket.
    QObject::connect(&reconnect_, &QTimer::timeout, &server_, [this] {
        if (!running_)
            return;
        if (protocol_ == Protocol::Tcp)
            connectClient();
        else
            bindUdp();
    });
    udpFlush_.setSingleShot(true);
    QObject::connect(&udpFlush_, &QTimer::timeout, &server_, [this] { udpSend(); });
    QObject::connect(&keepalive_, &QTimer::timeout, &server_, [this] { udpTick(); });
    QObject::connect(&dropTimer_, &QTimer::timeout, &server_, [this] { dropNow(); });
    delayTimer_.setSingleShot(true);
    delayTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&delayTimer_, &QTimer::timeout, &server_, [this] { sendDue(); });
    // Every ten seconds the counts are logged, but only if they changed since the last logged
    // line.
    QObject::connect(&countsTimer_, &QTimer::timeout, &server_, [this] {
        if (!sameCounts(stats_, lastLogged_))
            logCounts(QStringLiteral("pair link: "));
    });
}

PairLink::~PairLink()
{
    // The tap is removed first so the bus cannot call fromBus while this object is being
    // destroyed.
    bus_.setTap(nullptr, {});
    closeSocket();
}

bool PairLink::mayReach(const QHostAddress &remote) const
{
    // A simulator on loopback stays there: its partner is another simulated gateway, never a
    // device on a real network that the default partner address (192.168.255.2) might name.
    return remote.isLoopback() || !(local_.isLoopback() || local_ == QHostAddress::Any);
}

bool PairLink::start(const QHostAddress &address)
{
    // stop() first, so a restart begins with no sockets, timers or held frames and an up link is
    // logged down.
    stop();
    local_ = address;
    error_.clear();
    // The probe picks a free port and closes when it leaves scope; the port is kept in options_,
    // so later restarts and both roles use the same one.
    if (options_.port == 0) {
        // One free port, shared by server and client ends alike.
        QTcpServer probe;
        if (!probe.listen(address, 0)) {
            error_ = probe.errorString();
            return false;
        }
        options_.port = probe.serverPort();
    }
    // With the pair link disabled start() succeeds but running_ stays false, so fromBus ignores
    // every frame.
    if (state_.pairEnabled != 1)
        return true;
    protocol_ = state_.pairProtocol == 1 ? Protocol::Udp : Protocol::Tcp;
    role_ = state_.pairRole == 1 ? Role::Client : Role::Server;
    remote_ = QHostAddress(QString::fromLatin1(state_.pairRemoteIp));

    // The seed is drawn once and stored in options_, so every restart reuses it; the shift keeps
    // it to 48 bits.
    if (!options_.seed)
        options_.seed = QRandomGenerator::global()->generate64() >> 16;
    // Each gateway of a fleet loses its own frames, the same ones on every run with this seed.
    random_.seed(*options_.seed ^ (quint64(address.toIPv4Address()) * 0x9E3779B97F4A7C15ull));
    // lossPercent is clamped and scaled: 2.5 gives probability 0.025, 150 gives 1 and loses every
    // frame.
    lose_ = std::bernoulli_distribution(std::clamp(options_.lossPercent, 0.0, 100.0) / 100.0);

    const QString kind = protocol_ == Protocol::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
    // An unreachable partner is not an error: start() returns true with the link not running.
    if (role_ == Role::Client && !mayReach(remote_)) {
        if (observer_.logging())
            observer_.log(QStringLiteral("pair link: %1 client to %2 not started: a simulator "
                                         "on loopback reaches only loopback partners")
                              .arg(kind, QString::fromLatin1(state_.pairRemoteIp)));
        return true;
    }
    // Only a TCP server listens here; on failure running_ is still false.
    if (protocol_ == Protocol::Tcp && role_ == Role::Server &&
        !server_.listen(address, options_.port)) {
        error_ = server_.errorString();
        return false;
    }
    running_ = true;
    if (observer_.logging()) {
        QString line =
            QStringLiteral("pair link on: %1 %2 on %3 port %4")
                .arg(kind,
                     role_ == Role::Server ? QStringLiteral("server") : QStringLiteral("client"),
                     address.toString())
                .arg(options_.port);
        if (role_ == Role::Client)
            line += QStringLiteral(", partner %1").arg(remote_.toString());
        if (options_.delayMs > 0)
            line += QStringLiteral(", delay %1 ms").arg(options_.delayMs);
        if (options_.lossPercent > 0)
            line +=
                QStringLiteral(", loss %1%, seed %2").arg(options_.lossPercent).arg(*options_.seed);
        if (options_.dropEverySeconds > 0)
            line += QStringLiteral(", dropped every %1 s").arg(options_.dropEverySeconds);
        observer_.log(line);
    }
    // A UDP client knows its partner from the start (remote_ at the pair port); a server learns it
    // from the first datagram it receives.
    if (protocol_ == Protocol::Udp) {
        if (role_ == Role::Client) {
            udpPeer_ = remote_;
            udpPeerPort_ = options_.port;
        }
        bindUdp();
        if (!udp_) {
            running_ = false;
            return false;
        }
        keepalive_.start(kKeepaliveMs);
    } else if (role_ == Role::Client) {
        connectClient();
    }
    if (options_.dropEverySeconds > 0)
        dropTimer_.start(options_.dropEverySeconds * 1000);
    countsTimer_.start(kCountsEveryMs);
    return true;
}

void PairLink::stop()
{
    const bool wasRunning = running_;
    running_ = false;
    reconnect_.stop();
    keepalive_.stop();
    dropTimer_.stop();
    delayTimer_.stop();
    countsTimer_.stop();
    held_.clear();
    closeSocket();
    server_.close();
    discardUdpOut();
    udp_.reset();
    udpPeer_.clear();
    udpPeerPort_ = 0;
    if (stats_.up)
        setUp(false, QStringLiteral("stopped"));
    else if (wasRunning && !sameCounts(stats_, lastLogged_))
        logCounts(QStringLiteral("pair link stopped: "));
}

// The order decides the counter: not running counts nothing, down counts framesDroppedDown, a loss
// counts framesLost, otherwise the frame is sent now or held.
void PairLink::fromBus(const protocol::CanFrame &frame)
{
    if (!running_)
        return;
    if (!stats_.up) {
        ++stats_.framesDroppedDown;
        return;
    }
    if (options_.lossPercent > 0 && lose_(random_)) {
        ++stats_.framesLost;
        return;
    }
    if (options_.delayMs <= 0) {
        write(frame);
        return;
    }
    // Each frame is due delayMs after it left the bus; the timer is started only when idle,
    // because sendDue rearms it for the next held frame.
    held_.push_back({clock_.nsecsElapsed() + qint64(options_.delayMs) * 1'000'000, frame});
    if (!delayTimer_.isActive())
        delayTimer_.start(options_.delayMs);
}

void PairLink::sendDue()
{
    const qint64 now = clock_.nsecsElapsed();
    while (!held_.empty() && held_.front().dueNs <= now) {
        write(held_.front().frame);
        held_.pop_front();
    }
    if (!held_.empty())
        delayTimer_.start(int((held_.front().dueNs - now + 999'999) / 1'000'000));
}

void PairLink::write(const protocol::CanFrame &frame)
{
    // A held frame whose link went down during the delay is counted as dropped, not sent.
    if (!stats_.up) {
        ++stats_.framesDroppedDown;
        return;
    }
    const QByteArray text = frameText(frame);
    if (protocol_ == Protocol::Tcp) {
        // A partner that stops reading is as good as down: its unsent frames stay bounded.
        if (!socket_ || socket_->bytesToWrite() > Connection::kMaxUnsentOutput) {
            ++stats_.framesDroppedDown;
            return;
        }
        socket_->write(text);
    } else {
        if (!udp_ || udpPeerPort_ == 0) {
            ++stats_.framesDroppedDown;
            return;
        }
        // UDP frames are batched: a datagram goes out once the batch reaches 1200 bytes, otherwise
        // at the next pass of the event loop through the zero timer.
        udpOut_ += text;
        if (udpOut_.size() >= kDatagramBytes)
            udpSend();
        else if (!udpFlush_.isActive())
            udpFlush_.start(0);
    }
    ++stats_.framesSent;
}

// Bytes are split at each carriage return and joined to line_, so a text spread over two arrivals
// is parsed whole; lines that do not parse are dropped without a count.
void PairLink::received(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    const char *const end = p + bytes.size();
    bool any = false;
    while (p < end) {
        const auto *cr = static_cast<const char *>(std::memchr(p, '\r', std::size_t(end - p)));
        const char *const segmentEnd = cr ? cr : end;
        line_.append(p, segmentEnd - p);
        p = cr ? cr + 1 : end;
        if (!cr) {
            // Not ours: nothing the partner sends is this long; skip it rather than hoard it.
            if (line_.size() > kMaxTextLength)
                line_.clear();
            break;
        }
        if (const auto frame =
                protocol::parseGatewayFrame({line_.constData(), std::size_t(line_.size())})) {
            ++stats_.framesReceived;
            bus_.forward(*frame, this);
            any = true;
        }
        line_.clear();
    }
    // The bus is flushed once per arrival, and only when at least one frame was forwarded.
    if (any)
        bus_.flush();
}

void PairLink::setUp(bool up, const QString &why)
{
    // Repeated calls with the same state do nothing, so connections rises once per link-up and one
    // down line is logged per outage.
    if (stats_.up == up)
        return;
    stats_.up = up;
    if (up) {
        ++stats_.connections;
        if (observer_.logging())
            observer_.log(QStringLiteral("pair link up (%1)").arg(why));
        return;
    }
    logCounts(QStringLiteral("pair link down (%1): ").arg(why));
}

void PairLink::logCounts(const QString &prefix)
{
    // lastLogged_ is updated even when nobody reads the log, so the periodic check stays quiet
    // until counts change again.
    lastLogged_ = stats_;
    if (!observer_.logging())
        return;
    observer_.log(prefix + QStringLiteral("carried %1 frames to the partner and %2 from it; "
                                          "dropped %3 (%4 lost to --pair-loss, %5 while down)")
                               .arg(stats_.framesSent)
                               .arg(stats_.framesReceived)
                               .arg(stats_.framesLost + stats_.framesDroppedDown)
                               .arg(stats_.framesLost)
                               .arg(stats_.framesDroppedDown));
}

void PairLink::connectClient()
{
    // The socket is a child of server_ and is bound to local_ unless that is a wildcard, so the
    // partner sees the gateway's own address.
    auto *socket = new QTcpSocket(&server_);
    if (!(local_ == QHostAddress::Any || local_ == QHostAddress::AnyIPv4))
        socket->bind(local_, 0);
    QObject::connect(socket, &QTcpSocket::connected, &server_, [this, socket] {
        // Signals from a socket that has since been closed or replaced are ignored by comparing it
        // with socket_.
        if (socket_ != socket)
            return;
        setUp(true, QStringLiteral("TCP to %1:%2").arg(remote_.toString()).arg(options_.port));
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, &server_,
                     [this, socket](QAbstractSocket::SocketError) {
                         if (socket_ != socket)
                             return;
                         const QString why = socket->errorString();
                         closeSocket();
                         setUp(false, why);
                         if (running_)
                             reconnect_.start(kReconnectMs);
                     });
    adoptSocket(socket);
    socket->connectToHost(remote_, options_.port);
}

void PairLink::adoptSocket(QTcpSocket *socket)
{
    socket_ = socket;
    // Any partial text from the previous connection is discarded so it is not joined to the new
    // stream.
    line_.clear();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QObject::connect(socket, &QTcpSocket::readyRead, &server_, [this, socket] {
        if (socket_ == socket)
            received(socket->readAll());
    });
    QObject::connect(socket, &QTcpSocket::disconnected, &server_, [this, socket] {
        if (socket_ != socket)
            return;
        closeSocket();
        setUp(false, QStringLiteral("the partner closed the connection"));
        if (running_ && role_ == Role::Client)
            reconnect_.start(kReconnectMs);
    });
    // A server's link is up as soon as a connection is adopted; a client's waits for the connected
    // signal.
    if (role_ == Role::Server)
        setUp(true, QStringLiteral("TCP from %1").arg(socket->peerAddress().toString()));
}

void PairLink::closeSocket()
{
    if (!socket_)
        return;
    // socket_ is cleared and the socket's connections to server_ are cut before abort(), so its
    // own disconnected or error signals do not come back here; deleteLater because this may run
    // inside one of its signal handlers.
    QTcpSocket *socket = socket_;
    socket_ = nullptr;
    socket->disconnect(&server_);
    socket->abort();
    socket->deleteLater();
}

void PairLink::bindUdp()
{
    // Each bind makes a new socket, destroying any earlier one.
    udp_ = std::make_unique<QUdpSocket>();
    // The server waits on the pair port; a client sends from any port and hears the replies there.
    const quint16 port = role_ == Role::Server ? options_.port : 0;
    if (!udp_->bind(local_, port)) {
        error_ = udp_->errorString();
        if (observer_.logging())
            observer_.log(QStringLiteral("pair link: UDP port %1: %2").arg(port).arg(error_));
        udp_.reset();
        return;
    }
    QObject::connect(udp_.get(), &QUdpSocket::readyRead, &server_, [this] { udpArrived(); });
    // The client's first empty datagram announces it, letting the server learn its address and
    // port.
    if (role_ == Role::Client)
        udp_->writeDatagram(QByteArray(), udpPeer_, udpPeerPort_);
}

void PairLink::udpArrived()
{
    while (udp_ && udp_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = udp_->receiveDatagram();
        if (!datagram.isValid())
            continue;
        // A server takes whoever sent last as its peer; a client ignores datagrams from any
        // address but remote_.
        if (role_ == Role::Server) {
            udpPeer_ = datagram.senderAddress();
            udpPeerPort_ = quint16(datagram.senderPort());
        } else if (!datagram.senderAddress().isEqual(remote_, QHostAddress::TolerantConversion)) {
            continue;
        }
        heard_.start();
        if (!stats_.up) {
            setUp(true,
                  QStringLiteral("UDP with %1:%2").arg(udpPeer_.toString()).arg(udpPeerPort_));
            // Answered at once so that the partner need not wait for its next keepalive.
            udp_->writeDatagram(QByteArray(), udpPeer_, udpPeerPort_);
        }
        // Each datagram holds whole texts, so no fragment carries over into the next one.
        line_.clear();
        received(datagram.data());
    }
}

void PairLink::udpSend()
{
    udpFlush_.stop();
    if (!udpOut_.isEmpty() && udp_ && udpPeerPort_ != 0)
        udp_->writeDatagram(udpOut_, udpPeer_, udpPeerPort_);
    udpOut_.clear();
}

void PairLink::discardUdpOut()
{
    // Counted as sent when gathered; they never left.
    const auto unsent = quint64(udpOut_.count('\r'));
    stats_.framesSent -= unsent;
    stats_.framesDroppedDown += unsent;
    udpFlush_.stop();
    udpOut_.clear();
}

void PairLink::udpTick()
{
    if (!udp_)
        return;
    // A link silent for more than 3 s goes down; a server also forgets the peer's port, so it
    // stops sending keepalives until the partner speaks again.
    if (stats_.up && heard_.isValid() && heard_.elapsed() > kSilentMs) {
        setUp(false, QStringLiteral("no word from the partner for %1 s").arg(kSilentMs / 1000));
        if (role_ == Role::Server)
            udpPeerPort_ = 0;
    }
    // Keepalives go to any known peer even while down, so a client keeps announcing itself until
    // the server answers.
    if (udpPeerPort_ != 0)
        udp_->writeDatagram(QByteArray(), udpPeer_, udpPeerPort_);
}

void PairLink::dropNow()
{
    if (!stats_.up)
        return;
    if (protocol_ == Protocol::Tcp) {
        closeSocket();
    } else {
        discardUdpOut();
        udp_.reset();
        if (role_ == Role::Server)
            udpPeerPort_ = 0;
    }
    setUp(false, QStringLiteral("dropped by --pair-drop-every"));
    // A TCP server only waits for its partner to connect again; a TCP client or either UDP role
    // retries through reconnect_.
    if (role_ == Role::Client || protocol_ == Protocol::Udp)
        reconnect_.start(kReconnectMs);
}

} // namespace talvex::sim
