// SPDX-License-Identifier: MIT
// The two channels to the gateway, configuration requests and their waits, the pauses and the
// start-up status read.
#pragma once

#include "link/shared_state.h"
#include "protocol/config_commands.h"
#include "protocol/config_replies.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

namespace talvex::link {

// How one configuration request ended.
enum class RequestEnd {
    Accepted,       // its reply passed the acceptance test (or stopped at an unusable field)
    Rejected,       // a reply came and failed the test; known when the wait has run out
    NoReply,        // nothing acceptable came within ReplyTimeout
    ConnectionLost, // the connection it was sent on ended first (closed, lost, or replaced)
    Busy,           // another request was running: nothing was sent
    NotConnected,   // the configuration channel was not connected: nothing was sent
};

// Called once with the end of a request.
using RequestDone = std::function<void(RequestEnd)>;

// Where the configuration reply dispatcher hands the gateway's fields: the operations, and through
// them the main window (or a test double).
class ReplyView {
public:
    virtual ~ReplyView() = default;
    // One gateway field of an accepted reply, in the reply's order.
    virtual void applyReplyUpdate(const protocol::FieldUpdate &update) = 0;
    // Text that arrived while no reply was expected, or that the channel held when a command
    // was about to leave.
    virtual void showConsoleText(const QString &text) = 0;
};

struct Ports {
    quint16 canData = 10003;
    quint16 config = 10000;
};

class GatewayLink : public QObject {
    Q_OBJECT
public:
    explicit GatewayLink(SharedState &state, Ports ports = {}, QObject *parent = nullptr);
    ~GatewayLink() override;

    SharedState &state() { return state_; }
    const Ports &ports() const { return ports_; }
    void setView(ReplyView *view) { view_ = view; }

    QTcpSocket &CanDataChannel() { return canData_; }
    QTcpSocket &ConfigChannel() { return config_; }
    bool canDataConnected() const;
    bool configConnected() const;
    bool bothConnected() const { return canDataConnected() && configConnected(); }
    bool bothClosed() const;

    // Starts connecting one channel to host (already trimmed); returns at once.
    void openCanDataChannel(const QString &host);
    void openConfigChannel(const QString &host);
    // Waits until both channels are connected or timeoutMs has passed (one event pass at
    // least, none when both are connected already); ends early, false, when
    // abandonConnectionWait() is called, a connected channel is lost, or either channel has
    // failed to connect (connectionError() says why). Returns bothConnected().
    bool waitForConnection(int timeoutMs);
    void abandonConnectionWait();
    // Why a channel of the latest opening failed to connect ("data channel 10.0.0.1:10003:
    // Connection refused"); empty while none has.
    const QString &connectionError() const { return connectionError_; }
    // The same failure in a sentence for a message box: "Connection refused by 10.0.0.1:10000",
    // or Qt's words and the address; empty while none has.
    const QString &connectionFailureCause() const { return connectionCause_; }
    // Closes the CAN data channel, then the configuration channel; both are closed on return.
    // Pending output is flushed first. Our own close is never reported as channelLost().
    void closeChannels();

    // One request: first hands what the configuration channel already holds to the console (it
    // came before the command, so it is not its reply), then sends text under reply code `code`
    // and waits, without blocking, up to ReplyTimeout for its acceptance. A reply of known length
    // that arrives in parts is joined before it is handled. `done` runs exactly once, from the
    // event loop, never inside this call; the request has ended (the code is back to 0, a
    // late reply goes to the console, the next request may start) before it runs. A request
    // whose connection has ended by then never reports Accepted. Returns whether the command was
    // sent: false means Busy or NotConnected follows.
    bool startConfigRequest(int code, const QByteArray &text, RequestDone done);
    // True while a request runs: a second setting must be refused (beep, nothing sent).
    bool awaitingReply() const { return request_.has_value(); }
    // Changes whenever a connection ends (closeChannels(), a lost channel): a caller that noted it
    // before a step knows whether what follows still belongs to the same connection.
    quint64 connectionGeneration() const { return generation_; }
    // A pause of ms milliseconds during which events run (no CPU spent waiting).
    void Delay(int ms);
    // The status queries (protocol::kStatusQueries), in order, each under its condition, which
    // the firmware code and the baud rate that the gateway reported earlier in this read decide;
    // `done` runs once, from the event loop, true when every step was answered. One read at a
    // time: a second start reports false. queries: the ones to send; the others are passed over
    // as if the read did not have them.
    void startStatusRead(std::function<void(bool)> done,
                         protocol::StatusQuerySet queries = protocol::kEveryStatusQuery);

