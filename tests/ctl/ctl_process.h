// talvex-ctl started as a user starts it, for the tests: its output gathered as it arrives.
#pragma once

#include <QProcess>
#include <QtTest>

namespace talvex::ctl::test {

inline constexpr int kWaitMs = 20000;

struct CtlProcess {
    explicit CtlProcess(const QStringList &arguments)
    {
        process.start(QStringLiteral(TALVEX_CTL_PROGRAM), arguments);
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

    // Waits for the end; false when it did not come or was not a normal exit.
    bool finish(int timeoutMs = kWaitMs)
    {
        return process.waitForFinished(timeoutMs) && process.exitStatus() == QProcess::NormalExit;
    }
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

    QProcess process;
    QByteArray output;
    QByteArray error;
};

} // namespace talvex::ctl::test
