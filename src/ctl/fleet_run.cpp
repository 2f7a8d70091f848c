// SPDX-License-Identifier: MIT
// Running a job per gateway in one event loop, and reading profile files.
#include "ctl/fleet_run.h"

#include "gateway/profile_file.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <unistd.h>

namespace talvex::ctl {

namespace {

class Progress {
public:
    // An empty verb: no progress line (a program that keeps running reads in rounds).
    Progress(int total, QString verb)
        : shown_(!verb.isEmpty() && isatty(STDERR_FILENO) == 1), total_(total),
          verb_(std::move(verb))
    {
    }
    ~Progress()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }
    void started(int number, const QString &host)
    {
        if (!shown_)
            return;
        std::fprintf(stderr, "\r\033[K[%d/%d] %s %s\u2026", number, total_, qPrintable(host),
                     qPrintable(verb_));
        std::fflush(stderr);
    }

private:
    bool shown_;
    int total_;
    QString verb_;
};

// Sessions of a run open or opening at once, when --jobs is smaller: each holds two sockets,
// and 256 stay well within the usual limit of 1,024 open files.
constexpr int kOpenSessions = 256;

// The --jobs slots of a run. A job holds one while it talks to its gateway, but not while its
// session opens: the gateway's pause between its two channels is most of a short job's time, and
// many gateways can pause at once. An opened session waits for a free slot before it talks.
class JobSlots {
public:
    JobSlots(int jobs, std::function<bool()> startNext)
        : free_(jobs), open_(std::max(jobs, kOpenSessions)), startNext_(std::move(startNext))
    {
    }
    // Before the first job starts: lowers the limit, never below the slots.
    void limitOpen(int sessions) { open_ = std::min(open_, std::max(free_, sessions)); }

    // Whether a job may start now: a slot is free and no opened session waits for one.
    bool mayStart() const { return free_ > 0 && waiting_.empty() && open_ > 0; }
    // A job that starts holds a slot until its session opens.
    void started(const gateway::Session &session)
    {
        --free_;
        --open_;
        holding_.insert(&session, true);
    }
    bool owns(const gateway::Session &session) const { return holding_.contains(&session); }
    // The session opens: its slot goes to another job.
    void opening(const gateway::Session &session)
    {
        release(session);
        fill();
    }
    // The session has opened: talk runs as soon as a slot is free.
    void opened(const gateway::Session &session, std::function<void()> talk)
    {
        waiting_.push_back({&session, std::move(talk)});
        fill();
    }
    void ended(const gateway::Session &session)
    {
        release(session);
        holding_.remove(&session);
        // A job may end while its opened session still waits: that session never talks.
        waiting_.erase(
            std::remove_if(waiting_.begin(), waiting_.end(),
                           [&session](const Waiting &w) { return w.session == &session; }),
            waiting_.end());
        ++open_;
        fill();
    }
    // Gives free slots to the opened sessions that wait, then to new jobs.
    void fill()
    {
        if (filling_)
            return;
        filling_ = true;
        while (free_ > 0) {
            if (!waiting_.empty()) {
                Waiting next = std::move(waiting_.front());
                waiting_.pop_front();
                --free_;
                holding_[next.session] = true;
                next.talk();
            } else if (!mayStart() || !startNext_()) {
                break;
            }
        }
        filling_ = false;
    }

private:
    void release(const gateway::Session &session)
    {
        const auto holding = holding_.find(&session);
        if (holding != holding_.end() && *holding) {
            *holding = false;
            ++free_;
        }
    }

    struct Waiting {
        const gateway::Session *session;
        std::function<void()> talk;
    };
    int free_;
    int open_;
    std::function<bool()> startNext_;
    // The run's sessions, each with whether it holds a slot.
    QHash<const gateway::Session *, bool> holding_;
    std::deque<Waiting> waiting_;
    bool filling_ = false;
};

// The runs in progress, for openSession(): a program may run a round of reads while it serves.
QList<JobSlots *> currentRuns;

} // namespace

struct GatewayRound::Private {
    const CommandLine &commandLine;
    QStringList hosts;
    GatewayJob job;
    std::function<void()> ended;
    Progress progress;
    int started = 0;
    int finished = 0;
    // Parent of the run's sessions: a run ended early (a program that ends while it reads)
    // takes them with it.
    QObject sessions;
    JobSlots jobSlots;

    Private(const CommandLine &commandLine, QStringList hosts, const QString &verb, GatewayJob job,
            std::function<void()> ended)
        : commandLine(commandLine), hosts(std::move(hosts)), job(std::move(job)),
          ended(std::move(ended)), progress(int(this->hosts.size()), verb),
          jobSlots(commandLine.common().jobs, [this] { return startNext(); })
    {
    }

