// SPDX-License-Identifier: MIT
// SIGINT (Ctrl-C) and SIGTERM delivered to the event loop, so that a program ends cleanly.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace talvex::process {

// Call first in main(), before any thread exists, so that every thread leaves the two signals
// to the TerminationSignals object instead of dying of them.
void blockTerminationSignals();

// Reads the blocked signals from a signalfd in the event loop and reports each arrival. The
// program decides what an arrival means (typically: end the event loop, then tidy up).
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the signalfd could not be made; errorString() says why.
    bool isValid() const { return fd_ >= 0; }
    QString errorString() const { return error_; }
    // Whether a signal has arrived since the start.
    bool received() const { return received_; }

Q_SIGNALS:
    void arrived(int signalNumber);

private:
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QString error_;
    bool received_ = false;
};

} // namespace talvex::process
