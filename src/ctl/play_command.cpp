// talvex-ctl play: a candump or ASC log replayed onto the gateway's CAN bus with its timing.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "protocol/asc_log.h"
#include "protocol/candump_log.h"
#include "protocol/frame_stream.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace talvex::ctl {

namespace {

// Output the network has not taken yet beyond which sending waits: a fast replay must not pile
// up the whole log in memory.
constexpr qint64 kHighWaterBytes = 64 * 1024;

struct TimedFrame {
    std::int64_t timeUs;
    protocol::CanFrame frame;
};

struct Log {
    std::vector<TimedFrame> frames;
    // Lines that hold no frame the gateway can send, by reason.
    int fdFrames = 0;
    int errorFrames = 0;
    int inexpressible = 0; // a remote frame with a DLC above 9
    int unreadable = 0;
};

// Reads a whole log; a candump log is told from an ASC one by its first line.
Log readLog(std::istream &in)
{
    Log log;
    std::optional<bool> candump;
    protocol::AscReader asc;
    std::string text;
    while (std::getline(in, text)) {
        if (!candump) {
            const auto first = text.find_first_not_of(" \t\r");
            if (first == std::string::npos)
                continue;
            candump = text[first] == '(';
        }
        const protocol::LogEntry entry =
            *candump ? protocol::parseCandumpLine(text) : asc.readLine(text);
        switch (entry.kind) {
        case protocol::LogEntryKind::Frame:
            if (protocol::gatewayFrameText(entry.record.frame))
                log.frames.push_back({entry.record.timeUs, entry.record.frame});
            else
                ++log.inexpressible;
            break;
        case protocol::LogEntryKind::FdFrame:
            ++log.fdFrames;
            break;
        case protocol::LogEntryKind::ErrorFrame:
            ++log.errorFrames;
            break;
        case protocol::LogEntryKind::Meta:
            break;
        case protocol::LogEntryKind::Other:
            ++log.unreadable;
            break;
        }
    }
    return log;
}

} // namespace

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
    Log log;
    if (path == QLatin1String("-")) {
        log = readLog(std::cin);
    } else {
        std::ifstream file(QFile::encodeName(path).toStdString(), std::ios::binary);
        if (!file)
            return commandLine.usageError(
                QStringLiteral("cannot read %1: %2")
                    .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        log = readLog(file);
    }
    const int skipped = log.fdFrames + log.errorFrames + log.inexpressible + log.unreadable;
    if (skipped > 0)
        commandLine.message(QStringLiteral("skipping %1 lines: %2 CAN FD frames, %3 error frames, "
                                           "%4 remote frames with a DLC above 9, %5 unreadable")
                                .arg(skipped)
                                .arg(log.fdFrames)
                                .arg(log.errorFrames)
                                .arg(log.inexpressible)
                                .arg(log.unreadable));
    if (log.frames.empty()) {
        commandLine.message(QStringLiteral("no frames to play in ") + path);
        return kExitOk;
    }

    gateway::FrameChannel channel;
    std::size_t next = 0;
    QElapsedTimer clock;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    bool draining = false;
    const std::int64_t firstUs = log.frames.front().timeUs;
    // When frame i is due, in microseconds from the start of the replay.
    const auto dueUs = [&](std::size_t i) {
        return rate == 0 ? 0.0 : double(log.frames[i].timeUs - firstUs) / rate;
    };
    const auto finish = [&] {
        channel.close();
        if (isatty(STDERR_FILENO))
            commandLine.message(QStringLiteral("%1 frames played in %2 s")
                                    .arg(log.frames.size())
                                    .arg(double(clock.nsecsElapsed()) / 1e9, 0, 'f', 3));
        QCoreApplication::exit(kExitOk);
    };
    // Sends every frame that is due, as long as the network keeps up; then sleeps until the next
    // one is due or output has gone out.
    const auto pump = [&] {
        if (draining) {
            if (channel.pendingOutput() == 0)
                finish();
            return;
        }
        const double nowUs = double(clock.nsecsElapsed()) / 1000.0;
        while (next < log.frames.size() && dueUs(next) <= nowUs &&
               channel.pendingOutput() < kHighWaterBytes)
            channel.send(log.frames[next++].frame);
        if (next == log.frames.size()) {
            draining = true;
            if (channel.pendingOutput() == 0)
                finish();
            return;
        }
        if (channel.pendingOutput() >= kHighWaterBytes)
            return; // outputWritten() calls again
        const double waitUs = dueUs(next) - double(clock.nsecsElapsed()) / 1000.0;
        // Rounded up: a frame may go out up to a millisecond late, but no time is spent spinning.
        wake.start(int(std::clamp(std::ceil(waitUs / 1000.0), 0.0, 2e9)));
    };
    QObject::connect(&wake, &QTimer::timeout, &wake, pump);
    QObject::connect(&channel, &gateway::FrameChannel::outputWritten, &channel, [&] {
        if (!wake.isActive())
            pump();
    });
    openDataChannel(channel, commandLine, commandLine.arguments().constFirst(), [&] {
        clock.start();
        pump();
    });
    const int code = QCoreApplication::exec();
    if (code != kExitOk)
        commandLine.message(
            QStringLiteral("%1 of %2 frames were sent").arg(next).arg(log.frames.size()));
    return code;
}

} // namespace talvex::ctl
