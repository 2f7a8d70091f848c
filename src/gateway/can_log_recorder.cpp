// SPDX-License-Identifier: MIT
// Writing a CAN log: lines gathered in memory and written in chunks on a short timer, or at once
// when a reader follows the log live.
#include "gateway/can_log_recorder.h"

#include "protocol/asc_log.h"
#include "protocol/candump_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvex::gateway {

CanLogRecorder::CanLogRecorder(QObject *parent) : QObject(parent)
{
    writeTimer_.setInterval(kWriteEveryMs);
    // Each tick writes whatever is buffered, so a slow stream still reaches the file within
    // kWriteEveryMs. A failed write stops the log through fail().
    connect(&writeTimer_, &QTimer::timeout, this, [this] {
        if (!buffer_.empty() && !writeBuffer())
            fail();
    });
}

CanLogRecorder::~CanLogRecorder()
{
    // stop() writes the buffered lines and any ASC footer before the file closes.
    stop();
}

bool CanLogRecorder::start(const QString &path, std::int64_t startUs)
{
    // Opens in the format the extension names, in chunked mode, then writes the header. A failure
    // at either step gives false.
    return open(path, std::nullopt, Writing::Chunked) && start(startUs);
}

bool CanLogRecorder::open(const QString &path, std::optional<CanLogFormat> format, Writing writing)
{
    // Stopping first closes any previous log, writing out its rest, before the counters and buffer
    // are reset for the new one.
    stop();
    error_.clear();
    frames_ = 0;
    dropped_ = 0;
    bufferedFrames_ = 0;
    buffer_.clear();
    writing_ = writing;
    // Unbuffered: the chunks gathered here are the buffer.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;
    // Without a given format, openCanLog picks it from the extension and fails when the path names
    // none.
    if (!format)
        return openCanLog(file_, path, mode, format_, error_);
    format_ = *format;
    if (writing == Writing::Live)
        return openLive(path);
    bool opened = false;
    if (path.isEmpty() || path == u"-") {
        // DontCloseHandle keeps closing the QFile from closing the process's standard output.
        opened = file_.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered,
                            QFileDevice::DontCloseHandle);
    } else {
        file_.setFileName(path);
        opened = file_.open(mode);
    }
    if (!opened)
        error_ = file_.errorString();
    return opened;
}

bool CanLogRecorder::openLive(const QString &path)
{
    const auto report = [this](int error) {
        // From the writer's thread: the log stops in this one.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                // A report that arrives after the log was closed finds live_ empty and is ignored.
                if (!live_)
                    return;
                error_ = QString::fromLocal8Bit(std::strerror(error));
                close();
                Q_EMIT failed(error_);
            },
            Qt::QueuedConnection);
    };
    live_ = std::make_unique<StreamWriter>(kLiveBufferBytes);
    if (path.isEmpty() || path == u"-") {
        // The flag passed to start() is false only for standard output, which this code did not
        // open; the descriptors opened below pass true.
        live_->start(STDOUT_FILENO, false, report);
        return true;
    }
    file_.setFileName(path);
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        // A FIFO's open waits for its reader: without one yet, the writer's thread waits for it.
        const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            live_->start(fd, true, report);
            return true;
        }
        // ENXIO is what a non-blocking write-open of a FIFO returns when no reader has it open
        // yet.
        if (errno == ENXIO) {
            live_->startOpening(name.toStdString(), report);
            return true;
        }
    } else {
        // The mode 0666 is further reduced by the process umask.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            live_->start(fd, true, report);
            return true;
        }
    }
    // Any other failed open, including a FIFO error other than ENXIO, ends here with errno's text.
    error_ = QString::fromLocal8Bit(std::strerror(errno));
    live_.reset();
    return false;
}

bool CanLogRecorder::start(std::int64_t startUs)
{
    // Starting needs an open output, either the file or the live writer, and a log that is not
    // already running.
    if ((!file_.isOpen() && !live_) || started_)
        return false;
    if (writing_ == Writing::Chunked)
        buffer_.reserve(kChunkBytes + 4096);
    if (format_ == CanLogFormat::Asc) {
        asc_ = std::make_unique<protocol::AscWriter>(startUs);
        // The ASC header becomes the first buffered content. For candump the buffer is empty, and
        // this write writes nothing and succeeds.
        buffer_ = asc_->header();
    }
    if (!writeBuffer()) {
        error_ = file_.errorString();
        close();
        return false;
    }
    started_ = true;
    if (writing_ == Writing::Chunked)
        writeTimer_.start();
    return true;
}

