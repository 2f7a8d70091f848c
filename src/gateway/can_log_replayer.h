// SPDX-License-Identifier: MIT
// Replays a candump or ASC log on the CAN data channel with the frames' original spacing.
#pragma once

#include "gateway/can_log_file.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;

namespace talvex::link {
class GatewayLink;
}

namespace talvex::gateway {

// Which of a log's frames are sent.
enum class ReplayFrames { All, TxOnly, RxOnly };

class CanLogReplayer final : public QObject {
    Q_OBJECT
public:
    // What one pass of the event loop does at most, so that the window stays responsive whatever
    // the log holds: frames sent in one write, lines read.
    static constexpr int kMaxFramesPerPass = 1000;
    static constexpr int kMaxLinesPerPass = 5000;
    // Progress is reported at most this often (and at the end): each report redraws the window,
    // which a frame falling due meanwhile would wait for.
    static constexpr int kProgressEveryMs = 200;
    // Output the network has not taken yet beyond which sending waits: a log denser than the
    // link can carry must not pile up in memory.
    static constexpr qint64 kHighWaterBytes = 64 * 1024;

    // Writes frame text (frames with their carriage returns) to the data channel; false when
    // the channel is down.
    using Write = std::function<bool(const QByteArray &text)>;
    // Replays onto socket, the data channel, through write (the window logs what it writes).
    CanLogReplayer(QTcpSocket &socket, Write write, QObject *parent = nullptr);
    // The window's data channel, through the Send button's path.
    explicit CanLogReplayer(link::GatewayLink &link, QObject *parent = nullptr);

    // Opens a log for replay; false, with errorString(), when it cannot be read. Its content
    // tells a candump log from an ASC one. Stops a replay that runs.
    bool open(const QString &path);
    // The same for a log that arrives as it is written (a pipe): read as it comes, each frame
    // sent once it has arrived and is due; its first line tells its format. name only names it.
    // It can be replayed once.
    void openStream(std::unique_ptr<QIODevice> stream, const QString &name);
    // Times divided by rate: 2 plays twice as fast; 0 sends as fast as the channel takes them.
    void setRate(double rate) { rate_ = rate; }
    // Sends the chosen frames from the start of the log, each at its time after the first one
    // sent. False, with errorString(), when no log is open or the CAN data channel is down.
    bool start(ReplayFrames which);
    // Ends a replay early; finished() follows. A replay also ends when the CAN data channel
    // closes.
    void stop();

    bool running() const { return running_; }
    QString path() const { return name_; }
    // Bytes written but not yet handed to the network.
    qint64 pendingOutput() const;
    QString errorString() const { return error_; }

    // Of the replay that runs or ran last: the share of the log read (0 to 1), frames sent,
    // frames of the chosen direction the gateway cannot send (CAN FD, error frames, frames out
    // of its range), and lines that are neither a frame nor the format's own furniture.
    double progress() const;
    qint64 sentFrames() const { return sent_; }
    qint64 skippedFrames() const
    {
        return counts_.fdFrames + counts_.errorFrames + counts_.inexpressible;
    }
    qint64 unreadLines() const { return counts_.unreadable; }
    // The same by kind; frames counts the frames of the chosen direction read so far.
    const CanLogCounts &counts() const { return counts_; }

Q_SIGNALS:
    void progressed();
    // complete: the whole log was replayed and its last byte handed to the network; otherwise
    // stop() or a failure (errorString()) ended it.
    void finished(bool complete);

private:
    struct Pending {
        std::int64_t timeUs = 0;
        QByteArray text; // the frame as the gateway takes it, with its carriage return
    };
    enum class Read { Frame, End, Later, Waiting }; // Waiting: for a stream's next line

    Read readNext();
    std::optional<protocol::LogEntry> parseLine(const QByteArray &line);
    void pump();
    void outputWritten();
    void finish(bool complete);
    void reportProgress(bool now);

    QTcpSocket &socket_;
    Write write_;
    std::unique_ptr<QIODevice> file_;
    QString name_;
    double rate_ = 1;
    bool draining_ = false; // every frame written: waiting for the network to take the rest
    std::optional<CanLogFormat> format_;     // none: a stream's, told by its first line
    std::optional<CanLogLineReader> reader_; // one per replay: an ASC header sets it up
    bool streamStarted_ = false;
    ReplayFrames which_ = ReplayFrames::All;
    std::optional<Pending> next_;
    std::optional<std::int64_t> firstUs_; // the log time of the first frame sent
    QElapsedTimer clock_;                 // started when the first frame is sent
    QElapsedTimer sinceProgress_;
    QTimer timer_;
    bool running_ = false;
    qint64 sent_ = 0;
    CanLogCounts counts_;
    QString error_;
};

} // namespace talvex::gateway
