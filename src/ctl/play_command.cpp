// SPDX-License-Identifier: MIT
// talvex-ctl play: a candump or ASC log replayed onto the gateway's CAN bus with its timing.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "gateway/can_log_file.h"
#include "gateway/can_log_replayer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <unistd.h>

namespace talvex::ctl {

int runPlay(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Sends the frames of a candump or ASC log (both directions) to the CAN bus of the gateway "
        "at HOST, with the log's relative timing. FILE - reads the log from stdin; the whole log "
        "is read before the first frame is sent. Frames the gateway cannot send (CAN FD, error "
        "frames, a remote frame with a DLC above 9) are skipped and counted on stderr."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    commandLine.addArgument(QStringLiteral("FILE"),
                            QStringLiteral("The log: candump's format or ASC, - for stdin."));
    const QCommandLineOption rateOption(
        QStringLiteral("rate"),
        QStringLiteral("Play X times as fast as logged (default 1; 0: as fast as the gateway "
                       "takes them)."),
        QStringLiteral("X"));
    commandLine.addOption(rateOption);
    if (const auto exit = commandLine.parse(2, 2))
        return *exit;
    double rate = 1;
    if (!commandLine.readNumber(rateOption, 0.0, 1e6, rate))
        return kExitUsage;

    const QString path = commandLine.arguments().at(1);
    QByteArray bytes;
    if (path == QLatin1String("-")) {
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly))
            return commandLine.usageError(QStringLiteral("cannot read stdin: ") +
                                          input.errorString());
        bytes = input.readAll();
    } else {
        QFile input(path);
        if (!input.open(QIODevice::ReadOnly))
            return commandLine.usageError(
                QStringLiteral("cannot read %1: %2").arg(path, input.errorString()));
        bytes = input.readAll();
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    const gateway::CanLogCounts log = gateway::countCanLog(buffer);
    const qint64 skipped = log.fdFrames + log.errorFrames + log.inexpressible + log.unreadable;
    if (skipped > 0)
        commandLine.message(QStringLiteral("skipping %1 lines: %2 CAN FD frames, %3 error frames, "
                                           "%4 remote frames with a DLC above 9, %5 unreadable")
                                .arg(skipped)
                                .arg(log.fdFrames)
                                .arg(log.errorFrames)
                                .arg(log.inexpressible)
                                .arg(log.unreadable));
    if (log.frames == 0) {
        commandLine.message(QStringLiteral("no frames to play in ") + path);
        return kExitOk;
    }

    // The window's replay engine: the same timing, and output bounded while the network lags.
    gateway::FrameChannel channel;
    gateway::CanLogReplayer replayer(
        channel.socket(), [&channel](const QByteArray &text) { return channel.write(text); });
    replayer.openData(bytes, path);
    replayer.setRate(rate);
    QElapsedTimer clock;
    QObject::connect(&replayer, &gateway::CanLogReplayer::finished, &replayer, [&](bool complete) {
        if (!complete) {
            commandLine.message(replayer.errorString());
            QCoreApplication::exit(kExitFailure);
            return;
        }
        channel.close();
        if (isatty(STDERR_FILENO))
            commandLine.message(QStringLiteral("%1 frames played in %2 s")
                                    .arg(replayer.sentFrames())
                                    .arg(double(clock.nsecsElapsed()) / 1e9, 0, 'f', 3));
        QCoreApplication::exit(kExitOk);
    });
    openDataChannel(channel, commandLine, commandLine.arguments().constFirst(), [&] {
        clock.start();
        if (!replayer.start(gateway::ReplayFrames::All)) {
            commandLine.message(replayer.errorString());
            QCoreApplication::exit(kExitFailure);
        }
    });
    const int code = QCoreApplication::exec();
    if (code != kExitOk)
        commandLine.message(
            QStringLiteral("%1 of %2 frames were sent").arg(replayer.sentFrames()).arg(log.frames));
    return code;
}

} // namespace talvex::ctl
