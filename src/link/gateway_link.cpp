// SPDX-License-Identifier: MIT
// The two gateway channels, the event-driven waits, the reply dispatcher and the status read.
#include "link/gateway_link.h"

#include "protocol/config_commands.h"

#include <QEventLoop>
#include <QScopedValueRollback>
#include <algorithm>
#include <string_view>
#include <sys/ioctl.h>
#include <utility>

namespace talvex::link {

class GatewayLink::WaitLoop {
public:
    explicit WaitLoop(WaitKind kind) : kind(kind) {}
    const WaitKind kind;
    QEventLoop loop;
};

namespace {

bool isConnected(const QTcpSocket &socket)
{
    return socket.state() == QAbstractSocket::ConnectedState;
}

std::string_view view(const QByteArray &bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Whether the kernel holds bytes that the socket has not read yet.
bool kernelHolds(const QTcpSocket &socket)
{
    int pending = 0;
    return ioctl(static_cast<int>(socket.socketDescriptor()), FIONREAD, &pending) == 0 &&
           pending > 0;
}

bool sendOn(QTcpSocket &socket, const QByteArray &text)
{
    if (!isConnected(socket) || socket.write(text) != text.size())
        return false;
    // Out at once, so that each command leaves as its own send and is not merged with the next.
    socket.flush();
    return true;
}

} // namespace

GatewayLink::GatewayLink(SharedState &state, Ports ports, QObject *parent)
    : QObject(parent), state_(state), ports_(ports)
{
    clock_.start();
    replyDeadline_.setSingleShot(true);
    replyDeadline_.setTimerType(Qt::PreciseTimer);
    connect(&replyDeadline_, &QTimer::timeout, this, [this] {
        const QScopedValueRollback handling(handlingEvent_, true);
        replyDeadlinePassed();
    });
    statusStepPass_.setSingleShot(true);
    statusStepPass_.setInterval(0);
    connect(&statusStepPass_, &QTimer::timeout, this, &GatewayLink::nextStatusStep);
    connect(&config_, &QTcpSocket::readyRead, this, [this] {
        const QScopedValueRollback handling(handlingEvent_, true);
        takeConfigArrival();
    });
    connect(&canData_, &QTcpSocket::readyRead, this,
            [this] { Q_EMIT canDataArrived(canData_.readAll()); });
    for (QTcpSocket *socket : {&canData_, &config_}) {
        connect(socket, &QTcpSocket::connected, this, [this, socket] {
            // The option needs the connected socket; requests and replies are a few bytes each.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            if (bothConnected())
                endWaits(WaitKind::Connection);
        });
        connect(socket, &QTcpSocket::disconnected, this, &GatewayLink::onChannelDisconnected);
        // A channel that cannot connect ends the connection wait at once: waiting on for the
        // timeout would tell the user nothing more.
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (closingChannels_ || !connectionError_.isEmpty() || bothConnected() ||
                socket->state() == QAbstractSocket::ConnectedState)
                return;
            const QString peer = QStringLiteral("%1:%2")
                                     .arg(socket->peerName())
                                     .arg(socket == &canData_ ? ports_.canData : ports_.config);
            connectionError_ = QStringLiteral("%1 channel %2: %3")
                                   .arg(socket == &canData_ ? QStringLiteral("data")
                                                            : QStringLiteral("configuration"),
                                        peer, socket->errorString());
            connectionCause_ = socket->error() == QAbstractSocket::ConnectionRefusedError
                                   ? QStringLiteral("Connection refused by ") + peer
                                   : QStringLiteral("%1 (%2)").arg(socket->errorString(), peer);
            endWaits(WaitKind::Connection);
        });
    }
}

GatewayLink::~GatewayLink()
{
    // The sockets close as members after this object is half gone: they must not call back.
    canData_.disconnect(this);
    config_.disconnect(this);
}

bool GatewayLink::canDataConnected() const
{
    return isConnected(canData_);
}

bool GatewayLink::configConnected() const
{
    return isConnected(config_);
}

bool GatewayLink::bothClosed() const
{
    return canData_.state() == QAbstractSocket::UnconnectedState &&
           config_.state() == QAbstractSocket::UnconnectedState;
}

