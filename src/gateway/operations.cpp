// SPDX-License-Identifier: MIT
// The gateway operations: the sequences of requests behind each user action, and a session.
#include "gateway/operations.h"

#include "gateway/frame_channel.h"
#include "protocol/config_replies.h"
#include "protocol/frame_stream.h"
#include "protocol/text.h"

#include <QAbstractSocket>
#include <QScopedValueRollback>
#include <algorithm>
#include <limits>

namespace talvex::gateway {

namespace {

// The gateway takes "33reset" and is closed about this long afterwards.
constexpr int kRestartPauseMs = 200;
// The configuration channel is opened this long after the data channel.
constexpr int kConfigChannelDelayMs = 200;

// Maps each link-level end of a request to the outcome callers see; Rejected becomes Refused.
Outcome outcomeOf(link::RequestEnd end)
{
    switch (end) {
    case link::RequestEnd::Accepted:
        return Outcome::Accepted;
    case link::RequestEnd::Rejected:
        return Outcome::Refused;
    case link::RequestEnd::NoReply:
        return Outcome::NoReply;
    case link::RequestEnd::ConnectionLost:
        return Outcome::ConnectionLost;
    case link::RequestEnd::Busy:
        return Outcome::Busy;
    case link::RequestEnd::NotConnected:
        return Outcome::NotConnected;
    }
    // Reached only for a value outside the listed enumerators, which is then treated as no reply.
    return Outcome::NoReply;
}

// Takes the view's length explicitly, so nothing depends on a terminating zero.
QByteArray bytes(std::string_view text)
{
    return {text.data(), qsizetype(text.size())};
}

// True only for exactly two ASCII hexadecimal digits. A code point of 128 or more is refused
// before it is narrowed to char, so it cannot alias a digit.
bool isTwoHexDigits(const QString &text)
{
    return text.size() == 2 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return c.unicode() < 128 && protocol::isHexDigit(char(c.unicode()));
           });
}

// A selection is valid only when it indexes into the list: any negative index, and any index at or
// past the size, fails.
template<typename List> bool inList(int position, const List &list)
{
    return position >= 0 && std::size_t(position) < list.size();
}

Result invalid(const QString &detail)
{
    return {Outcome::InvalidInput, detail};
}

// What is wrong with the CAN values, or an empty text.
QString canParameterError(const protocol::CanParameters &p, const std::array<QString, 2> &timing)
{
    // The checks run in order and the first one that fails names the error: the list selections,
    // then the four acceptance code and mask bytes, then, only for the user-defined baud rate,
    // BTR0 and BTR1, which are ignored otherwise.
    if (!inList(p.canStandard, protocol::kCanSpecifications) ||
        !inList(p.baudRate, protocol::kCanBaudRates) ||
        !inList(p.errorResponse, protocol::kNoYes) ||
        !inList(p.timestampResponse, protocol::kNoYes))
        return QStringLiteral("Every CAN list needs a selection.");
    for (std::size_t i = 0; i < 4; ++i) {
        if (!isTwoHexDigits(QString::fromStdString(p.acceptanceCode[i])) ||
            !isTwoHexDigits(QString::fromStdString(p.acceptanceMask[i])))
            return QStringLiteral(
                "The acceptance code and mask are four bytes of two hexadecimal digits each.");
    }
    if (p.baudRate == protocol::kUserDefinedBaud &&
        !(isTwoHexDigits(timing[0]) && isTwoHexDigits(timing[1])))
        return QStringLiteral("BTR0 and BTR1 are two hexadecimal digits each.");
    return {};
}

} // namespace

QString outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Accepted:
        return QStringLiteral("accepted");
    case Outcome::Refused:
        return QStringLiteral("refused by the gateway");
    case Outcome::NoReply:
        return QStringLiteral("no reply");
    case Outcome::ConnectionLost:
        return QStringLiteral("connection lost");
    case Outcome::InvalidInput:
        return QStringLiteral("invalid input");
    case Outcome::Busy:
        return QStringLiteral("busy with another operation");
    case Outcome::NotConnected:
        return QStringLiteral("not connected");
    }
    return {};
}

