// SPDX-License-Identifier: MIT
// Many gateways from one event loop, --jobs at a time, with a progress line on a terminal; and the
// profile file as the gateway commands read it.
#pragma once

#include "ctl/command_line.h"
#include "gateway/operations.h"
#include "gateway/profile.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace talvex::ctl {

// One job: works on its opened-to-be session and calls finished() once when done with it.
using GatewayJob =
    std::function<void(int index, gateway::Session &session, std::function<void()> finished)>;

// Runs job for every host, each with a fresh session aimed at the command's ports. Returns once
// all have finished: kExitOk, or kExitFailure when a termination signal ended the run first. verb
// names the work in the progress line. At most commandLine's --jobs jobs talk at a time: a job
// holds a slot from its start, gives it up while openSession() opens its session (the gateway's
// pause between its channels), and gets one back before opened() runs. Up to 256 (or --jobs when
// more) sessions are open or opening at once.
int runOnGateways(const CommandLine &commandLine, const QStringList &hosts, const QString &verb,
                  const GatewayJob &job);

// The same run, started from a running event loop, for a program that keeps running (a round of
// reads): start() returns at once and ended() runs once every job has finished. An empty verb
// shows no progress line. Destroy it only after ended(), or when the program ends.
class GatewayRound {
public:
    GatewayRound(const CommandLine &commandLine, QStringList hosts, const QString &verb,
                 GatewayJob job, std::function<void()> ended);
    ~GatewayRound();
    GatewayRound(const GatewayRound &) = delete;
    GatewayRound &operator=(const GatewayRound &) = delete;
    // At most this many sessions open or opening at once (never fewer than --jobs, never more
    // than 256): a program that reads in the background needs no burst, and each open session
    // is two sockets that every turn of the event loop polls. Call before start().
    void limitOpenSessions(int sessions);
    void start();

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

// Starts rounds once per interval, one at a time. A round still running when the next is due
// (gateways that hold their --jobs slots until the timeout can make one outlast the interval)
// makes the next start as soon as it ends: waiting for the tick after would read every gateway
// only every other interval.
class RoundClock {
public:
    // startRound() starts a round, and its owner calls roundEnded() when the round ends.
    // behindChanged(true) when a round first outlasts the interval, (false) when the rounds keep
    // to it again. tick() runs each interval and also starts the first round.
    RoundClock(std::function<void()> startRound, std::function<void(bool behind)> behindChanged);
    void tick();
    void roundEnded();

private:
    std::function<void()> startRound_;
    std::function<void(bool)> behindChanged_;
    bool running_ = false;
    bool due_ = false; // a tick came while a round ran
    bool behind_ = false;
};

// Opens session to its host with the command's timeout; then opened() or failed(reason). A job
// of runOnGateways() opens its session with this, so that the opening does not hold its slot;
// opened() runs once a slot is free. Any other session opens at once, as it would alone.
// heldData: the caller's own data channel to the host, lent to the session (Session::open()).
void openSession(gateway::Session &session, const CommandLine &commandLine, const QString &host,
                 std::function<void()> opened, std::function<void(const QString &)> failed,
                 gateway::FrameChannel *heldData = nullptr);

// Opens the one gateway at host and runs act on it; act calls done() once, with an error text
// (empty when it succeeded). Returns the run's exit code; a failure, the host's error included,
// is printed and gives kExitFailure.
using OneGatewayAct =
    std::function<void(gateway::Session &session, std::function<void(const QString &)> done)>;
int runOnOneGateway(const CommandLine &commandLine, const QString &host, const QString &verb,
                    const OneGatewayAct &act);

// Reads and parses a profile file; prints "FILE: key: error" as a usage error when it fails.
std::optional<gateway::Profile> readProfileFile(const CommandLine &commandLine,
                                                const QString &path);

// Prints text to stdout at once.
void printOut(const QString &text);

// A gateway's text made safe for a terminal line: control characters (C0, DEL, C1) and the
// backslash become \xNN, so that an escape sequence or a line feed it holds is shown, not obeyed.
QString printable(const QString &text);

} // namespace talvex::ctl
