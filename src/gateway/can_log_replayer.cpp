// Log replay: lines read as they fall due, frames written on the data channel at their time.
#include "gateway/can_log_replayer.h"

#include "link/gateway_link.h"
#include "protocol/frame_stream.h"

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

CanLogReplayer::CanLogReplayer(link::GatewayLink &link, QObject *parent)
    : QObject(parent), link_(link)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &CanLogReplayer::pump);
    connect(&link.CanDataChannel(), &QTcpSocket::disconnected, this, [this] {
        if (!running_)
            return;
        error_ = QStringLiteral("The CAN data channel was closed.");
        finish(false);
    });
}

bool CanLogReplayer::open(const QString &path)
{
    if (running())
        stop();
    file_.close();
    error_.clear();
    return openCanLog(file_, path, QIODevice::ReadOnly, format_, error_);
}

bool CanLogReplayer::start(ReplayFrames which)
{
    if (running())
        stop();
    error_.clear();
    if (!file_.isOpen() || !file_.seek(0)) {
        error_ = QStringLiteral("No CAN log is open.");
        return false;
    }
    if (!link_.canDataConnected()) {
        error_ = QStringLiteral("Not connected to a gateway.");
        return false;
    }
    which_ = which;
    reader_.emplace(format_);
    next_.reset();
    firstUs_.reset();
    sent_ = skipped_ = unread_ = 0;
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
    const qint64 size = file_.size();
    if (!file_.isOpen() || size <= 0)
        return 0;
    return std::clamp(double(file_.pos()) / double(size), 0.0, 1.0);
}

CanLogReplayer::Read CanLogReplayer::readNext()
{
    for (int lines = 0; lines < kMaxLinesPerPass; ++lines) {
        if (file_.atEnd())
            return Read::End;
        const QByteArray line = file_.readLine(kMaxLineBytes);
        const std::optional<protocol::LogEntry> entry = parseLine(line);
        if (!entry) {
            ++unread_;
            continue;
        }
        const protocol::LogRecord &record = entry->record;
        switch (entry->kind) {
        case protocol::LogEntryKind::Meta:
            continue;
        case protocol::LogEntryKind::Other:
            ++unread_;
            continue;
        case protocol::LogEntryKind::FdFrame:
        case protocol::LogEntryKind::ErrorFrame:
            if (wanted(which_, record.direction))
                ++skipped_;
            continue;
        case protocol::LogEntryKind::Frame:
            break;
        }
        if (!wanted(which_, record.direction))
            continue;
        const std::optional<std::string> text = protocol::gatewayFrameText(record.frame);
        if (!text) {
            ++skipped_;
            continue;
        }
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
    return reader_->read(std::string_view(line.constData(), std::size_t(line.size())));
}

void CanLogReplayer::pump()
{
    QByteArray batch;
    int frames = 0;
    Read read = Read::Frame;
    std::int64_t waitUs = 0;
    while (frames < kMaxFramesPerPass) {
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
        const std::int64_t dueUs = next_->timeUs - *firstUs_;
        const std::int64_t nowUs = clock_.nsecsElapsed() / 1000;
        if (dueUs - kDueWithinUs > nowUs) {
            waitUs = dueUs - nowUs;
            break;
        }
        batch += next_->text;
        ++frames;
        next_.reset();
    }
    // The frames that fell due together leave in one write, through the Send button's path.
    if (!batch.isEmpty()) {
        if (!link_.sendCanData(batch)) {
            error_ = QStringLiteral("The CAN data channel was closed.");
            finish(false);
            return;
        }
        sent_ += frames;
    }
    if (read == Read::End && !next_) {
        finish(true);
        return;
    }
    reportProgress(false);
    timer_.start(next_ && frames < kMaxFramesPerPass ? timerMs(waitUs) : 0);
}

void CanLogReplayer::finish(bool complete)
{
    running_ = false;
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
