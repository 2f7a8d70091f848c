// SPDX-License-Identifier: MIT
// Termination signals read from a signalfd.
#include "process/termination_signals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace talvex::process {

namespace {

// Blocking and the signalfd both use this same set, so they cover the same two signals.
sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void blockTerminationSignals()
{
    const sigset_t set = terminationSet();
    // Only the calling thread's mask changes. Threads started later inherit it, and a signalfd can
    // read only signals that are blocked.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    const sigset_t set = terminationSet();
    // Non-blocking, so the read loop below ends once the pending signals are drained.
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd_ < 0) {
        error_ = QStringLiteral("signalfd: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo info;
        // Each activation reads every pending signal and reports each one separately.
        while (read(fd_, &info, sizeof info) == sizeof info) {
            received_ = true;
            Q_EMIT arrived(int(info.ssi_signo));
        }
    });
}

TerminationSignals::~TerminationSignals()
{
    // The notifier is deleted before its descriptor is closed.
    delete notifier_;
    if (fd_ >= 0)
        close(fd_);
}

} // namespace talvex::process
