// SPDX-License-Identifier: MIT
// talvex-ctl play: a candump or ASC log replayed onto the gateway's CAN bus with its timing.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "gateway/can_log_file.h"
#include "gateway/can_log_replayer.h"
#include "gateway/stream_reader.h"
#include "protocol/text.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>
#include <unistd.h>

namespace talvex::ctl {

// No termination handler is set here, so main's default ends the loop with 1 on SIGINT or SIGTERM,
// and the count of frames sent is printed after exec.
int runPlay(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Sends the frames of a candump or ASC log (both directions) to the CAN bus of the gateway "
        "at HOST, with the log's relative timing from its first frame. FILE - reads the log from "
        "stdin as it arrives: each frame is sent once it has come and its time is due, and a "
        "writer faster than the gateway is held back. Frames the gateway cannot send (CAN FD, "
        "error frames, a remote frame with a DLC above 9, or one whose DLC is no DLC) are "
        "skipped and counted on stderr, after the count of frames sent. SIGINT or SIGTERM ends "
        "it at once with the count sent (exit 1)."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    commandLine.addArgument(QStringLiteral("FILE"),
                            QStringLiteral("The log: candump's format or ASC, - for stdin."));
    const QCommandLineOption rateOption(
        QStringLiteral("rate"),
        QStringLiteral("Play X times as fast as logged (default 1; 0: as fast as the gateway "
                       "takes them)."),
        QStringLiteral("X"));
    commandLine.addOption(rateOption);
    // HOST and FILE are the two arguments.
    if (const auto exit = commandLine.parse(2, 2))
        return *exit;
    double rate = 1;
    // 0 is accepted here, and the help text gives it the meaning of sending as fast as the gateway
    // takes frames.
    if (!commandLine.readNumber(rateOption, 0.0, 1e6, rate))
        return kExitUsage;

    const QString path = commandLine.arguments().at(1);
    // The window's replay engine: the same timing, and output bounded while the network lags.
    gateway::FrameChannel channel;
    // The replayer writes the frames' text through the channel, and takes the channel's socket for
    // its pacing.
    gateway::CanLogReplayer replayer(
        channel.socket(), [&channel](const QByteArray &text) { return channel.write(text); });
    // A plain pointer kept after the stream is moved into the replayer, so that a stdin read error
    // can still be checked when the replay finishes.
    gateway::StreamReader *input = nullptr;
    if (path == QLatin1String("-")) {
        // Read as it arrives: a log as long as its writer likes, each frame sent once it came.
        auto stream = std::make_unique<gateway::StreamReader>(STDIN_FILENO);
        stream->open(QIODevice::ReadOnly);
        input = stream.get();
        replayer.openStream(std::move(stream), path);
    } else if (!replayer.open(path)) {
        return commandLine.usageError(
            QStringLiteral("cannot read %1: %2").arg(path, replayer.errorString()));
    }
    replayer.setRate(rate);

    // Lines skipped are the frames the gateway cannot send plus the lines that could not be read.
    // The breakdown comes from the replayer's counts.
    const auto reportSkipped = [&] {
        const gateway::CanLogCounts &log = replayer.counts();
        const qint64 skipped = replayer.skippedFrames() + replayer.unreadLines();
        if (skipped > 0)
            commandLine.message(QStringLiteral("skipping %1 lines: %2 CAN FD frames, %3 error "
                                               "frames, %4 remote frames with a DLC above 9, %5 "
                                               "unreadable")
                                    .arg(skipped)
                                    .arg(log.fdFrames)
                                    .arg(log.errorFrames)
                                    .arg(log.inexpressible)
                                    .arg(log.unreadable));
    };
    // Started only when the channel is open, so the time printed covers the sending and not the
    // connection.
    QElapsedTimer clock;
    QObject::connect(&replayer, &gateway::CanLogReplayer::finished, &replayer, [&](bool complete) {
        // A replay that reached the end of stdin still fails if reading stdin reported an error.
        if (complete && input && !input->readError().isEmpty()) {
            commandLine.message(QStringLiteral("cannot read stdin: ") + input->readError());
            complete = false;
        } else if (!complete) {
            commandLine.message(replayer.errorString());
        }
        // On failure the skipped lines are not reported. The count of frames sent is printed after
        // exec returns.
        if (!complete) {
            QCoreApplication::exit(kExitFailure);
            return;
        }
        channel.close();
        reportSkipped();
        if (replayer.sentFrames() == 0)
            commandLine.message(QStringLiteral("no frames to play in ") + path);
        else
            commandLine.message(QStringLiteral("%1 sent in %2 s")
                                    .arg(QString::fromStdString(
                                        protocol::plural(replayer.sentFrames(), "frame", "frames")))
                                    .arg(double(clock.nsecsElapsed()) / 1e9, 0, 'f', 3));
        QCoreApplication::exit(kExitOk);
    });
    // The replay starts only once the data channel is open. A start that fails ends the program
    // with 1.
    openDataChannel(channel, commandLine, commandLine.arguments().constFirst(), [&] {
        clock.start();
        if (!replayer.start(gateway::ReplayFrames::All)) {
            commandLine.message(replayer.errorString());
            QCoreApplication::exit(kExitFailure);
        }
    });
    // Any status other than 0, including main's 1 on a signal, is followed by the count of frames
    // that did go out.
    const int code = QCoreApplication::exec();
    if (code != kExitOk)
        commandLine.message(QStringLiteral("%1 were sent")
                                .arg(QString::fromStdString(
                                    protocol::plural(replayer.sentFrames(), "frame", "frames"))));
    return code;
}

} // namespace talvex::ctl
