// SPDX-License-Identifier: MIT
// The precise wake over a Linux timer descriptor on CLOCK_MONOTONIC.
#include "sim/precise_wake.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace talvex::sim {

PreciseWake::PreciseWake(std::function<void()> fired) : fired_(std::move(fired))
{
    fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ < 0) {
        fallback_.setSingleShot(true);
        fallback_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&fallback_, &QTimer::timeout, &fallback_, [this] { fired_(); });
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        std::uint64_t expirations = 0;
        // Nothing to read: the deadline was replaced after it had passed.
        if (::read(fd_, &expirations, sizeof expirations) != sizeof expirations)
            return;
        fired_();
    });
}

PreciseWake::~PreciseWake()
{
    notifier_.reset();
    if (fd_ >= 0)
        ::close(fd_);
}

void PreciseWake::start(qint64 nsFromNow)
{
    // A zero value would disarm the descriptor instead of firing at once.
    const qint64 ns = std::max<qint64>(1, nsFromNow);
    if (fd_ < 0) {
        fallback_.start(int(std::min<qint64>((ns + 999'999) / 1'000'000, 3'600'000)));
        return;
    }
    itimerspec when{};
    when.it_value.tv_sec = time_t(ns / 1'000'000'000);
    when.it_value.tv_nsec = long(ns % 1'000'000'000);
    timerfd_settime(fd_, 0, &when, nullptr);
}

void PreciseWake::stop()
{
    if (fd_ < 0) {
        fallback_.stop();
        return;
    }
    const itimerspec never{};
    timerfd_settime(fd_, 0, &never, nullptr);
}

} // namespace talvex::sim
