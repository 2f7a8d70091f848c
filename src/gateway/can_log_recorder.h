// SPDX-License-Identifier: MIT
// A CAN log being written: frame records in candump or ASC lines, through a buffer to a file or
// standard output.
#pragma once

#include "gateway/can_log_file.h"
#include "gateway/stream_writer.h"
#include "protocol/can_log.h"

#include <QFile>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvex::protocol {
class AscWriter;
}

namespace talvex::gateway {

class CanLogRecorder final : public QObject {
    Q_OBJECT
public:
    // The file is written in chunks of about this size, and at least this often while frames
    // come, so that it stays current without a write per frame.
    static constexpr std::size_t kChunkBytes = 256 * 1024;
    static constexpr int kWriteEveryMs = 250;

    enum class Writing {
        Chunked, // in chunks, on the timer: a long log at a high rate costs few writes
        // Each append at once, by a writer thread: a reader at the other end of a pipe sees
        // every frame, and one that stops reading never blocks the caller.
        Live,
    };
    // A live log's output not taken by its reader yet, at most; frames beyond are dropped and
    // counted. At the stop, the reader is given this long to take the rest.
    static constexpr std::size_t kLiveBufferBytes = 4 * 1024 * 1024;
    static constexpr int kLiveDrainMs = 1000;

    explicit CanLogRecorder(QObject *parent = nullptr);
    // Stops a running log: what is buffered is written.
    ~CanLogRecorder() override;

    // Creates (or empties) the file in the format its extension names and writes the format's
    // header; startUs (microseconds since the epoch) is the start of the measurement. False,
    // with errorString(), when the extension names no format or the file cannot be written.
    bool start(const QString &path, std::int64_t startUs);
    // Creates (or empties) the log's file without writing to it yet: standard output for an
    // empty path or "-". format is the log's format, or std::nullopt for the one the path's
    // extension names (false when it names none). False, with errorString(), when the file
    // cannot be created.
    bool open(const QString &path, std::optional<CanLogFormat> format, Writing writing);
    // Writes the header of the log open() made: the log runs from here on. False, with
    // errorString(), when that write failed (the log is closed then).
    bool start(std::int64_t startUs);
    // Writes what is buffered and the format's footer, and closes the file. False, with
    // errorString(), when that write failed. A log opened but never started is closed empty.
    bool stop();

    bool running() const { return started_; }
    QString path() const { return file_.fileName(); }
    QString errorString() const { return error_; }
    // Frames taken since the start, written or still buffered.
    qint64 frameCount() const { return frames_; }
    // Of those, frames a live log dropped because its reader did not keep up.
    qint64 droppedFrames() const { return dropped_; }

    void append(const std::vector<protocol::LogRecord> &records);

    // Adds to each candump line, before its line feed (a decoded frame's signals, for one).
    using LineSuffix = std::function<void(std::string &line, const protocol::CanFrame &frame)>;
    void setLineSuffix(LineSuffix suffix) { suffix_ = std::move(suffix); }

Q_SIGNALS:
    // The file holds frames up to frameCount(); emitted after each write.
    void written(qint64 frames);
    // A write failed: the log has been stopped (the file keeps what was written before).
    void failed(const QString &message);

private:
    bool openLive(const QString &path);
    bool writeBuffer();
    void fail();
    void close();

    QFile file_;
    std::unique_ptr<StreamWriter> live_; // a live log's output
    qint64 bufferedFrames_ = 0;          // frames in buffer_
    qint64 dropped_ = 0;
    CanLogFormat format_ = CanLogFormat::Candump;
    Writing writing_ = Writing::Chunked;
    bool started_ = false;
    std::unique_ptr<protocol::AscWriter> asc_;
    std::string buffer_;
    qint64 frames_ = 0;
    QString error_;
    QTimer writeTimer_;
    LineSuffix suffix_;
    std::string line_;
};

} // namespace talvex::gateway
