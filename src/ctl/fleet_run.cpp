// Running a job per gateway in one event loop, and reading profile files.
#include "ctl/fleet_run.h"

#include "gateway/profile_file.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace talvex::ctl {

namespace {

class Progress {
public:
    Progress(int total, QString verb)
        : shown_(isatty(STDERR_FILENO) == 1), total_(total), verb_(std::move(verb))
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

} // namespace

int runOnGateways(const CommandLine &commandLine, const QStringList &hosts, const QString &verb,
                  const GatewayJob &job)
{
    const CommonOptions &common = commandLine.common();
    Progress progress(int(hosts.size()), verb);
    int started = 0;
    int finished = 0;
    std::function<void()> startNext;
    startNext = [&] {
        const int index = started++;
        progress.started(index + 1, hosts.at(index));
        auto *session = new gateway::Session(link::Ports{common.dataPort, common.configPort});
        auto ended = std::make_shared<bool>(false);
        job(index, *session, [&, session, ended] {
            if (std::exchange(*ended, true))
                return;
            session->close();
            session->deleteLater();
            ++finished;
            if (started < hosts.size())
                startNext();
            else if (finished == hosts.size())
                QCoreApplication::exit(kExitOk);
        });
    };
    // From the running loop: an exit() before exec() would be lost and the run never end.
    QTimer::singleShot(0, [&] {
        const int first = std::min<int>(common.jobs, int(hosts.size()));
        for (int i = 0; i < first; ++i)
            startNext();
    });
    return QCoreApplication::exec();
}

void openSession(gateway::Session &session, const CommandLine &commandLine, const QString &host,
                 std::function<void()> opened, std::function<void(const QString &)> failed)
{
    session.open(
        host, commandLine.common().timeoutMs,
        [opened = std::move(opened), failed = std::move(failed)](bool ok, const QString &reason) {
            if (ok)
                opened();
            else
                failed(QStringLiteral("unreachable: ") + reason);
        });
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

void printOut(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace talvex::ctl
