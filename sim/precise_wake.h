// SPDX-License-Identifier: MIT
// A one-shot wake on the monotonic clock to the microsecond, where QTimer rounds to milliseconds.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace talvex::sim {

// A timer descriptor that the event loop watches: a frame of 0.1 ms must not wait a whole
// millisecond for its end on the wire.
class PreciseWake {
public:
    explicit PreciseWake(std::function<void()> fired);
    ~PreciseWake();
    PreciseWake(const PreciseWake &) = delete;
    PreciseWake &operator=(const PreciseWake &) = delete;

    // Fires once, nsFromNow nanoseconds from now; replaces any earlier deadline.
    void start(qint64 nsFromNow);
    void stop();

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    // Where no timer descriptor can be had (out of descriptors): whole milliseconds, rounded up.
    QTimer fallback_;
    std::function<void()> fired_;
};

} // namespace talvex::sim
