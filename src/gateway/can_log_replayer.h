// Replays a candump or ASC log on the CAN data channel with the frames' original spacing.
#pragma once

#include "gateway/can_log_file.h"

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <optional>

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

    explicit CanLogReplayer(link::GatewayLink &link, QObject *parent = nullptr);

    // Opens a log for replay (the format by its extension); false, with errorString(), when it
    // cannot be read. Stops a replay that runs.
    bool open(const QString &path);
    // Sends the chosen frames from the start of the log, each at its time after the first one
    // sent. False, with errorString(), when no log is open or the CAN data channel is down.
    bool start(ReplayFrames which);
    // Ends a replay early; finished() follows. A replay also ends when the CAN data channel
    // closes.
    void stop();

    bool running() const { return running_; }
    QString path() const { return file_.fileName(); }
    QString errorString() const { return error_; }

    // Of the replay that runs or ran last: the share of the log read (0 to 1), frames sent,
    // frames of the chosen direction the gateway cannot send (CAN FD, error frames, frames out
    // of its range), and lines that are neither a frame nor the format's own furniture.
    double progress() const;
    qint64 sentFrames() const { return sent_; }
    qint64 skippedFrames() const { return skipped_; }
    qint64 unreadLines() const { return unread_; }

Q_SIGNALS:
    void progressed();
    // complete: the whole log was replayed; otherwise stop() or a failure (errorString()) ended it.
    void finished(bool complete);

private:
    struct Pending {
        std::int64_t timeUs = 0;
        QByteArray text; // the frame as the gateway takes it, with its carriage return
    };
    enum class Read { Frame, End, Later };

    Read readNext();
    std::optional<protocol::LogEntry> parseLine(const QByteArray &line);
    void pump();
    void finish(bool complete);
    void reportProgress(bool now);

    link::GatewayLink &link_;
    QFile file_;
    CanLogFormat format_ = CanLogFormat::Candump;
    std::optional<CanLogLineReader> reader_; // one per replay: an ASC header sets it up
    ReplayFrames which_ = ReplayFrames::All;
    std::optional<Pending> next_;
    std::optional<std::int64_t> firstUs_; // the log time of the first frame sent
    QElapsedTimer clock_;                 // started when the first frame is sent
    QElapsedTimer sinceProgress_;
    QTimer timer_;
    bool running_ = false;
    qint64 sent_ = 0;
    qint64 skipped_ = 0;
    qint64 unread_ = 0;
    QString error_;
};

} // namespace talvex::gateway