void GatewayLink::openCanDataChannel(const QString &host)
{
    lossReported_ = false;
    connectionError_.clear();
    connectionCause_.clear();
    canData_.connectToHost(host, ports_.canData);
}

void GatewayLink::openConfigChannel(const QString &host)
{
    lossReported_ = false;
    config_.connectToHost(host, ports_.config);
}

bool GatewayLink::waitForConnection(int timeoutMs)
{
    connectionAbandoned_ = false;
    if (bothConnected())
        return true;
    if (!connectionError_.isEmpty())
        return false;
    runWait(WaitKind::Connection, timeoutMs);
    return !connectionAbandoned_ && bothConnected();
}

void GatewayLink::abandonConnectionWait()
{
    if (std::none_of(waits_.begin(), waits_.end(),
                     [](const WaitLoop *wait) { return wait->kind == WaitKind::Connection; }))
        return;
    connectionAbandoned_ = true;
    endWaits(WaitKind::Connection);
}

void GatewayLink::closeChannels()
{
    const QScopedValueRollback ownCall(handlingEvent_, false);
    closingChannels_ = true;
    for (QTcpSocket *socket : {&canData_, &config_}) {
        if (isConnected(*socket))
            socket->flush();
        socket->abort();
    }
    closingChannels_ = false;
    endConnection();
}

bool GatewayLink::startConfigRequest(int code, const QByteArray &text, RequestDone done)
{
    return startRequest(code, text, std::move(done), false);
}

bool GatewayLink::startRequest(int code, const QByteArray &text, RequestDone done,
                               bool stepOfStatusRead)
{
    // A status step started from the arrival that ended the one before: the socket has just read
    // what the kernel held.
    const bool justRead = handlingEvent_;
    // Whatever ends inside this call reports from the event loop, later.
    const QScopedValueRollback ownCall(handlingEvent_, false);
    if (request_) {
        report(generation_, RequestEnd::Busy, std::move(done));
        return false;
    }
    handOverUnsolicited(!justRead);
    // Handing over may have run a loss, or code that started a request of its own.
    if (request_ || !configConnected()) {
        report(generation_, request_ ? RequestEnd::Busy : RequestEnd::NotConnected,
               std::move(done));
        return false;
    }
    state_.ConfigReplyReceived = false;
    state_.ConfigReplyType = static_cast<std::int16_t>(code);
    const int timeoutMs = std::max<int>(state_.ReplyTimeout, 0);
    request_ = Request{};
    request_->generation = generation_;
    request_->done = std::move(done);
    request_->timeoutMs = timeoutMs;
    request_->stepOfStatusRead = stepOfStatusRead;
    request_->number = ++requests_;
    request_->clock.start();
    const bool sent = sendOn(config_, text);
    // A failed write, or a connection that ended while the command left, has ended it already.
    if (!request_)
        return sent;
    if (!sent) {
        endRequest(RequestEnd::NotConnected);
        return false;
    }
    // A zero interval still lets the wait make its one pass: socket notifiers are dispatched
    // before timers in the same pass. A deadline still armed for an earlier request is kept when
    // it comes no later (it re-arms for the rest when it passes), so that the fifteen queries of
    // a status read arm one timer, not fifteen.
    const qint64 due = clock_.elapsed() + timeoutMs;
    if (!replyDeadline_.isActive() || deadlineDue_ > due) {
        replyDeadline_.start(timeoutMs);
        deadlineDue_ = due;
    }
    // Bytes the socket read but did not announce while the command left are its first arrival.
    takeConfigArrival();
    return true;
}

void GatewayLink::Delay(int ms)
{
    if (ms <= 0)
        return;
    runWait(WaitKind::Pause, ms);
}

void GatewayLink::startStatusRead(std::function<void(bool)> done, protocol::StatusQuerySet queries)
{
    if (statusRead_) {
        QTimer::singleShot(0, this, [done = std::move(done)] { done(false); });
        return;
    }
    statusRead_.emplace(StatusRead{0, std::move(done), -1, queries});
    // One event pass first: what the gateway sent as the connection opened (a greeting) is read,
    // and handed to the console, before the first query goes out.
    statusStepPass_.start();
}