    bool startNext()
    {
        if (started == hosts.size())
            return false;
        const int index = started++;
        progress.started(index + 1, hosts.at(index));
        const CommonOptions &common = commandLine.common();
        auto *session =
            new gateway::Session(link::Ports{common.dataPort, common.configPort}, &sessions);
        jobSlots.started(*session);
        auto done = std::make_shared<bool>(false);
        job(index, *session, [this, session, done] {
            if (std::exchange(*done, true))
                return;
            session->close();
            session->deleteLater();
            jobSlots.ended(*session);
            if (++finished == hosts.size()) {
                currentRuns.removeOne(&jobSlots);
                ended();
            }
        });
        return true;
    }
};

GatewayRound::GatewayRound(const CommandLine &commandLine, QStringList hosts, const QString &verb,
                           GatewayJob job, std::function<void()> ended)
    : d_(std::make_unique<Private>(commandLine, std::move(hosts), verb, std::move(job),
                                   std::move(ended)))
{
}

RoundClock::RoundClock(std::function<void()> startRound,
                       std::function<void(bool behind)> behindChanged)
    : startRound_(std::move(startRound)), behindChanged_(std::move(behindChanged))
{
}

void RoundClock::tick()
{
    if (running_ != behind_) {
        behind_ = running_;
        behindChanged_(behind_);
    }
    if (running_) {
        due_ = true;
        return;
    }
    running_ = true;
    startRound_();
}

void RoundClock::roundEnded()
{
    running_ = false;
    if (!std::exchange(due_, false))
        return;
    running_ = true;
    startRound_();
}

GatewayRound::~GatewayRound()
{
    currentRuns.removeOne(&d_->jobSlots);
}

void GatewayRound::limitOpenSessions(int sessions)
{
    d_->jobSlots.limitOpen(sessions);
}

void GatewayRound::start()
{
    if (d_->hosts.isEmpty()) {
        QTimer::singleShot(0, [ended = d_->ended] { ended(); });
        return;
    }
    currentRuns.append(&d_->jobSlots);
    d_->jobSlots.fill();
}

int runOnGateways(const CommandLine &commandLine, const QStringList &hosts, const QString &verb,
                  const GatewayJob &job)
{
    GatewayRound round(commandLine, hosts, verb, job, [] { QCoreApplication::exit(kExitOk); });
    // From the running loop: an exit() before exec() would be lost and the run never end.
    QTimer::singleShot(0, [&round] { round.start(); });
    return QCoreApplication::exec();
}

void openSession(gateway::Session &session, const CommandLine &commandLine, const QString &host,
                 std::function<void()> opened, std::function<void(const QString &)> failed,
                 gateway::FrameChannel *heldData)
{
    // A session of a run in progress talks only in one of its run's --jobs slots.
    const auto run = std::find_if(currentRuns.begin(), currentRuns.end(),
                                  [&session](const JobSlots *s) { return s->owns(session); });
    JobSlots *const jobSlots = run != currentRuns.end() ? *run : nullptr;
    if (jobSlots)
        jobSlots->opening(session);
    session.open(
        host, commandLine.common().timeoutMs,
        [&session, jobSlots, opened = std::move(opened),
         failed = std::move(failed)](bool ok, const QString &reason) {
            if (!ok)
                failed(QStringLiteral("unreachable: ") + reason);
            else if (jobSlots)
                jobSlots->opened(session, opened);
            else
                opened();
        },
        heldData);
}

int runOnOneGateway(const CommandLine &commandLine, const QString &host, const QString &verb,
                    const OneGatewayAct &act)
{
    QString error;
    const int run = runOnGateways(
        commandLine, {host}, verb,
        [&](int, gateway::Session &session, std::function<void()> finished) {
            const auto done = [&error, finished](const QString &problem) {
                error = problem;
                finished();
            };
            openSession(
                session, commandLine, host, [&session, &act, done] { act(session, done); }, done);
        });
    if (run != kExitOk)
        return run;
    if (!error.isEmpty())
        return commandLine.failure(QStringLiteral("%1: %2").arg(host, error));
    return kExitOk;
}

std::optional<gateway::Profile> readProfileFile(const CommandLine &commandLine, const QString &path)
{
    gateway::ProfileFileRead read = gateway::readProfileFile(path);
    if (!read.profile)
        commandLine.usageError(read.error);
    return std::move(read.profile);
}

QString printable(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == u'\\')
            shown += QStringLiteral("\\x%1").arg(unsigned(code), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace talvex::ctl
