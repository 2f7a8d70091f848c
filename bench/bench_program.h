// SPDX-License-Identifier: MIT
// The programs a benchmark starts as a user would (the simulator, talvex-ctl, python), and its
// way of giving up when one of them does not behave.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace talvex::bench {

inline constexpr int kProgramStartMs = 30000;

// Prints "NAME: message" and ends the benchmark with exit status 1.
[[noreturn]] inline void die(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 message.c_str());
    std::exit(1);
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

} // namespace talvex::bench
