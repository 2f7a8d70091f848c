// SPDX-License-Identifier: MIT
// Log replay: lines read as they fall due, frames written on the data channel at their time.
#include "gateway/can_log_replayer.h"

#include "link/gateway_link.h"
#include "protocol/frame_stream.h"

#include <QFile>
#include <QTcpSocket>
#include <algorithm>

namespace talvex::gateway {

namespace {

// Far longer than any frame line of either format; a longer one is read in pieces, each unread.
constexpr qint64 kMaxLineBytes = 4096;

bool wanted(ReplayFrames which, protocol::Direction direction)
{
    switch (which) {
    case ReplayFrames::All:
        return true;
    case ReplayFrames::TxOnly:
        return direction == protocol::Direction::Tx;
    case ReplayFrames::RxOnly:
        return direction == protocol::Direction::Rx;
    }
    return true;
}

// Timers count whole milliseconds: a frame is sent when it is due within half of one, so that it
// leaves at most that much early or late rather than up to a whole one late.
constexpr std::int64_t kDueWithinUs = 500;

// A long wait ends a little early and the rest is waited out from there: waking from a long sleep
// on a busy machine is late by more than from a short one.
int timerMs(std::int64_t waitUs)
{
    constexpr std::int64_t kFinalWaitUs = 3000;
    if (waitUs > kFinalWaitUs)
        return int((waitUs - kFinalWaitUs) / 1000) + 1;
    return int((waitUs - kDueWithinUs + 999) / 1000);
}

} // namespace

CanLogReplayer::CanLogReplayer(QTcpSocket &socket, Write write, QObject *parent)
    : QObject(parent), socket_(socket), write_(std::move(write))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CanLogReplayer::pump);
    connect(&socket_, &QTcpSocket::bytesWritten, this, &CanLogReplayer::outputWritten);
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (!running_)
            return;
        error_ = QStringLiteral("The CAN data channel was closed.");
        finish(false);
    });
}

CanLogReplayer::CanLogReplayer(link::GatewayLink &link, QObject *parent)
    : CanLogReplayer(
          link.CanDataChannel(), [&link](const QByteArray &text) { return link.sendCanData(text); },
          parent)
{
}

bool CanLogReplayer::open(const QString &path)
{
    if (running())
        stop();
    file_.reset();
    error_.clear();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly)) {
        error_ = file->errorString();
        return false;
    }
    format_ = detectCanLogFormat(*file, canLogFormat(path));
    file_ = std::move(file);
    name_ = path;
    return true;
}

void CanLogReplayer::openStream(std::unique_ptr<QIODevice> stream, const QString &name)
{
    if (running())
        stop();
    error_.clear();
    format_.reset();
    streamStarted_ = false;
    connect(stream.get(), &QIODevice::readyRead, this, [this] {
        if (running_ && !timer_.isActive())
            pump();
    });
    file_ = std::move(stream);
    name_ = name;
}

qint64 CanLogReplayer::pendingOutput() const
{
    return socket_.bytesToWrite();
}

bool CanLogReplayer::start(ReplayFrames which)
{
    if (running())
        stop();
    error_.clear();
    const bool stream = file_ && file_->isSequential();
    if (!file_ || (stream ? streamStarted_ : !file_->seek(0))) {
        error_ = QStringLiteral("No CAN log is open.");
        return false;
    }
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        error_ = QStringLiteral("Not connected to a gateway.");
        return false;
    }
    which_ = which;
    streamStarted_ = stream;
    if (format_)
        reader_.emplace(*format_);
    else
        reader_.reset();
    next_.reset();
    firstUs_.reset();
    sent_ = 0;
    counts_ = {};
    draining_ = false;
    sinceProgress_.start();
    running_ = true;
    timer_.start(0);
    Q_EMIT progressed();
    return true;
}

void CanLogReplayer::stop()
{
    if (running())
        finish(false);
}

double CanLogReplayer::progress() const
{
    const qint64 size = file_ && !file_->isSequential() ? file_->size() : 0;
    if (size <= 0)
        return 0;
    return std::clamp(double(file_->pos()) / double(size), 0.0, 1.0);
}

