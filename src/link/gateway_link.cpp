// The two gateway channels, the event-driven waits, the reply dispatcher and the status read.
#include "link/gateway_link.h"

#include "protocol/firmware.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

namespace talvex::link {

class GatewayLink::WaitLoop {
public:
    explicit WaitLoop(WaitKind kind) : kind(kind) {}
    const WaitKind kind;
    QEventLoop loop;
};

namespace {

// The CAN baud-rate list entry "User Defined", which adds the bit-timing query.
constexpr int kUserDefinedBaudIndex = 9;

enum class StepCondition { Always, UserDefinedBaud, WebLogin, PairLink };

struct StatusStep {
    std::string_view text;
    int code;
    StepCondition condition;
};

constexpr std::array<StatusStep, 15> kStatusSteps{{
    {"13", protocol::kReplyGateway, StepCondition::Always},
    {"15", protocol::kReplyMask, StepCondition::Always},
    {"21", protocol::kReplyMac, StepCondition::Always},
    {"161", protocol::kReplyCom1Status, StepCondition::Always},
    {"162", protocol::kReplyCom2Status, StepCondition::Always},
    {"99#P1", protocol::kReplyCanParameters, StepCondition::Always},
    {"99#PV", protocol::kReplyFirmware, StepCondition::Always},
    {"99#B", protocol::kReplyMode, StepCondition::Always},
    {"99#P01", protocol::kReplyCom1Record, StepCondition::Always},
    {"99#P02", protocol::kReplyCom2Record, StepCondition::Always},
    {"99#P1B", protocol::kReplyBitTiming, StepCondition::UserDefinedBaud},
    {"99#PWID", protocol::kReplyWebId, StepCondition::WebLogin},
    {"99#PWPW", protocol::kReplyWebPassword, StepCondition::WebLogin},
    {"99#PPC", protocol::kReplyPairLink, StepCondition::PairLink},
    {"99#PPIP", protocol::kReplyPairRemoteIp, StepCondition::PairLink},
}};

bool isConnected(const QTcpSocket &socket)
{
    return socket.state() == QAbstractSocket::ConnectedState;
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
    connect(&config_, &QTcpSocket::readyRead, this, &GatewayLink::takeConfigArrival);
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
    closingChannels_ = true;
    for (QTcpSocket *socket : {&canData_, &config_}) {
        if (isConnected(*socket))
            socket->flush();
        socket->abort();
    }
    closingChannels_ = false;
}

bool GatewayLink::AwaitConfigReply(int code, const QByteArray &text)
{
    state_.ConfigReplyReceived = false;
    state_.ConfigReplyType = static_cast<std::int16_t>(code);
    sendOn(config_, text);
    ++awaitDepth_;
    // Bytes the socket already holds but has not announced are the first arrival of this wait.
    takeConfigArrival();
    const bool over = state_.ConfigReplyReceived || lossReported_ || !configConnected();
    runWait(WaitKind::Reply, over ? 0 : std::max<int>(state_.ReplyTimeout, 0));
    --awaitDepth_;
    return state_.ConfigReplyReceived;
}

void GatewayLink::Delay(int ms)
{
    if (ms <= 0)
        return;
    runWait(WaitKind::Pause, ms);
}

bool GatewayLink::ReadGatewayStatus()
{
    for (const StatusStep &step : kStatusSteps) {
        state_.ConfigReplyReceived = false;
        bool wanted = true;
        switch (step.condition) {
        case StepCondition::Always:
            break;
        case StepCondition::UserDefinedBaud:
            wanted = view_ && view_->selectedBaudRateIndex() == kUserDefinedBaudIndex;
            break;
        case StepCondition::WebLogin:
            wanted = state_.FirmwareVersionCode > protocol::kWebLoginAbove;
            break;
        case StepCondition::PairLink:
            wanted = state_.FirmwareVersionCode > protocol::kPairQueriesAbove;
            break;
        }
        if (!wanted) {
            // A skipped query counts as answered; events still get their pass.
            state_.ConfigReplyReceived = true;
            runWait(WaitKind::Pause, 0);
            continue;
        }
        const QByteArray text(step.text.data(), static_cast<qsizetype>(step.text.size()));
        if (!AwaitConfigReply(step.code, text))
            return false;
    }
    return true;
}

bool GatewayLink::sendConfig(const QByteArray &text)
{
    return sendOn(config_, text);
}

bool GatewayLink::sendCanData(const QByteArray &text)
{
    if (!sendOn(canData_, text))
        return false;
    Q_EMIT canDataSent(text);
    return true;
}

void GatewayLink::HandleConfigReply(const QByteArray &bytes)
{
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    const protocol::ReplyResult result = protocol::parseConfigReply(state_.ConfigReplyType, text);
    switch (result.outcome) {
    case protocol::ReplyOutcome::Console:
        if (view_)
            view_->showConsoleText(QString::fromLatin1(bytes));
        return;
    case protocol::ReplyOutcome::Rejected:
        state_.ConfigReplyReceived = false;
        state_.ConfigReplyType = protocol::kReplyNone;
        return;
    case protocol::ReplyOutcome::Accepted:
    case protocol::ReplyOutcome::Stopped:
        state_.ConfigReplyReceived = true;
        for (const protocol::FieldUpdate &update : result.updates) {
            applySharedUpdate(update);
            if (view_)
                view_->applyReplyUpdate(update);
        }
        // A reply stopped at an unusable field leaves its code pending.
        if (result.outcome == protocol::ReplyOutcome::Accepted)
            state_.ConfigReplyType = protocol::kReplyNone;
        endWaits(WaitKind::Reply);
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

void GatewayLink::takeConfigArrival()
{
    if (config_.bytesAvailable() > 0)
        HandleConfigReply(config_.readAll());
}

void GatewayLink::onChannelDisconnected()
{
    if (closingChannels_ || lossReported_)
        return;
    lossReported_ = true;
    endWaits(WaitKind::Reply);
    endWaits(WaitKind::Connection);
    Q_EMIT channelLost();
}

void GatewayLink::applySharedUpdate(const protocol::FieldUpdate &update)
{
    std::visit(
        [this](const auto &u) {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, protocol::SetFirmwareCode>) {
                state_.FirmwareVersionCode = u.code;
            } else if constexpr (std::is_same_v<T, protocol::StoreSerialRecord>) {
                if (u.port >= 0 && u.port < static_cast<int>(state_.ComSettings.size()))
                    state_.ComSettings[static_cast<std::size_t>(u.port)] = QString::fromLatin1(
                        u.record.data(), static_cast<qsizetype>(u.record.size()));
            } else if constexpr (std::is_same_v<T, protocol::SetPairValue>) {
                const auto value = static_cast<std::int16_t>(u.value);
                switch (u.which) {
                case protocol::PairValue::Enabled:
                    state_.PairEnabled = value;
                    break;
                case protocol::PairValue::Protocol:
                    state_.PairProtocol = value;
                    break;
                case protocol::PairValue::Role:
                    state_.PairRole = value;
                    break;
                }
            } else if constexpr (std::is_same_v<T, protocol::SetPairRemoteIp>) {
                state_.PairRemoteIP =
                    QString::fromLatin1(u.text.data(), static_cast<qsizetype>(u.text.size()));
            }
        },
        update);
}

} // namespace talvex::link
