// The two channels to the gateway, the reply wait, the pauses and the start-up status read.
#pragma once

#include "link/shared_state.h"
#include "protocol/config_replies.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>
#include <vector>

namespace talvex::link {

// What the configuration reply dispatcher writes into: the main window (or a test double).
class ReplyView {
public:
    virtual ~ReplyView() = default;
    // One field update of an accepted reply, applied in order; behaviours that a change of the
    // control triggers (baud-rate selection, pair check box, tab change) run inside.
    virtual void applyReplyUpdate(const protocol::FieldUpdate &update) = 0;
    // Text that arrived while no reply was expected.
    virtual void showConsoleText(const QString &text) = 0;
    // The position selected in CANBaudText (-1 for none); decides the bit-timing query.
    virtual int selectedBaudRateIndex() const = 0;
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
    // abandonConnectionWait() is called or a connected channel is lost. Returns bothConnected().
    bool waitForConnection(int timeoutMs);
    void abandonConnectionWait();
    // Closes the CAN data channel, then the configuration channel; both are closed on return.
    // Pending output is flushed first. Our own close is never reported as channelLost().
    void closeChannels();

    // Sends text on the configuration channel under reply code `code` and waits up to
    // ReplyTimeout for its acceptance. Ends at once, false, when a channel is lost.
    bool AwaitConfigReply(int code, const QByteArray &text);
    // True while a reply wait runs: a second setting must be refused (beep, nothing sent).
    bool awaitingReply() const { return awaitDepth_ > 0; }
    // A pause of ms milliseconds during which events run (no CPU spent waiting).
    void Delay(int ms);
    // The fifteen status queries; true when every step was answered.
    bool ReadGatewayStatus();

    // One write each; false when the channel is not connected or the write fails.
    bool sendConfig(const QByteArray &text);
    bool sendCanData(const QByteArray &text);

    // The dispatcher of every configuration-channel arrival (public for tests).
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
    enum class WaitKind { Reply, Connection, Pause };

    // One nested event loop of at most timeoutMs (one event pass at least), ended early by
    // endWaits() of its kind.
    void runWait(WaitKind kind, int timeoutMs);
    void endWaits(WaitKind kind);
    void takeConfigArrival();
    void onChannelDisconnected();
    void applySharedUpdate(const protocol::FieldUpdate &update);

    SharedState &state_;
    Ports ports_;
    ReplyView *view_ = nullptr;
    QTcpSocket canData_;
    QTcpSocket config_;
    int awaitDepth_ = 0;
    std::vector<WaitLoop *> waits_; // innermost last
    bool closingChannels_ = false;  // our own close is not a lost channel
    bool lossReported_ = false;     // channelLost() once per connection
    bool connectionAbandoned_ = false;
};

} // namespace talvex::link
