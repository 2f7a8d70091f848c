// SPDX-License-Identifier: MIT
// A reader thread over a bounded buffer, seen by the event loop as a sequential device.
#include "gateway/stream_reader.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace talvex::gateway {

struct StreamReader::Shared {
    mutable std::mutex mutex;
    std::condition_variable room; // to the thread: bytes were taken, or the reader is gone
    std::string buffer;
    std::size_t offset = 0; // bytes of buffer already taken
    bool ended = false;
    int error = 0;
    bool notified = false;  // a readyRead() is on its way
    bool abandoned = false; // the device is being destroyed: nothing more is sent to it
    StreamReader *owner = nullptr;

    std::size_t size() const { return buffer.size() - offset; }
};

StreamReader::StreamReader(int fd, QObject *parent)
    : QIODevice(parent), fd_(fd), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
}

StreamReader::~StreamReader()
{
    const std::lock_guard lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->room.notify_one();
}

bool StreamReader::open(OpenMode mode)
{
    if (isOpen() || (mode & WriteOnly) != 0)
        return false;
    // Unbuffered: the thread's buffer is the only one, and it is bounded.
    if (!QIODevice::open(ReadOnly | Unbuffered))
        return false;
    std::thread([shared = shared_, fd = fd_] {
        char chunk[64 * 1024];
        for (;;) {
            {
                std::unique_lock lock(shared->mutex);
                shared->room.wait(lock, [&] {
                    return shared->abandoned || shared->size() < std::size_t(kLimitBytes);
                });
                if (shared->abandoned)
                    return;
            }
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            const std::lock_guard lock(shared->mutex);
            if (got > 0) {
                shared->buffer.append(chunk, std::size_t(got));
            } else {
                shared->ended = true;
                shared->error = got < 0 ? errno : 0;
            }
            // Under the lock and not abandoned: the owner is alive, and the event to it is
            // dropped by Qt should it go before the event loop delivers it.
            if (!shared->notified && !shared->abandoned) {
                shared->notified = true;
                StreamReader *owner = shared->owner;
                QMetaObject::invokeMethod(
                    owner, [owner] { Q_EMIT owner->readyRead(); }, Qt::QueuedConnection);
            }
            if (shared->ended)
                return;
        }
    }).detach();
    return true;
}

qint64 StreamReader::bytesAvailable() const
{
    const std::lock_guard lock(shared_->mutex);
    return qint64(shared_->size()) + QIODevice::bytesAvailable();
}

bool StreamReader::canReadLine() const
{
    const std::lock_guard lock(shared_->mutex);
    const Shared &s = *shared_;
    return s.buffer.find('\n', s.offset) != std::string::npos || (s.ended && s.size() > 0);
}

bool StreamReader::atEnd() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->ended && shared_->size() == 0;
}

QString StreamReader::readError() const
{
    const std::lock_guard lock(shared_->mutex);
    return shared_->error != 0 ? QString::fromLocal8Bit(std::strerror(shared_->error)) : QString();
}

qint64 StreamReader::readData(char *data, qint64 maxSize)
{
    return take(data, maxSize, false);
}

qint64 StreamReader::readLineData(char *data, qint64 maxSize)
{
    return take(data, maxSize, true);
}

qint64 StreamReader::take(char *data, qint64 maxSize, bool line)
{
    const std::lock_guard lock(shared_->mutex);
    Shared &s = *shared_;
    s.notified = false;
    if (s.size() == 0)
        return s.ended ? -1 : 0;
    std::size_t count = std::min(s.size(), std::size_t(std::max<qint64>(maxSize, 0)));
    if (line) {
        const std::size_t end = s.buffer.find('\n', s.offset);
        if (end != std::string::npos)
            count = std::min(count, end - s.offset + 1);
    }
    std::memcpy(data, s.buffer.data() + s.offset, count);
    s.offset += count;
    // Taken bytes are dropped once they are half the buffer: each byte moves at most once.
    if (s.offset > s.buffer.size() / 2) {
        s.buffer.erase(0, s.offset);
        s.offset = 0;
    }
    s.room.notify_one();
    return qint64(count);
}

} // namespace talvex::gateway
