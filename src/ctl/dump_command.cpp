// SPDX-License-Identifier: MIT
// talvex-ctl dump: the frames of the gateway's CAN bus as a candump or ASC log.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "ctl/signal_lines.h"
#include "gateway/can_log_file.h"
#include "gateway/can_log_recorder.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <limits>
#include <unistd.h>
#include <vector>

namespace talvex::ctl {

int runDump(CommandLine &commandLine, Termination &termination)
{
    commandLine.setDescription(QStringLiteral(
        "Writes the frames that arrive from the CAN bus of the gateway at HOST as a log, one "
        "line per frame as it arrives, timed as the window logs it: this computer's receive time, "
        "frames that arrived together spaced by the gateway's time stamps when it sends them. "
        "candump's log format (what candump -L, canplayer and python-can read), or Vector ASC. The "
        "format is "
        "--format, else asc for a FILE ending in .asc, else candump.\n"
        "Ends after --count frames, after --duration seconds, on SIGINT or SIGTERM (exit 0), or "
        "when the gateway is lost or a write fails (exit 1); the log is complete in every case.\n"
        "With --dbc, each candump line is followed by its message and signal values, as "
        "talvex-ctl decode writes them (exit 2 for a CAN database that does not load)."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    const QCommandLineOption outputOption(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the log to FILE instead of stdout."), QStringLiteral("FILE"));
    const QCommandLineOption formatOption(
        QStringLiteral("format"), QStringLiteral("candump or asc."), QStringLiteral("FORMAT"));
    const QCommandLineOption countOption(
        QStringLiteral("count"), QStringLiteral("End after N frames."), QStringLiteral("N"));
    const QCommandLineOption durationOption(
        QStringLiteral("duration"), QStringLiteral("End after S seconds."), QStringLiteral("S"));
    const QCommandLineOption dbc = dbcOption();
    for (const auto &option : {outputOption, formatOption, countOption, durationOption, dbc})
        commandLine.addOption(option);
    // Exactly one positional argument: HOST.
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;

    const QString path = commandLine.value(outputOption);
    // The default format comes from the output path: asc for a FILE the log format helper classes
    // as ASC, else candump, which also covers stdout (an empty path). readChoice below overrides
    // it when --format is given.
    QString format = gateway::canLogFormat(path) == gateway::CanLogFormat::Asc
                         ? QStringLiteral("asc")
                         : QStringLiteral("candump");
    // Zero means no limit. readNumber leaves a value as it is when its option is absent, and the
    // minimums (1 and 0.001) keep any given value above zero.
    qint64 count = 0;
    double duration = 0;
    if (!commandLine.readChoice(formatOption, {QStringLiteral("candump"), QStringLiteral("asc")},
                                format) ||
        !commandLine.readNumber(countOption, 1, std::numeric_limits<qint64>::max(), count) ||
        !commandLine.readNumber(durationOption, 0.001, 1e9, duration))
        return kExitUsage;
    std::optional<protocol::CanDatabase> database;
    if (commandLine.isSet(dbc) && !(database = loadDatabase(commandLine, commandLine.value(dbc))))
        return kExitUsage;

    // A reader that goes away is a failed write, reported and ended with exit 1, not a death by
    // SIGPIPE that a script cannot tell from a crash.
    std::signal(SIGPIPE, SIG_IGN);
    // Live: a program reading the pipe sees each frame as it arrives.
    gateway::CanLogRecorder log;
    // Live writing makes a program reading the pipe see each frame as it arrives. A file that
    // cannot be opened ends the run with exit 1 before any connection is made.
    if (!log.open(path,
                  format == QLatin1String("asc") ? gateway::CanLogFormat::Asc
                                                 : gateway::CanLogFormat::Candump,
                  gateway::CanLogRecorder::Writing::Live))
        return commandLine.failure(
            QStringLiteral("cannot write %1: %2").arg(path, log.errorString()));
    std::optional<SignalDecoder> decoder;
    if (database) {
        decoder.emplace(*database);
        // The suffix lambda reaches decoder by reference; both live in this function until exec()
        // returns.
        log.setLineSuffix([&](std::string &line, const protocol::CanFrame &frame) {
            decoder->appendSuffix(line, frame);
        });
    }

    gateway::FrameChannel channel;
    // A count reached, the deadline, a signal, a write failure and a lost channel can all call
    // end(). ended makes only the first of them stop the log and set the exit code.
    bool ended = false;
    const auto end = [&](int code) {
        if (ended)
            return;
        ended = true;
        // Stopping completes the log; if that fails, even an otherwise clean end becomes exit 1.
        if (!log.stop()) {
            commandLine.message(QStringLiteral("cannot write the log: ") + log.errorString());
            code = kExitFailure;
        }
        channel.close();
        // The frame count is printed only when stderr is a terminal, so a redirected stderr gets
        // no summary line.
        if (isatty(STDERR_FILENO))
            commandLine.message(QStringLiteral("%1 frames").arg(log.frameCount()));
        QCoreApplication::exit(code);
    };
    // SIGINT and SIGTERM are the normal end of a capture: exit 0, with the log stopped and
    // complete.
    termination.handler = [&] {
        end(kExitOk);
    };
    QObject::connect(&log, &gateway::CanLogRecorder::failed, &log, [&](const QString &reason) {
        commandLine.message(QStringLiteral("cannot write the log: ") + reason);
        end(kExitFailure);
    });

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] { end(kExitOk); });

    std::vector<protocol::LogRecord> records;
    QObject::connect(&channel, &gateway::FrameChannel::framesArrived, &channel, [&] {
        if (ended)
            return;
        const std::vector<protocol::LogRecord> &arrived = channel.arrivedRecords();
        // With --count, only as many arrived frames as are still wanted are written. For example,
        // with count 100, 97 logged and 10 arrived, wanted is min(3, 10) = 3. Without --count,
        // every arrived frame is written.
        const std::size_t wanted =
            count > 0
                ? std::size_t(std::min<qint64>(count - log.frameCount(), qint64(arrived.size())))
                : arrived.size();
        // The reused vector holds just the wanted prefix of the arrived records, so the log never
        // gets more than --count frames.
        records.assign(arrived.begin(), arrived.begin() + std::ptrdiff_t(wanted));
        log.append(records);
        // Because wanted caps the append, the count reaches --count exactly rather than passing
        // it.
        if (log.frameCount() == count)
            end(kExitOk);
    });
    openDataChannel(
        channel, commandLine, commandLine.arguments().constFirst(),
        [&] {
            // The log starts only once the channel is open, at this computer's current time.
            // Frames cannot arrive before that.
            if (!log.start(gateway::hostTimeUs())) {
                commandLine.message(QStringLiteral("cannot write the log: ") + log.errorString());
                end(kExitFailure);
                return;
            }
            if (duration > 0)
                deadline.start(int(std::min(duration * 1000, 2e9)));
        },
        [&](const QString &reason) {
            // This handler runs only for a loss after the channel opened. It goes through end() so
            // the log is stopped and complete; a failure to open is reported by openDataChannel
            // itself.
            commandLine.message(QStringLiteral("lost the gateway's data channel: ") + reason);
            end(kExitFailure);
        });
    // exec() returns the code that end() or openDataChannel passed to QCoreApplication::exit.
    return QCoreApplication::exec();
}

} // namespace talvex::ctl
