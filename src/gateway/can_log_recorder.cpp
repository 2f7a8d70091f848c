// SPDX-License-Identifier: MIT
// Writing a CAN log: lines gathered in memory and written in chunks on a short timer, or at once
// when a reader follows the log live.
#include "gateway/can_log_recorder.h"

#include "protocol/asc_log.h"
#include "protocol/candump_log.h"

#include <unistd.h>

namespace talvex::gateway {

CanLogRecorder::CanLogRecorder(QObject *parent) : QObject(parent)
{
    writeTimer_.setInterval(kWriteEveryMs);
    connect(&writeTimer_, &QTimer::timeout, this, [this] {
        if (!buffer_.empty() && !writeBuffer())
            fail();
    });
}

CanLogRecorder::~CanLogRecorder()
{
    stop();
}

bool CanLogRecorder::start(const QString &path, std::int64_t startUs)
{
    return open(path, std::nullopt, Writing::Chunked) && start(startUs);
}

bool CanLogRecorder::open(const QString &path, std::optional<CanLogFormat> format, Writing writing)
{
    stop();
    error_.clear();
    frames_ = 0;
    buffer_.clear();
    writing_ = writing;
    // Unbuffered: the chunks gathered here are the buffer.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered;
    if (!format)
        return openCanLog(file_, path, mode, format_, error_);
    format_ = *format;
    bool opened = false;
    if (path.isEmpty() || path == u"-") {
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

bool CanLogRecorder::start(std::int64_t startUs)
{
    if (!file_.isOpen() || started_)
        return false;
    if (writing_ == Writing::Chunked)
        buffer_.reserve(kChunkBytes + 4096);
    if (format_ == CanLogFormat::Asc) {
        asc_ = std::make_unique<protocol::AscWriter>(startUs);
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
    if (!started_) {
        close();
        return true;
    }
    writeTimer_.stop();
    if (asc_)
        buffer_ += protocol::AscWriter::footer();
    const bool ok = writeBuffer();
    if (!ok)
        error_ = file_.errorString();
    close();
    return ok;
}

void CanLogRecorder::append(const std::vector<protocol::LogRecord> &records)
{
    if (!running())
        return;
    for (const protocol::LogRecord &record : records) {
        if (asc_) {
            asc_->appendFrame(buffer_, record);
        } else if (suffix_) {
            protocol::appendCandumpLine(line_, record);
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
    if ((writing_ == Writing::Live || buffer_.size() >= kChunkBytes) && !writeBuffer())
        fail();
}

bool CanLogRecorder::writeBuffer()
{
    const char *data = buffer_.data();
    qint64 left = qint64(buffer_.size());
    while (left > 0) {
        const qint64 written = file_.write(data, left);
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    buffer_.clear();
    Q_EMIT written(frames_);
    return true;
}

void CanLogRecorder::fail()
{
    error_ = file_.errorString();
    close();
    Q_EMIT failed(error_);
}

void CanLogRecorder::close()
{
    started_ = false;
    writeTimer_.stop();
    file_.close();
    asc_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
}

} // namespace talvex::gateway