// Registers itself as the link's view; the destructor clears the registration so the link is left
// with no pointer to a destroyed object.
Operations::Operations(link::GatewayLink &link, QObject *parent) : QObject(parent), link_(link)
{
    link_.setView(this);
    commandDeadline_.setSingleShot(true);
    commandDeadline_.setTimerType(Qt::PreciseTimer);
    // A free-text command that gets no console text within the reply timeout ends as no reply.
    connect(&commandDeadline_, &QTimer::timeout, this, [this] {
        endCommand({Outcome::NoReply, {}});
    });
    // A lost channel ends a pending free-text command here; the requests take their end from the
    // link's callbacks instead.
    connect(&link_, &link::GatewayLink::channelLost, this, [this] {
        if (command_)
            endCommand({Outcome::ConnectionLost, {}});
    });
}

Operations::~Operations()
{
    link_.setView(nullptr);
}

// Busy while one of these operations runs, or while the link still awaits a reply.
bool Operations::busy() const
{
    return running_ || link_.awaitingReply();
}

// running_ is cleared before done runs, so done may start the next operation at once.
void Operations::finish(Done done, Result result)
{
    running_ = false;
    if (done)
        done(result);
}

// Defers the end to the event loop, so done never runs inside the call that started the operation.
void Operations::finishLater(Done done, Result result)
{
    QMetaObject::invokeMethod(
        this, [this, done = std::move(done), result] { finish(done, result); },
        Qt::QueuedConnection);
}

// When busy, done gets Busy from the event loop and running_ is left alone, because it belongs to
// the operation already in progress. The return value tells the caller to stop.
bool Operations::refuseIfBusy(const Done &done)
{
    if (!busy())
        return false;
    QMetaObject::invokeMethod(
        this,
        [done] {
            done({Outcome::Busy, {}});
        },
        Qt::QueuedConnection);
    return true;
}

// Starts a configuration request awaiting the reply code; then gets the outcome with an empty
// detail.
void Operations::request(int code, const QByteArray &text, Done then)
{
    link_.startConfigRequest(code, text, [then = std::move(then)](link::RequestEnd end) {
        then({outcomeOf(end), {}});
    });
}

// Every operation below follows one order: refuse when busy, set running_, validate, then start,
// with each early end going through finishLater. status_ is cleared before the read, so fields
// from an earlier read do not linger.
void Operations::readStatus(Done done, protocol::StatusQuerySet queries)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    if (!link_.configConnected()) {
        finishLater(done, {Outcome::NotConnected, {}});
        return;
    }
    status_ = {};
    // When the connection was replaced during the read, the callback reports a lost connection,
    // even if the read was answered.
    const quint64 generation = link_.connectionGeneration();
    link_.startStatusRead(
        [this, done, generation](bool answered) {
            if (generation != link_.connectionGeneration())
                finish(done, {Outcome::ConnectionLost, {}});
            else
                finish(done, {answered ? Outcome::Accepted : Outcome::NoReply, {}});
        },
        queries);
}

// The bit-timing command is sent as a second request only for the user-defined baud rate, and only
// after the parameters were accepted. done gets the result of the last request sent.
void Operations::setCanParameters(const protocol::CanParameters &parameters,
                                  const std::array<QString, 2> &bitTiming, Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    if (const QString error = canParameterError(parameters, bitTiming); !error.isEmpty()) {
        finishLater(done, invalid(error));
        return;
    }
    const quint64 generation = link_.connectionGeneration();
    const bool userDefined = parameters.baudRate == protocol::kUserDefinedBaud;
    // Built before the first request and captured by value, so the follow-up does not depend on
    // bitTiming outliving this call.
    const QByteArray timingCommand =
        bytes(protocol::bitTimingCommand(bitTiming[0].toStdString(), bitTiming[1].toStdString()));
    request(protocol::kReplySettingAck, bytes(protocol::canParameterCommand(parameters)),
            [=, this](const Result &result) {
                if (!result.accepted() || !userDefined) {
                    finish(done, result);
                    return;
                }
                // The follow-up belongs to the connection that took the parameters.
                if (generation != link_.connectionGeneration()) {
                    finish(done, {Outcome::ConnectionLost, {}});
                    return;
                }
                request(protocol::kReplySettingAck, timingCommand,
                        [this, done](const Result &timing) { finish(done, timing); });
            });
}

