// SPDX-License-Identifier: MIT
// Rate keeping and frame contents of the traffic generator.
#include "sim/traffic_generator.h"

#include "sim/virtual_bus.h"

#include <QRandomGenerator>

namespace talvex::sim {

namespace {

// How often due frames are checked for; how many are sent depends on elapsed time, not on this
// period, so a late tick just sends more.
constexpr int kTickMs = 2;

} // namespace

// The seed is made odd so it is never zero: xorshift started from zero returns zero for ever.
TrafficGenerator::TrafficGenerator(VirtualBus &bus, int framesPerSecond,
                                   std::optional<protocol::CanFrame> fixed)
    : bus_(bus), rate_(framesPerSecond), fixed_(fixed),
      seed_(QRandomGenerator::global()->generate64() | 1)
{
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
}

void TrafficGenerator::start()
{
    clock_.start();
    timer_.start(kTickMs);
}

void TrafficGenerator::tick()
{
    qint64 due = takeDue(clock_.nsecsElapsed());
    // Every due frame is put on the bus before a single flush writes them out.
    while (due-- > 0)
        bus_.forward(next(), nullptr);
    bus_.flush();
}

qint64 TrafficGenerator::takeDue(qint64 elapsedNs)
{
    // Frames that should exist by now: at 1000 frames per second, 2.5 ms after start gives 2.
    const qint64 target = qint64(double(elapsedNs) * rate_ / 1e9);
    // The catch-up limit is a tenth of the rate, at least 1. At 1000 frames per second, after a 1
    // s stall with none produced, the target is 1000, produced_ is raised to 900, and 100 frames
    // are due.
    const qint64 catchUpLimit = std::max<qint64>(1, rate_ / 10);
    if (target - produced_ > catchUpLimit)
        produced_ = target - catchUpLimit;
    const qint64 due = target - produced_;
    produced_ = target;
    return std::max<qint64>(0, due);
}

protocol::CanFrame TrafficGenerator::next()
{
    if (fixed_)
        return *fixed_;
    // xorshift64: plenty for test traffic and cheap enough for 100,000 frames per second.
    protocol::CanFrame frame;
    const std::uint64_t head = random();
    frame.id = std::uint32_t(head & protocol::kMaxStandardId);
    // The DLC comes from bits above the identifier's, so 0 to 8 comes out independently of the
    // identifier.
    frame.dlc = std::uint8_t((head >> 16) % 9);
    const std::uint64_t body = random();
    // Data byte i is byte i of body, lowest byte first; bytes past the DLC stay as
    // default-constructed.
    for (std::size_t i = 0; i < frame.dlc; ++i)
        frame.data[i] = std::uint8_t(body >> (8 * i));
    return frame;
}

std::uint64_t TrafficGenerator::random()
{
    seed_ ^= seed_ << 13;
    seed_ ^= seed_ >> 7;
    seed_ ^= seed_ << 17;
    return seed_;
}

} // namespace talvex::sim
