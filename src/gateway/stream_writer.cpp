// SPDX-License-Identifier: MIT
// A writer thread over a bounded buffer: the caller queues, the thread waits on the reader.
#include "gateway/stream_writer.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace talvex::gateway {

// A detached writer thread drains a queue to a file descriptor, either given to start() or opened
// by the thread itself from a path. append() adds bytes under the mutex and wakes the thread,
// which swaps out the whole queue and writes it outside the lock. finish() sets ending and waits a
// bounded time for the thread to end, then marks the state abandoned so a later failure calls
// nothing. Shared is held by both the writer and its thread, so it outlives whichever ends first.
struct StreamWriter::Shared {
    std::mutex mutex;
    std::condition_variable wake; // to the thread: bytes queued, or the end
    std::condition_variable done; // from the thread: bytes written, or the thread ended
    std::string queued;
    std::size_t inFlight = 0; // taken by the thread, being written
    int fd = -1;
    bool closeFd = false;
    std::string openPath; // opened by the thread first when not empty
    bool ending = false;
    bool ended = false;
    bool abandoned = false; // nobody waits on the thread any more: failed is not called
    int error = 0;
    Failed failed;
};

StreamWriter::StreamWriter(std::size_t limitBytes) : limit_(limitBytes) {}

StreamWriter::~StreamWriter()
{
    // A wait of zero only checks once: a thread still writing is abandoned, and its error is
    // neither returned nor reported through failed.
    finish(0);
}

void StreamWriter::start(int fd, bool closeFd, Failed failed)
{
    shared_ = std::make_shared<Shared>();
    shared_->fd = fd;
    shared_->closeFd = closeFd;
    launch(std::move(failed));
}

void StreamWriter::startOpening(std::string path, Failed failed)
{
    shared_ = std::make_shared<Shared>();
    shared_->openPath = std::move(path);
    shared_->closeFd = true;
    launch(std::move(failed));
}

void StreamWriter::launch(Failed failed)
{
    shared_->failed = std::move(failed);
    std::thread([shared = shared_] { run(shared); }).detach();
}

bool StreamWriter::append(std::string_view bytes)
{
    if (!shared_)
        return false;
    const std::lock_guard lock(shared_->mutex);
    // Bytes being written count toward the limit: with limit 100, 60 in flight and 30 queued, an
    // append of 20 is refused.
    if (shared_->error != 0 || shared_->ending ||
        shared_->queued.size() + shared_->inFlight + bytes.size() > limit_)
        return false;
    shared_->queued += bytes;
    shared_->wake.notify_one();
    return true;
}

std::size_t StreamWriter::pending() const
{
    if (!shared_)
        return 0;
    const std::lock_guard lock(shared_->mutex);
    return shared_->queued.size() + shared_->inFlight;
}

int StreamWriter::finish(int waitMs)
{
    if (!shared_)
        return 0;
    // Taking shared_ leaves the writer empty, so later append() returns false and pending()
    // returns 0.
    const std::shared_ptr<Shared> shared = std::move(shared_);
    std::unique_lock lock(shared->mutex);
    shared->ending = true;
    shared->wake.notify_one();
    const bool ended = shared->done.wait_for(lock, std::chrono::milliseconds(waitMs),
                                             [&] { return shared->ended; });
    shared->abandoned = true;
    // kBlocked tells the caller the thread had not ended within waitMs.
    return ended ? shared->error : kBlocked;
}

void StreamWriter::run(const std::shared_ptr<Shared> &shared)
{
    Shared &s = *shared;
    int error = 0;
    if (!s.openPath.empty()) {
        const int fd = ::open(s.openPath.c_str(), O_WRONLY | O_CLOEXEC);
        const std::lock_guard lock(s.mutex);
        if (fd < 0)
            error = errno;
        s.fd = fd;
    }
    std::string chunk;
    while (error == 0) {
        {
            std::unique_lock lock(s.mutex);
            s.inFlight = 0;
            s.done.notify_all();
            s.wake.wait(lock, [&] { return !s.queued.empty() || s.ending; });
            // Only an empty queue ends the loop, so bytes queued before finish() are still
            // written.
            if (s.queued.empty())
                break;
            chunk.swap(s.queued);
            s.queued.clear();
            s.inFlight = chunk.size();
        }
        const char *data = chunk.data();
        std::size_t left = chunk.size();
        while (left > 0) {
            const ssize_t written = ::write(s.fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                // A write of zero bytes is treated as EIO, so the loop cannot spin on it.
                error = written < 0 ? errno : EIO;
                break;
            }
            data += written;
            left -= std::size_t(written);
        }
        chunk.clear();
    }
    if (s.closeFd && s.fd >= 0)
        ::close(s.fd);
    const std::lock_guard lock(s.mutex);
    s.error = error;
    s.inFlight = 0;
    s.queued.clear();
    s.ended = true;
    // failed runs on the writer thread with the mutex held, so it must not call append() or
    // pending().
    if (error != 0 && !s.abandoned && s.failed)
        s.failed(error);
    s.done.notify_all();
}

} // namespace talvex::gateway
