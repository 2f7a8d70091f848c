// SPDX-License-Identifier: MIT
// The fault flags' effects: answering or not, delaying and splitting replies, dropping every
// connection, greeting, unsolicited text and garbage.
#include "sim/fault_injector.h"

#include <QRandomGenerator>
#include <algorithm>
#include <vector>

namespace talvex::sim {

namespace {

constexpr int kGarbageTickMs = 50;

} // namespace

Faults &FaultFlags::edit()
{
    if (!applyScheduled_) {
        applyScheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                applyScheduled_ = false;
                applyNow();
            },
            Qt::QueuedConnection);
    }
    return faults_;
}

void FaultFlags::set(const Faults &faults)
{
    faults_ = faults;
    applyNow();
}

void FaultFlags::subscribe(FaultInjector &injector)
{
    injectors_.push_back(&injector);
}

void FaultFlags::unsubscribe(FaultInjector &injector)
{
    injectors_.erase(std::remove(injectors_.begin(), injectors_.end(), &injector),
                     injectors_.end());
}

void FaultFlags::applyNow()
{
    for (FaultInjector *injector : injectors_)
        injector->apply();
}

FaultInjector::FaultInjector(FaultFlags &flags) : flags_(flags)
{
    unsolicitedTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&unsolicitedTimer_, &QTimer::timeout, &unsolicitedTimer_, [this] {
        if (sendUnsolicited && !faults().unsolicited.isEmpty())
            sendUnsolicited(faults().unsolicited);
    });
    QObject::connect(&garbageTimer_, &QTimer::timeout, &garbageTimer_, [this] { garbageTick(); });
    garbageClock_.start();
    flags_.subscribe(*this);
}

FaultInjector::~FaultInjector()
{
    flags_.unsubscribe(*this);
}

FaultInjector::Fate FaultInjector::admit()
{
    // Unasked text waits for a whole period of quiet: text sent while a command is on its way
    // would be taken for that command's reply, which is not the fault this one stands for.
    if (unsolicitedTimer_.isActive())
        unsolicitedTimer_.start();
    const Faults &f = faults();
    if (f.silentAfter >= 0 && requestsHandled_ >= f.silentAfter)
        return Fate::Ignore;
    ++requestsHandled_;
    if (f.dropAfter >= 0 && repliesSinceDrop_ >= f.dropAfter) {
        repliesSinceDrop_ = 0;
        return Fate::DropEveryConnection;
    }
    return Fate::Answer;
}

FaultInjector::ReplyPlan FaultInjector::plan(const QByteArray &command, bool query,
                                             qsizetype replyLength) const
{
    const Faults &f = faults();
    ReplyPlan plan;
    plan.delayMs = std::max(0, f.delayMs);
    // A query names itself exactly, so that "99#P1" does not also pick the bit timing "99#P1B".
    const bool chosen =
        f.splitOnly.isEmpty() ||
        std::any_of(f.splitOnly.begin(), f.splitOnly.end(), [&](const QByteArray &name) {
            return query ? command == name : command.startsWith(name);
        });
    if (f.split && chosen && replyLength >= 2)
        plan.splitAt = replyLength / 2;
    return plan;
}

bool FaultInjector::replied()
{
    ++repliesSinceDrop_;
    const int limit = faults().dropAfter;
    if (limit < 0 || repliesSinceDrop_ < limit)
        return false;
    repliesSinceDrop_ = 0;
    return true;
}

void FaultInjector::apply()
{
    const Faults &f = faults();
    if (f.unsolicited.isEmpty() || f.unsolicitedEveryMs <= 0) {
        unsolicitedTimer_.stop();
    } else if (!unsolicitedTimer_.isActive() ||
               unsolicitedTimer_.interval() != f.unsolicitedEveryMs) {
        unsolicitedTimer_.start(f.unsolicitedEveryMs);
    }
    if (f.garbagePerSecond <= 0) {
        garbageTimer_.stop();
    } else if (!garbageTimer_.isActive()) {
        garbageLastMs_ = garbageClock_.elapsed();
        garbageCarry_ = 0;
        garbageTimer_.start(kGarbageTickMs);
    }
}

void FaultInjector::garbageTick()
{
    const qint64 now = garbageClock_.elapsed();
    garbageCarry_ += double(now - garbageLastMs_) * faults().garbagePerSecond / 1000.0;
    garbageLastMs_ = now;
    const auto bytes = qsizetype(garbageCarry_);
    garbageCarry_ -= double(bytes);
    if (bytes > 0 && sendGarbage)
        sendGarbage(bytes);
}

QByteArray randomBytes(qsizetype count)
{
    // Whole words at a time: a byte at a time is what limits a fast garbage fault.
    std::vector<quint32> words(std::size_t(count + 3) / 4);
    QRandomGenerator::global()->fillRange(words.data(), qsizetype(words.size()));
    return QByteArray(reinterpret_cast<const char *>(words.data()), count);
}

} // namespace talvex::sim
