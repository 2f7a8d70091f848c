// SPDX-License-Identifier: MIT
// A program's connection to a gateway's CAN data channel: frames in, frames out, and its loss.
#pragma once

#include "gateway/can_traffic.h"
#include "protocol/can_frame.h"
#include "protocol/frame_stream.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <vector>

namespace talvex::gateway {

struct ReceivedFrame {
    protocol::CanFrame frame;
    std::optional<std::uint16_t> gatewayTimestampMs; // when the gateway stamps its frames
    std::int64_t hostTimeUs = 0; // when its bytes arrived here, microseconds since the Unix epoch
    // When it crossed the bus on the same clock: the gateway's stamps anchored to the arrival,
    // as the window logs and traces it.
    std::int64_t timeUs = 0;
};

class FrameChannel : public QObject {
    Q_OBJECT
public:
    // Bytes read from the connection ahead of the reader, at most.
    static constexpr qint64 kReadBufferBytes = 64 * 1024;

    explicit FrameChannel(QObject *parent = nullptr);
    ~FrameChannel() override;

    // Starts connecting to the gateway's data port; opened() or lost() follows, the latter at the
    // latest after timeoutMs. A channel already open is closed first.
    void open(const QString &host, quint16 port, int timeoutMs);
    // Closes after writing what is pending; our own close is never reported as lost().
    void close();
    bool isOpen() const;

    // Writes one frame as the gateway's frame text and a carriage return. False, nothing written,
    // when the channel is not open or the gateway's text cannot express the frame (an identifier
    // out of range, a DLC above 8, or above 9 on a remote frame).
    bool send(const protocol::CanFrame &frame);
    // Writes frame texts as they are (each with its carriage return); false when not open.
    bool write(const QByteArray &text);
    // The connection itself, for a sender that paces itself by its output (the log replayer).
    QTcpSocket &socket() { return socket_; }
    // Bytes written but not yet handed to the network: a fast sender paces itself by it.
    qint64 pendingOutput() const { return socket_.bytesToWrite(); }

    // The frames framesArrived() reports, as log records timed alike; valid during that call.
    const std::vector<protocol::LogRecord> &arrivedRecords() const { return records_; }

    // What arrived since the channel was created.
    std::uint64_t framesReceived() const { return framesReceived_; }
    std::uint64_t refusals() const { return refusals_; }
    std::uint64_t otherLines() const { return otherLines_; }

Q_SIGNALS:
    void opened();
    // The frames of one arrival, in order; the vector is valid during the call only.
    void framesArrived(const std::vector<talvex::gateway::ReceivedFrame> &frames);
    // The gateway answered a line it was sent with a BEL: it did not take it.
    void refused();
    // A line that is no frame (a command echoed back, noise); printable text or escaped.
    void otherLineArrived(const QString &text);
    // No connection within the timeout, or the open channel was closed by the gateway or failed.
    // Once per open(); the channel is closed when it is emitted.
    void lost(const QString &reason);
    // Part of what was written went to the network (pendingOutput() went down).
    void outputWritten();

private:
    void readArrival();
    void loseChannel(const QString &reason);

    QTcpSocket socket_;
    QTimer connectTimer_;
    TimedFrameReader reader_{protocol::Direction::Rx};
    std::vector<protocol::StreamItem> items_;
    std::vector<protocol::LogRecord> records_;
    std::vector<ReceivedFrame> frames_;
    bool closing_ = false;
    bool opening_ = false; // inside connectToHost()
    quint64 attempt_ = 0;  // a deferred loss belongs to the attempt it was noted in
    std::uint64_t framesReceived_ = 0;
    std::uint64_t refusals_ = 0;
    std::uint64_t otherLines_ = 0;
};

} // namespace talvex::gateway