    // One write each; false when the channel is not connected or the write fails. Unless a
    // request is waiting for its reply, what the configuration channel holds goes to the
    // console first.
    bool sendConfig(const QByteArray &text);
    bool sendCanData(const QByteArray &text);

    // Handles one reply, or console text, under the pending code (public for tests).
    void HandleConfigReply(const QByteArray &bytes);

Q_SIGNALS:
    // Every block that arrives on the CAN data channel, unchanged.
    void canDataArrived(const QByteArray &bytes);
    // Every text written on the CAN data channel, as written.
    void canDataSent(const QByteArray &bytes);
    // A connected channel was closed by the peer or failed; the window should disconnect.
    // Once per connection attempt; any reply or connection wait has ended by then.
    void channelLost();

private:
    class WaitLoop;
    enum class WaitKind { Connection, Pause };

    // The one running request.
    struct Request {
        quint64 generation = 0;
        RequestDone done;
        QElapsedTimer clock;
        int timeoutMs = 0;
        bool rejected = false;         // a reply failed the test; the wait runs on to its end
        QByteArray held;               // the first part of a reply of known length
        bool stepOfStatusRead = false; // reports at once when it ends from handlingEvent_
        quint64 number = 0;            // of requests_
    };

    // One nested event loop of at most timeoutMs (one event pass at least), ended early by
    // endWaits() of its kind.
    void runWait(WaitKind kind, int timeoutMs);
    void endWaits(WaitKind kind);
    // startConfigRequest(); stepOfStatusRead: a step of the status read, which goes on to the
    // next one at once when its reply arrives (see handlingEvent_).
    bool startRequest(int code, const QByteArray &text, RequestDone done, bool stepOfStatusRead);
    // askKernel false: only what the socket has read already (it has just read all there was).
    void handOverUnsolicited(bool askKernel = true);
    void takeConfigArrival();
    void replyDeadlinePassed();
    void nextStatusStep();
    void finishStatusRead(bool answered);
    void endRequest(RequestEnd end);
    // From the event loop: at once when now is true, else through a queued call.
    void report(quint64 generation, RequestEnd end, RequestDone done, bool now = false);
    void endConnection();
    void onChannelDisconnected();
    void applySharedUpdate(const protocol::FieldUpdate &update);

    SharedState &state_;
    Ports ports_;
    ReplyView *view_ = nullptr;
    QTcpSocket canData_;
    QTcpSocket config_;
    std::optional<Request> request_;
    struct StatusRead {
        std::size_t step = 0;
        std::function<void(bool)> done;
        int baudRate = -1; // as the CAN parameter reply of this read gave it, -1 before
        protocol::StatusQuerySet queries = protocol::kEveryStatusQuery;
    };
    std::optional<StatusRead> statusRead_;
    // Starts the next status step after one full event pass (a zero timer, unlike a posted call,
    // runs after the sockets have been read).
    QTimer statusStepPass_;
    QTimer replyDeadline_;
    QElapsedTimer clock_;
    qint64 deadlineDue_ = 0; // when replyDeadline_ passes, on clock_
    quint64 generation_ = 0;
    quint64 requests_ = 0;          // requests started so far
    std::vector<WaitLoop *> waits_; // innermost last
    bool closingChannels_ = false;  // our own close is not a lost channel
    bool lossReported_ = false;     // channelLost() once per connection
    bool connectionAbandoned_ = false;
    // True while the link handles an arrival on the configuration channel or a reply deadline,
    // straight from the event loop, and none of its own calls runs: a status step that ends then
    // starts the next one at once. A queued call per step would cost each step a wake-up of the
    // event loop, and a program reading a fleet polls every socket on each.
    bool handlingEvent_ = false;
    QString connectionError_;
    QString connectionCause_;
};

} // namespace talvex::link
