// SPDX-License-Identifier: MIT
// talvex-ctl started as a user starts it, for the tests: its output gathered as it arrives, and
// waits that keep the event loop (and an in-process simulator) running.
#pragma once

#include "sim_peer.h"
#include "tree_paths.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>

namespace talvex::ctl::test {

inline constexpr int kWaitMs = 20000;

struct CtlProcess {
    explicit CtlProcess(const QStringList &arguments, bool start = true) : arguments(arguments)
    {
        if (start)
            process.start(talvex::tree::program(TALVEX_CTL_PROGRAM), arguments);
    }
    ~CtlProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(kWaitMs);
        }
    }
    CtlProcess(const CtlProcess &) = delete;
    CtlProcess &operator=(const CtlProcess &) = delete;

    void start() { process.start(talvex::tree::program(TALVEX_CTL_PROGRAM), arguments); }
    // Waits for the end with the event loop running; false when it did not come or was not a
    // normal exit.
    bool finish(int timeoutMs = kWaitMs)
    {
        sim::test::waitUntil([this] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        return process.state() == QProcess::NotRunning &&
               process.exitStatus() == QProcess::NormalExit;
    }
    void signal(int number) { ::kill(pid_t(process.processId()), number); }
    QByteArray standardOutput()
    {
        output += process.readAllStandardOutput();
        return output;
    }
    QByteArray standardError()
    {
        error += process.readAllStandardError();
        return error;
    }
    // Waits until stdout matches pattern; the first capture of the match, or an empty text.
    QString waitForOutput(const QString &pattern, int timeoutMs = kWaitMs)
    {
        const QRegularExpression expression(pattern);
        QRegularExpressionMatch match;
        sim::test::waitUntil(
            [&] {
                match = expression.match(QString::fromLatin1(standardOutput()));
                return match.hasMatch();
            },
            timeoutMs);
        return match.hasMatch() ? match.captured(1) : QString();
    }

    QStringList arguments;
    QProcess process;
    QByteArray output;
    QByteArray error;
};

inline QStringList portArguments(quint16 dataPort)
{
    return {QStringLiteral("--data-port"), QString::number(dataPort)};
}

} // namespace talvex::ctl::test
