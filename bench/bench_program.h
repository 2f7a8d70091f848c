// SPDX-License-Identifier: MIT
// The programs a benchmark starts as a user would (the simulator, talvex-ctl, python), and its
// way of giving up when one of them does not behave.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace talvex::bench {

inline constexpr int kProgramStartMs = 30000;

// Prints "NAME: message" and ends the benchmark with exit status 1.
[[noreturn]] inline void die(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 message.c_str());
    std::exit(1);
}

// Whether Debian's python3 has python-can (python3-can), which some figures compare against.
inline bool pythonCanPresent()
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import can")});
    return python.waitForFinished(30000) && python.exitStatus() == QProcess::NormalExit &&
           python.exitCode() == 0;
}

// A program that runs beside the benchmark until the benchmark is done with it: started at
// once, ended with SIGTERM.
class Program {
public:
    Program(const QString &path, const QStringList &arguments)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setReadChannel(QProcess::StandardOutput);
        process.start(path, arguments);
        if (!process.waitForStarted(kProgramStartMs))
            die("cannot start " + path.toStdString());
    }
    ~Program()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(5000);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Reads stdout until pattern matches; its first capture.
    QString waitFor(const QString &pattern)
    {
        const QRegularExpression expression(pattern);
        while (true) {
            const auto match = expression.match(QString::fromLatin1(output));
            if (match.hasMatch())
                return match.captured(1);
            if (!process.waitForReadyRead(kProgramStartMs))
                die("no \"" + pattern.toStdString() + "\" from " + process.program().toStdString() +
                    ": " + output.toStdString());
            output += process.readAllStandardOutput();
        }
    }

    QProcess process;
    QByteArray output;
};

// One run of a program that is expected to end: what it wrote and how long it took, from its
// start to its exit.
struct Run {
    QByteArray out;
    double seconds = 0;
};

// Runs path to its end within limitMs; dies unless it exits 0, with its stderr and the end of
// its stdout in the message.
inline Run runToEnd(const QString &path, const QStringList &arguments, int limitMs)
{
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(path, arguments);
    const std::string what =
        QFileInfo(path).fileName().toStdString() + " " + arguments.join(u' ').toStdString();
    if (!process.waitForFinished(limitMs))
        die(what + ": no end");
    Run run{process.readAllStandardOutput(), double(clock.nsecsElapsed()) / 1e9};
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        die(what + ": exit status " + std::to_string(process.exitCode()) + ": " +
            process.readAllStandardError().toStdString() + run.out.right(500).toStdString());
    return run;
}

// The CPU another process has used so far (user and system), from /proc; 0 when unknown.
inline qint64 otherProcessCpuNs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    return ticks * 1'000'000'000 / sysconf(_SC_CLK_TCK);
}

} // namespace talvex::bench
