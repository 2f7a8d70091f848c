// SPDX-License-Identifier: MIT
// Output written by a thread of its own, through a bounded buffer: a reader that stops reading
// (a full pipe, a FIFO nobody opened) never blocks the event loop.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace talvex::gateway {

class StreamWriter {
public:
    // Called on the writer's thread when a write (or the open) failed, with its errno.
    using Failed = std::function<void(int error)>;

    // At most limitBytes wait to be written; append() refuses beyond.
    explicit StreamWriter(std::size_t limitBytes);
    // Ends as finish(0) does.
    ~StreamWriter();
    StreamWriter(const StreamWriter &) = delete;
    StreamWriter &operator=(const StreamWriter &) = delete;

    // Writes to fd (closed at the end when closeFd), from now on. failed runs at most once.
    void start(int fd, bool closeFd, Failed failed);
    // Opens path for writing on the thread first: a FIFO whose reader has not come yet.
    void startOpening(std::string path, Failed failed);

    // Queues bytes for writing; false, nothing queued, when they would pass the limit or the
    // writer has failed.
    bool append(std::string_view bytes);
    // Bytes queued and not written yet.
    std::size_t pending() const;

    // Waits up to waitMs for what is queued to be written, and ends the writer: 0 when every
    // byte was written, the errno of a failed write, or kBlocked when the reader did not take it
    // in time (the thread, blocked in its write, is then left to end with the process).
    static constexpr int kBlocked = -1;
    int finish(int waitMs);

private:
    struct Shared;
    static void run(const std::shared_ptr<Shared> &shared);
    void launch(Failed failed);

    std::size_t limit_;
    std::shared_ptr<Shared> shared_;
};

} // namespace talvex::gateway