CanLogReplayer::Read CanLogReplayer::readNext()
{
    for (int lines = 0; lines < kMaxLinesPerPass; ++lines) {
        if (file_->atEnd())
            return Read::End;
        // A stream's line is read once it is whole (or as far as the longest line goes).
        if (file_->isSequential() && !file_->canReadLine() &&
            file_->bytesAvailable() < kMaxLineBytes - 1)
            return Read::Waiting;
        const QByteArray line = file_->readLine(kMaxLineBytes);
        const std::optional<protocol::LogEntry> entry = parseLine(line);
        if (!entry) {
            ++counts_.unreadable;
            continue;
        }
        const protocol::LogRecord &record = entry->record;
        switch (entry->kind) {
        case protocol::LogEntryKind::Meta:
            continue;
        case protocol::LogEntryKind::Other:
            ++counts_.unreadable;
            continue;
        case protocol::LogEntryKind::FdFrame:
            if (wanted(which_, record.direction))
                ++counts_.fdFrames;
            continue;
        case protocol::LogEntryKind::ErrorFrame:
            if (wanted(which_, record.direction))
                ++counts_.errorFrames;
            continue;
        case protocol::LogEntryKind::Frame:
            break;
        }
        if (!wanted(which_, record.direction))
            continue;
        const std::optional<std::string> text = protocol::gatewayFrameText(record.frame);
        if (!text) {
            ++counts_.inexpressible;
            continue;
        }
        ++counts_.frames;
        next_ = Pending{record.timeUs, QByteArray(text->data(), qsizetype(text->size())) + '\r'};
        return Read::Frame;
    }
    return Read::Later;
}

std::optional<protocol::LogEntry> CanLogReplayer::parseLine(const QByteArray &line)
{
    // A piece of an over-long line is no line of either format.
    if (line.size() >= kMaxLineBytes - 1 && !line.endsWith('\n'))
        return std::nullopt;
    if (!reader_) {
        // A stream's format, by its first line that is not blank, as a file's is told.
        const QByteArray first = line.trimmed();
        if (first.isEmpty())
            return protocol::LogEntry{protocol::LogEntryKind::Meta, {}};
        reader_.emplace(first.startsWith('(') ? CanLogFormat::Candump : CanLogFormat::Asc);
    }
    return reader_->read(std::string_view(line.constData(), std::size_t(line.size())));
}

void CanLogReplayer::pump()
{
    if (draining_) {
        if (pendingOutput() == 0)
            finish(true);
        return;
    }
    QByteArray batch;
    int frames = 0;
    Read read = Read::Frame;
    std::int64_t waitUs = 0;
    const bool full = pendingOutput() >= kHighWaterBytes;
    while (!full && frames < kMaxFramesPerPass) {
        if (!next_) {
            read = readNext();
            if (read != Read::Frame)
                break;
        }
        if (!firstUs_) {
            firstUs_ = next_->timeUs;
            clock_.start();
        }
        // A frame logged before the first (a log out of order) is sent at once.
        const std::int64_t dueUs =
            rate_ > 0 ? std::int64_t(double(next_->timeUs - *firstUs_) / rate_) : 0;
        const std::int64_t nowUs = clock_.nsecsElapsed() / 1000;
        if (dueUs - kDueWithinUs > nowUs) {
            waitUs = dueUs - nowUs;
            break;
        }
        batch += next_->text;
        ++frames;
        next_.reset();
    }
    // The frames that fell due together leave in one write.
    if (!batch.isEmpty()) {
        if (!write_(batch)) {
            error_ = QStringLiteral("The CAN data channel was closed.");
            finish(false);
            return;
        }
        sent_ += frames;
    }
    if (read == Read::Waiting && !next_) {
        // The stream's readyRead() calls again.
        reportProgress(false);
        return;
    }
    if (read == Read::End && !next_) {
        // Complete once the network has taken the last byte, not when it was queued.
        draining_ = true;
        reportProgress(false);
        if (pendingOutput() == 0)
            finish(true);
        return;
    }
    reportProgress(false);
    // Behind the network: bytesWritten() calls again.
    if (pendingOutput() >= kHighWaterBytes)
        return;
    timer_.start(next_ && frames < kMaxFramesPerPass ? timerMs(waitUs) : 0);
}

void CanLogReplayer::outputWritten()
{
    if (running_ && !timer_.isActive())
        pump();
}

void CanLogReplayer::finish(bool complete)
{
    running_ = false;
    draining_ = false;
    timer_.stop();
    next_.reset();
    reportProgress(true);
    Q_EMIT finished(complete);
}

void CanLogReplayer::reportProgress(bool now)
{
    if (!now && sinceProgress_.elapsed() < kProgressEveryMs)
        return;
    sinceProgress_.restart();
    Q_EMIT progressed();
}

} // namespace talvex::gateway
