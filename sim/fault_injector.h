// SPDX-License-Identifier: MIT
// Fault injection: how a simulated gateway misbehaves on its configuration port and on both ports,
// as the fault flags say. The flags may be shared by a whole fleet; each gateway counts its own.
#pragma once

#include "sim/options.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <vector>

namespace talvex::sim {

class FaultInjector;

// The fault flags of one simulator or of a fleet, and the injectors that act on them. A change
// reaches every injector at once (set()) or at the next pass of the event loop (edit()), never by
// polling.
class FaultFlags : public QObject {
public:
    explicit FaultFlags(Faults faults) : faults_(std::move(faults)) {}

    const Faults &value() const { return faults_; }
    // For changing the flags in place: the injectors take the change at the next pass of the
    // event loop, after the caller is done with the reference.
    Faults &edit();
    void set(const Faults &faults);

    void subscribe(FaultInjector &injector);
    void unsubscribe(FaultInjector &injector);

private:
    void applyNow();

    Faults faults_;
    std::vector<FaultInjector *> injectors_;
    bool applyScheduled_ = false;
};

class FaultInjector {
public:
    explicit FaultInjector(FaultFlags &flags);
    ~FaultInjector();
    FaultInjector(const FaultInjector &) = delete;
    FaultInjector &operator=(const FaultInjector &) = delete;

    const Faults &faults() const { return flags_.value(); }

    enum class Fate { Answer, Ignore, DropEveryConnection };
    // One configuration request arrived: whether it is answered (silent-after, drop-after).
    Fate admit();

    struct ReplyPlan {
        int delayMs = 0;
        qsizetype splitAt = 0; // 0: in one write; otherwise the length of the first write
    };
    // How the reply to command is written (delay, split, split-only). query: the command was one
    // of the gateway's queries, which split-only names by their whole text.
    ReplyPlan plan(const QByteArray &command, bool query, qsizetype replyLength) const;
    // A reply was written whole: true when every connection is to be dropped now (drop-after).
    bool replied();

    // What each configuration connection receives as it opens; empty: nothing.
    const QByteArray &greeting() const { return faults().greet; }

    // Called by the timers of the unsolicited and garbage faults.
    std::function<void(const QByteArray &text)> sendUnsolicited;
    std::function<void(qsizetype bytesPerConnection)> sendGarbage;

    // Starts, changes or stops the timers to match the flags.
    void apply();

private:
    void garbageTick();

    FaultFlags &flags_;
    int requestsHandled_ = 0;
    int repliesSinceDrop_ = 0;
    QTimer unsolicitedTimer_;
    QTimer garbageTimer_;
    QElapsedTimer garbageClock_;
    qint64 garbageLastMs_ = 0;
    double garbageCarry_ = 0;
};

// Random bytes, NUL and bytes above 127 included.
QByteArray randomBytes(qsizetype count);

} // namespace talvex::sim