void GatewayLink::nextStatusStep()
{
    // Queries left out of this read cost nothing, not even an event pass.
    while (statusRead_->step < protocol::kStatusQueries.size() &&
           !(statusRead_->queries & (protocol::StatusQuerySet(1) << statusRead_->step)))
        ++statusRead_->step;
    if (statusRead_->step == protocol::kStatusQueries.size()) {
        finishStatusRead(true);
        return;
    }
    const protocol::StatusQuery &step = protocol::kStatusQueries[statusRead_->step++];
    state_.ConfigReplyReceived = false;
    if (!protocol::statusQueryWanted(step.condition, state_.FirmwareVersionCode,
                                     statusRead_->baudRate)) {
        // A skipped query counts as answered; events still get their pass.
        state_.ConfigReplyReceived = true;
        statusStepPass_.start();
        return;
    }
    const QByteArray text(step.text.data(), static_cast<qsizetype>(step.text.size()));
    startRequest(
        step.replyCode, text,
        [this](RequestEnd end) {
            if (end == RequestEnd::Accepted)
                nextStatusStep();
            else
                finishStatusRead(false);
        },
        true);
}

void GatewayLink::finishStatusRead(bool answered)
{
    std::function<void(bool)> done = std::move(statusRead_->done);
    statusRead_.reset();
    // Its caller hears of the end from the event loop, never inside the handling of an arrival.
    if (handlingEvent_)
        QMetaObject::invokeMethod(
            this, [done = std::move(done), answered] { done(answered); }, Qt::QueuedConnection);
    else
        done(answered);
}

bool GatewayLink::sendConfig(const QByteArray &text)
{
    const QScopedValueRollback ownCall(handlingEvent_, false);
    if (!request_)
        handOverUnsolicited();
    return sendOn(config_, text);
}

bool GatewayLink::sendCanData(const QByteArray &text)
{
    const QScopedValueRollback ownCall(handlingEvent_, false);
    if (!sendOn(canData_, text))
        return false;
    Q_EMIT canDataSent(text);
    return true;
}

void GatewayLink::HandleConfigReply(const QByteArray &bytes)
{
    const protocol::ReplyResult result =
        protocol::parseConfigReply(state_.ConfigReplyType, view(bytes));
    switch (result.outcome) {
    case protocol::ReplyOutcome::Console:
        if (view_)
            view_->showConsoleText(QString::fromLatin1(bytes));
        return;
    case protocol::ReplyOutcome::Rejected:
        state_.ConfigReplyReceived = false;
        state_.ConfigReplyType = protocol::kReplyNone;
        if (request_)
            request_->rejected = true;
        return;
    case protocol::ReplyOutcome::Accepted:
    case protocol::ReplyOutcome::Stopped:
        state_.ConfigReplyReceived = true;
        for (const protocol::FieldUpdate &update : result.updates) {
            applySharedUpdate(update);
            if (view_)
                view_->applyReplyUpdate(update);
        }
        // A reply stopped at an unusable field leaves its code pending; the end of a request
        // clears it all the same.
        if (result.outcome == protocol::ReplyOutcome::Accepted)
            state_.ConfigReplyType = protocol::kReplyNone;
        if (request_)
            endRequest(RequestEnd::Accepted);
        return;
    }
}

void GatewayLink::runWait(WaitKind kind, int timeoutMs)
{
    WaitLoop wait(kind);
    QElapsedTimer clock;
    clock.start();
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    // A zero interval still lets the loop make its one pass: socket notifiers are dispatched
    // before timers in the same pass. The clock decides, should the timer fire early.
    connect(&deadline, &QTimer::timeout, &wait.loop, [&] {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left > 0)
            deadline.start(static_cast<int>(left));
        else
            wait.loop.quit();
    });
    waits_.push_back(&wait);
    deadline.start(std::max(timeoutMs, 0));
    wait.loop.exec();
    std::erase(waits_, &wait);
}

void GatewayLink::endWaits(WaitKind kind)
{
    for (WaitLoop *wait : waits_) {
        if (wait->kind == kind)
            wait->loop.quit();
    }
}