void Operations::setCanDefaults(Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    // The result of sendCanData is ignored, so a closed data channel does not fail the operation.
    const QByteArray command = bytes(protocol::kCanDefaultsCommand);
    // The copy on the data channel is not answered; the configuration channel decides.
    link_.sendCanData(command);
    request(protocol::kReplySettingAck, command,
            [this, done](const Result &result) { finish(done, result); });
}

// Only these two kinds of address take effect through a restart; for any other kind a requested
// restart is skipped.
bool Operations::takenOnRestart(protocol::AddressKind kind)
{
    return kind == protocol::AddressKind::IpAddress || kind == protocol::AddressKind::PairRemoteIp;
}

void Operations::setAddress(protocol::AddressKind kind, const QString &dotted, AfterAddress after,
                            Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    const protocol::AddressResult command = protocol::addressCommand(kind, dotted.toStdString());
    if (!command.ok) {
        const QString error = QString::fromStdString(command.error);
        finishLater(done, invalid(error));
        return;
    }
    const bool restart = after == AfterAddress::Restart && takenOnRestart(kind);
    request(protocol::kReplyAddressAck, QByteArray::fromStdString(command.text),
            [this, done, restart](const Result &result) {
                // running_ is cleared first; otherwise the busy check in restartGateway would
                // refuse the restart.
                running_ = false;
                if (result.accepted() && restart)
                    restartGateway(done);
                else
                    finish(done, result);
            });
}

void Operations::restartGateway(Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    // A false return means the reset could not be written, and it is reported as not connected; no
    // reply to the reset is awaited.
    if (!link_.sendConfig(bytes(protocol::kResetCommand))) {
        finishLater(done, {Outcome::NotConnected, {}});
        return;
    }
    // After the pause the channels are closed and channelsClosed is emitted before done gets
    // Accepted. Nothing here confirms that the gateway actually restarted.
    QTimer::singleShot(kRestartPauseMs, Qt::PreciseTimer, this, [this, done] {
        link_.closeChannels();
        running_ = false;
        Q_EMIT channelsClosed();
        if (done)
            done({Outcome::Accepted, {}});
    });
}

void Operations::setSerialPort(int port, const protocol::SerialSettings &settings, Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    // Only ports 0 and 1 are accepted, and every list must hold a valid selection.
    if ((port != 0 && port != 1) || !inList(settings.baudRate, protocol::kSerialBaudRates) ||
        !inList(settings.dataBits, protocol::kSerialDataBits) ||
        !inList(settings.parity, protocol::kSerialParities) ||
        !inList(settings.stopBits, protocol::kSerialStopBits)) {
        finishLater(done, invalid(QStringLiteral("Every serial port list needs a selection.")));
        return;
    }
    request(protocol::kReplySettingAck,
            QByteArray::fromStdString(protocol::serialPortCommand(port, settings)),
            [this, done, port, settings](const Result &result) {
                // The gateway kept its old settings unless it acknowledged.
                if (result.accepted())
                    link_.state().ComSettings[std::size_t(port)] =
                        QString::fromStdString(protocol::serialPortRecord(port, settings));
                finish(done, result);
            });
}

void Operations::setWebText(protocol::WebField field, const QString &text, Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    // Any character outside Latin-1 fails the round trip below. The printable check and the length
    // limit apply to the text with its surrounding spaces trimmed, which is also what gets sent.
    const QByteArray latin1 = text.toLatin1();
    const std::string trimmed = protocol::trimSpaces(latin1.toStdString());
    const bool printable = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) != 0x7F;
    });
    if (QString::fromLatin1(latin1) != text || !printable ||
        trimmed.size() > protocol::kWebTextMaxLength) {
        finishLater(done, invalid(QStringLiteral("The text holds at most %1 printable Latin-1 "
                                                 "characters.")
                                      .arg(protocol::kWebTextMaxLength)));
        return;
    }
    request(protocol::kReplySettingAck,
            QByteArray::fromStdString(protocol::webLoginCommand(field, trimmed)),
            [this, done](const Result &result) { finish(done, result); });
}