bool CanLogRecorder::stop()
{
    // A log opened but never started is closed with nothing written and counts as success.
    if (!started_) {
        close();
        return true;
    }
    writeTimer_.stop();
    // Only ASC logs get a footer; candump logs end with their last frame line.
    if (asc_)
        buffer_ += protocol::AscWriter::footer();
    bool ok = writeBuffer();
    if (!ok)
        error_ = file_.errorString();
    if (live_) {
        // finish() gives the reader up to kLiveDrainMs to take the rest. The result is kBlocked if
        // the reader stopped taking, otherwise an errno value or 0.
        const int end = live_->finish(kLiveDrainMs);
        if (end == StreamWriter::kBlocked)
            error_ = QStringLiteral("the output took nothing more for %1 ms: the log is cut short")
                         .arg(kLiveDrainMs);
        else if (end != 0)
            error_ = QString::fromLocal8Bit(std::strerror(end));
        else if (dropped_ > 0)
            error_ = QStringLiteral("%1 of %2 frames were dropped: the output did not keep up")
                         .arg(dropped_)
                         .arg(frames_);
        // A live log succeeds only if the writer ended cleanly and no frame was dropped; for
        // example, 20 dropped of 1000 makes stop() false.
        ok = end == 0 && dropped_ == 0;
    }
    close();
    return ok;
}

void CanLogRecorder::append(const std::vector<protocol::LogRecord> &records)
{
    // Records that arrive while the log is not running are neither written nor counted.
    if (!running())
        return;
    for (const protocol::LogRecord &record : records) {
        if (asc_) {
            asc_->appendFrame(buffer_, record);
        } else if (suffix_) {
            protocol::appendCandumpLine(line_, record);
            // appendCandumpLine ends the line with '\n'. It is removed so the suffix lands before
            // it, then added back, and line_ is reused across records.
            line_.pop_back(); // the line feed, after the suffix
            suffix_(line_, record.frame);
            buffer_ += line_;
            buffer_ += '\n';
            line_.clear();
        } else {
            protocol::appendCandumpLine(buffer_, record);
        }
    }
    frames_ += qint64(records.size());
    bufferedFrames_ += qint64(records.size());
    // A live log hands over every append at once; a chunked log writes only once 256 KiB have
    // gathered and leaves the rest to the timer.
    if ((writing_ == Writing::Live || buffer_.size() >= kChunkBytes) && !writeBuffer())
        fail();
}

bool CanLogRecorder::writeBuffer()
{
    if (live_) {
        // A failed write reaches failed() from the writer; a full buffer drops what it holds.
        if (!live_->append(buffer_))
            dropped_ += bufferedFrames_;
        buffer_.clear();
        bufferedFrames_ = 0;
        // The count sent is the number of frames that reached the writer, not how many were
        // dropped.
        Q_EMIT written(frames_ - dropped_);
        return true;
    }
    const char *data = buffer_.data();
    qint64 left = qint64(buffer_.size());
    // Loops over partial writes. A write of zero or fewer bytes returns false and leaves the
    // buffer as it is.
    while (left > 0) {
        const qint64 written = file_.write(data, left);
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    buffer_.clear();
    bufferedFrames_ = 0;
    Q_EMIT written(frames_);
    return true;
}

void CanLogRecorder::fail()
{
    // The message comes from file_, the output that chunked writes go to.
    error_ = file_.errorString();
    close();
    Q_EMIT failed(error_);
}

void CanLogRecorder::close()
{
    // close() can be called more than once. finish(0) gives a live writer no drain time, and
    // shrink_to_fit frees the chunk reservation.
    started_ = false;
    writeTimer_.stop();
    if (live_)
        live_->finish(0);
    live_.reset();
    file_.close();
    asc_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

} // namespace talvex::gateway
