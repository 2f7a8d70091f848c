// SPDX-License-Identifier: MIT
// What a user does to a connected gateway, each one asynchronous call with a typed result: the
// status read, every setting with its acknowledgement rule and follow-up, a raw command, a frame.
#pragma once

#include "gateway/gateway_status.h"
#include "link/gateway_link.h"
#include "protocol/can_frame.h"
#include "protocol/can_parameters.h"
#include "protocol/config_commands.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <functional>
#include <optional>

namespace talvex::gateway {

class FrameChannel;

enum class Outcome {
    Accepted,       // acknowledged (a query: answered)
    Refused,        // the gateway answered something else than its acknowledgement
    NoReply,        // nothing acceptable within the reply timeout
    ConnectionLost, // the connection ended before the operation did
    InvalidInput,   // nothing sent: the values cannot be sent as they are (see detail)
    Busy,           // another operation was running: nothing sent
    NotConnected,   // nothing sent
};

struct Result {
    Outcome outcome = Outcome::Accepted;
    // InvalidInput: what is wrong, a sentence for the user; a raw command: the gateway's reply.
    QString detail;
    bool accepted() const { return outcome == Outcome::Accepted; }
};

// A word for logs and command-line output ("accepted", "refused by the gateway", ...).
QString outcomeText(Outcome outcome);

using Done = std::function<void(const Result &)>;

// Sits between the link and the window (or nothing): fills the status from every accepted reply
// and announces it field by field, then passes the reply on to the downstream view unchanged.
// Every call runs done exactly once, from the event loop, never inside the call.
class Operations : public QObject, public link::ReplyView {
    Q_OBJECT
public:
    explicit Operations(link::GatewayLink &link, QObject *parent = nullptr);
    ~Operations() override;

    link::GatewayLink &link() { return link_; }
    // The view that also receives every gateway field and console text (the window); may be null.
    void setDownstream(link::ReplyView *view) { downstream_ = view; }
    const GatewayStatus &status() const { return status_; }
    // An operation (or a link request) is running: a new one would be refused with Busy.
    bool busy() const;

    // The status queries (all fifteen unless queries chooses fewer); the status starts empty and
    // fills as the replies arrive.
    void readStatus(Done done, protocol::StatusQuerySet queries = protocol::kEveryStatusQuery);
    // The CAN parameters; with the baud rate "User Defined" the bit timing (BTR0, BTR1, two hex
    // digits each) follows once they are acknowledged, on the same connection only.
    void setCanParameters(const protocol::CanParameters &parameters,
                          const std::array<QString, 2> &bitTiming, Done done);
    // The default set: written to the data channel unanswered, then sent and acknowledged on
    // the configuration channel.
    void setCanDefaults(Done done);
    enum class AfterAddress { Stay, Restart };
    // Whether the gateway takes a new address of this kind only when it restarts (the IP
    // address and the pair remote IP).
    static bool takenOnRestart(protocol::AddressKind kind);
    // One address from its dotted text. With Restart, an acknowledged address that
    // takenOnRestart() names is followed by restartGateway() before done runs; other addresses
    // ignore it.
    void setAddress(protocol::AddressKind kind, const QString &dotted, AfterAddress after,
                    Done done);
    // "33reset", a pause of 200 ms, then both channels closed and channelsClosed() emitted.
    void restartGateway(Done done);
    // port 0 = COM1, 1 = COM2; positions in the serial lists. Acknowledged, the shared record
    // of the port is the new one.
    void setSerialPort(int port, const protocol::SerialSettings &settings, Done done);
    // The web ID or password; spaces around the text are not part of it.
    void setWebText(protocol::WebField field, const QString &text, Done done);
    // Each value one digit: 0 or 1 mean off/on, TCP/UDP, Server/Client; another digit that the
    // gateway reported is sent back as it is.
    void setPairLink(int enabled, int protocol, int role, Done done);
    // Sends text as it is; the next text that arrives on the configuration channel within the
    // reply timeout is its reply (Accepted, detail = the reply).
    void sendCommand(const QByteArray &text, Done done);
    // One frame to the data channel; nothing is awaited, so the result is immediate.
    Result sendFrame(const protocol::CanFrame &frame);

    // ReplyView
    void applyReplyUpdate(const protocol::FieldUpdate &update) override;
    void showConsoleText(const QString &text) override;

Q_SIGNALS:
    // A status field was filled by a reply that has just arrived.
    void statusFieldArrived(talvex::gateway::StatusField field);
    // restartGateway() closed both channels: the caller is disconnected now.
    void channelsClosed();

private:
    // Reports from the event loop and frees the operation slot first.
    void finish(Done done, Result result);
    void finishLater(Done done, Result result);
    // Starts one request under the operation slot; then(result) runs once it ended.
    void request(int code, const QByteArray &text, Done then);
    bool refuseIfBusy(const Done &done);
    void endCommand(Result result);

    link::GatewayLink &link_;
    link::ReplyView *downstream_ = nullptr;
    GatewayStatus status_;
    bool running_ = false;
    struct PendingCommand {
        Done done;
        quint64 generation = 0;
    };
    std::optional<PendingCommand> command_;
    QTimer commandDeadline_;
};

// One gateway for a program: its shared values, link and operations, opened without a nested
// event loop so that many sessions share one.
class Session : public QObject {
    Q_OBJECT
public:
    explicit Session(link::Ports ports = {}, QObject *parent = nullptr);
    ~Session() override;

    // Opens the data channel, then 200 ms later the configuration channel, as the gateway
    // expects; done(true) once both are connected, done(false, reason) after timeoutMs or when a
    // channel cannot be opened. timeoutMs is also the reply timeout (at most 32767 ms).
    // With heldData, a caller that holds the gateway's data channel itself lends it instead: the
    // session's own data channel stays closed (nothing it would write there is sent), so that a
    // gateway whose data port takes one client is never asked for a second. An open heldData
    // has been up for longer than the gateway's pause: the configuration channel opens at once.
    // A closed one is opened first, on the session's ports, then 200 ms later the configuration
    // channel as above; a loss of heldData during the open fails it. The session never closes
    // heldData, which must outlive the open.
    void open(const QString &host, int timeoutMs,
              std::function<void(bool opened, const QString &reason)> done,
              FrameChannel *heldData = nullptr);
    void close();

    const QString &host() const { return host_; }
    link::SharedState &state() { return state_; }
    link::GatewayLink &link() { return link_; }
    Operations &operations() { return operations_; }

private:
    void endOpen(bool opened, const QString &reason);
    // The channels the open waits for are connected.
    bool channelsUp() const;
    void releaseHeldData();

    QString host_;
    link::SharedState state_;
    link::GatewayLink link_;
    Operations operations_;
    QTimer openDeadline_;
    QTimer configDelay_;
    std::function<void(bool, const QString &)> openDone_;
    FrameChannel *heldData_ = nullptr; // during an open only
    std::array<QMetaObject::Connection, 2> heldDataConnections_;
    quint64 openAttempt_ = 0; // a report still queued belongs to the open it ended
    bool opening_ = false;    // inside open(): its end reports from the event loop
};

} // namespace talvex::gateway