void Operations::setPairLink(int enabled, int protocol, int role, Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    // The command holds one digit per value.
    const auto digit = [](int value) {
        return value >= 0 && value <= 9;
    };
    if (!digit(enabled) || !digit(protocol) || !digit(role)) {
        finishLater(done, invalid(QStringLiteral("The pair link values are one digit each.")));
        return;
    }
    request(protocol::kReplySettingAck,
            QByteArray::fromStdString(protocol::pairLinkCommand(enabled, protocol, role)),
            [this, done](const Result &result) { finish(done, result); });
}

// Unlike the requests, the reply here is whatever console text arrives next: showConsoleText ends
// the pending command and uses that text as the detail.
void Operations::sendCommand(const QByteArray &text, Done done)
{
    if (refuseIfBusy(done))
        return;
    running_ = true;
    // What the channel held before the command leaves goes to the console, not to the reply.
    if (!link_.sendConfig(text)) {
        finishLater(done, {Outcome::NotConnected, {}});
        return;
    }
    // The generation lets endCommand tell a timeout on a replaced connection apart from a real
    // lack of reply.
    command_ = PendingCommand{std::move(done), link_.connectionGeneration()};
    // A negative reply timeout is clamped to zero, and a zero deadline fires on the next pass of
    // the event loop.
    commandDeadline_.start(std::max<int>(link_.state().ReplyTimeout, 0));
}

// Stopping the deadline first keeps it from firing for a command that has already ended, and
// command_ is emptied before the end is queued.
void Operations::endCommand(Result result)
{
    commandDeadline_.stop();
    PendingCommand command = std::move(*command_);
    command_.reset();
    // A timeout on a connection that was replaced in the meantime is reported as a lost
    // connection.
    if (result.outcome == Outcome::NoReply && command.generation != link_.connectionGeneration())
        result.outcome = Outcome::ConnectionLost;
    // From the event loop, as every other end.
    finishLater(std::move(command.done), result);
}

// Not a queued operation: it neither checks nor sets running_ and returns its result at once, a
// default Result when the frame was written.
Result Operations::sendFrame(const protocol::CanFrame &frame)
{
    const std::optional<std::string> text = protocol::gatewayFrameText(frame);
    if (!text)
        return invalid(QStringLiteral("The gateway's frame text cannot express this frame."));
    // The gateway's frame text is sent terminated by a carriage return.
    if (!link_.sendCanData(QByteArray::fromStdString(*text) + '\r'))
        return {Outcome::NotConnected, {}};
    return {};
}

// Each update goes to status_ and to the downstream view, if there is one; statusFieldArrived is
// emitted only when status_ returns a field.
void Operations::applyReplyUpdate(const protocol::FieldUpdate &update)
{
    const std::optional<StatusField> field = status_.apply(update);
    if (downstream_)
        downstream_->applyReplyUpdate(update);
    if (field)
        Q_EMIT statusFieldArrived(*field);
}

void Operations::showConsoleText(const QString &text)
{
    if (downstream_)
        downstream_->showConsoleText(text);
    // Any console text ends a pending command, so the first text after sendCommand becomes its
    // reply.
    if (command_)
        endCommand({Outcome::Accepted, text});
}

// link_ is built over state_, and operations_ over link_, so these members must stay declared in
// that order.
Session::Session(link::Ports ports, QObject *parent)
    : QObject(parent), link_(state_, ports), operations_(link_)
{
    openDeadline_.setSingleShot(true);
    openDeadline_.setTimerType(Qt::PreciseTimer);
    connect(&openDeadline_, &QTimer::timeout, this,
            [this] { endOpen(false, QStringLiteral("no connection within the timeout")); });
    configDelay_.setSingleShot(true);
    configDelay_.setTimerType(Qt::PreciseTimer);
    connect(&configDelay_, &QTimer::timeout, this, [this] { link_.openConfigChannel(host_); });
    // Both sockets share these handlers, and they act only while an open is pending: the open
    // succeeds once every channel is up, and an error on either socket fails it.
    for (QTcpSocket *socket : {&link_.CanDataChannel(), &link_.ConfigChannel()}) {
        connect(socket, &QTcpSocket::connected, this, [this] {
            if (openDone_ && channelsUp())
                endOpen(true, {});
        });
        connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
            if (openDone_)
                endOpen(false, socket->errorString());
        });
    }
}