void GatewayLink::handOverUnsolicited(bool askKernel)
{
    // Between requests nothing is pending, so what arrived is console text. A zero wait reads
    // what the kernel holds now; it is only made when there is something, since finding nothing
    // it would report a time-out error.
    state_.ConfigReplyType = protocol::kReplyNone;
    if (askKernel && configConnected() && kernelHolds(config_))
        config_.waitForReadyRead(0);
    takeConfigArrival();
}

void GatewayLink::takeConfigArrival()
{
    if (config_.bytesAvailable() <= 0)
        return;
    QByteArray bytes = config_.readAll();
    if (request_) {
        // TCP may split a reply: one of known length that can still pass is kept for the rest.
        bytes.prepend(std::exchange(request_->held, {}));
        if (protocol::incompleteReplyLength(state_.ConfigReplyType, view(bytes))) {
            request_->held = bytes;
            return;
        }
    }
    HandleConfigReply(bytes);
}

void GatewayLink::replyDeadlinePassed()
{
    if (!request_)
        return;
    // The clock decides, should the timer fire early.
    const qint64 left = request_->timeoutMs - request_->clock.elapsed();
    if (left > 0) {
        replyDeadline_.start(static_cast<int>(left));
        deadlineDue_ = clock_.elapsed() + left;
        return;
    }
    // A reply that never completed is handled as it stands, as it would have been unsplit. Taken,
    // it ends the request, and a status step's report may have started the next one already.
    const quint64 number = request_->number;
    if (!request_->held.isEmpty())
        HandleConfigReply(std::exchange(request_->held, {}));
    if (request_ && request_->number == number)
        endRequest(request_->rejected ? RequestEnd::Rejected : RequestEnd::NoReply);
}

void GatewayLink::endRequest(RequestEnd end)
{
    Request request = std::move(*request_);
    request_.reset();
    // The deadline timer stays armed for the next request (it passes idle otherwise).
    // Nothing is pending once the wait is over: a late reply is console text.
    state_.ConfigReplyType = protocol::kReplyNone;
    state_.ConfigReplyReceived = end == RequestEnd::Accepted;
    report(request.generation, end, std::move(request.done),
           request.stepOfStatusRead && handlingEvent_);
}

void GatewayLink::report(quint64 generation, RequestEnd end, RequestDone done, bool now)
{
    if (!done)
        return;
    auto run = [this, generation, end, done = std::move(done)] {
        const bool sameConnection = generation == generation_;
        done(end == RequestEnd::Accepted && !sameConnection ? RequestEnd::ConnectionLost : end);
    };
    if (now)
        run();
    else
        QMetaObject::invokeMethod(this, std::move(run), Qt::QueuedConnection);
}

void GatewayLink::endConnection()
{
    ++generation_;
    // A part of a reply held for the rest goes with its connection, unhandled.
    if (request_)
        endRequest(RequestEnd::ConnectionLost);
}

void GatewayLink::onChannelDisconnected()
{
    if (closingChannels_ || lossReported_)
        return;
    lossReported_ = true;
    endConnection();
    endWaits(WaitKind::Connection);
    Q_EMIT channelLost();
}

void GatewayLink::applySharedUpdate(const protocol::FieldUpdate &update)
{
    using protocol::GatewayField;
    const auto text = [&update] {
        return QString::fromLatin1(update.text.data(), static_cast<qsizetype>(update.text.size()));
    };
    switch (update.field) {
    case GatewayField::CanBaudRate:
        if (statusRead_)
            statusRead_->baudRate = update.number;
        break;
    case GatewayField::FirmwareCode:
        state_.FirmwareVersionCode = update.number;
        break;
    case GatewayField::SerialRecord:
        if (update.index >= 0 && update.index < static_cast<int>(state_.ComSettings.size()))
            state_.ComSettings[static_cast<std::size_t>(update.index)] = text();
        break;
    case GatewayField::PairEnabled:
        state_.PairEnabled = static_cast<std::int16_t>(update.number);
        break;
    case GatewayField::PairProtocol:
        state_.PairProtocol = static_cast<std::int16_t>(update.number);
        break;
    case GatewayField::PairRole:
        state_.PairRole = static_cast<std::int16_t>(update.number);
        break;
    case GatewayField::PairRemoteIp:
        state_.PairRemoteIP = text();
        break;
    default:
        break;
    }
}

} // namespace talvex::link