Session::~Session() = default;

void Session::open(const QString &host, int timeoutMs,
                   std::function<void(bool opened, const QString &reason)> done,
                   FrameChannel *heldData)
{
    host_ = host.trimmed();
    state_.GatewayIP = host_;
    // The timeout is clamped to what the 16-bit reply timeout holds, 0 to 32767 ms.
    state_.ReplyTimeout =
        std::int16_t(std::clamp(timeoutMs, 0, int(std::numeric_limits<std::int16_t>::max())));
    openDone_ = std::move(done);
    // A new attempt number drops any end still queued for an earlier attempt.
    ++openAttempt_;
    // opening_ is true only while this call runs, so endOpen can tell that an end happened inside
    // open() and defer it.
    const QScopedValueRollback opening(opening_, true);
    // Drops the handlers of a channel held by an earlier open before any new ones are connected.
    releaseHeldData();
    if (heldData) {
        heldData_ = heldData;
        heldDataConnections_ = {
            connect(heldData, &FrameChannel::opened, this,
                    [this] {
                        if (openDone_ && channelsUp())
                            endOpen(true, {});
                    }),
            connect(heldData, &FrameChannel::lost, this, [this](const QString &reason) {
                if (openDone_)
                    endOpen(false, QStringLiteral("data channel: ") + reason);
            })};
        // A held data channel that is already open needs no delay: only the configuration channel
        // is opened, and the deadline is the timeout alone.
        if (heldData->isOpen()) {
            openDeadline_.start(std::max(timeoutMs, 0));
            link_.openConfigChannel(host_);
            return;
        }
    }
    // Armed before the channel starts: a failure inside connectToHost() ends the open at once,
    // and nothing may restart these timers after it.
    configDelay_.start(kConfigChannelDelayMs);
    // The deadline covers the delay before the configuration channel plus the timeout.
    openDeadline_.start(kConfigChannelDelayMs + std::max(timeoutMs, 0));
    if (!heldData)
        link_.openCanDataChannel(host_);
    else if (heldData->socket().state() == QAbstractSocket::UnconnectedState)
        heldData->open(host_, link_.ports().canData, std::max(timeoutMs, 0));
    // Else another session is opening it: its opened() or lost() counts for this one too.
}

// The data channel counts as up through the held channel when there is one, otherwise through the
// link's own socket.
bool Session::channelsUp() const
{
    return link_.configConnected() && (heldData_ ? heldData_->isOpen() : link_.canDataConnected());
}

// Disconnects only this session's handlers; the held channel itself stays open.
void Session::releaseHeldData()
{
    for (QMetaObject::Connection &connection : heldDataConnections_)
        disconnect(connection);
    heldData_ = nullptr;
}

// Both timers are stopped and the held channel released first, so no later timeout or signal ends
// the same open twice. A failure also closes the channels.
void Session::endOpen(bool opened, const QString &reason)
{
    openDeadline_.stop();
    configDelay_.stop();
    releaseHeldData();
    if (!opened)
        link_.closeChannels();
    // A channel that has just connected, in the event loop: at once, which spares a program
    // that opens many sessions a wake-up of its loop for each.
    if (opened && !opening_) {
        std::exchange(openDone_, nullptr)(true, {});
        return;
    }
    // From the event loop, as every other report: the failure may come inside open().
    const quint64 attempt = openAttempt_;
    QTimer::singleShot(0, this, [this, attempt, opened, reason, done = std::move(openDone_)] {
        if (attempt == openAttempt_)
            done(opened, reason);
    });
    openDone_ = nullptr;
}

void Session::close()
{
    // Bumping the attempt drops any deferred end, so done is never called for the open in
    // progress.
    ++openAttempt_;
    openDeadline_.stop();
    configDelay_.stop();
    releaseHeldData();
    openDone_ = nullptr;
    link_.closeChannels();
}

} // namespace talvex::gateway
