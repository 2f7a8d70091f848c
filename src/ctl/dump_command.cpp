// SPDX-License-Identifier: MIT
// talvex-ctl dump: the frames of the gateway's CAN bus as a candump or ASC log.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "protocol/asc_log.h"
#include "protocol/candump_log.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <unistd.h>

namespace talvex::ctl {

namespace {

// Where the log goes: a file or stdout, written as the frames come so that a pipe is live.
class LogOutput {
public:
    bool open(const QString &path)
    {
        if (path.isEmpty() || path == QLatin1String("-")) {
            file_ = stdout;
            return true;
        }
        file_ = std::fopen(QFile::encodeName(path).constData(), "w");
        owned_ = file_ != nullptr;
        return owned_;
    }
    ~LogOutput()
    {
        if (owned_)
            std::fclose(file_);
    }
    // False once a write failed (a full disk, a closed pipe); error() says why.
    bool write(const std::string &text)
    {
        if (failed_ || text.empty())
            return !failed_;
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
            std::fflush(file_) != 0) {
            failed_ = true;
            error_ = QString::fromLocal8Bit(std::strerror(errno));
        }
        return !failed_;
    }
    bool close()
    {
        const bool ok = !owned_ || std::fclose(file_) == 0;
        owned_ = false;
        return ok && !failed_;
    }
    const QString &error() const { return error_; }

private:
    std::FILE *file_ = nullptr;
    bool owned_ = false;
    bool failed_ = false;
    QString error_;
};

} // namespace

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
        "when the gateway is lost (exit 1); the log is complete in every case."));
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
    for (const auto &option : {outputOption, formatOption, countOption, durationOption})
        commandLine.addOption(option);
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;

    const QString path = commandLine.value(outputOption);
    QString format = path.endsWith(QLatin1String(".asc"), Qt::CaseInsensitive)
                         ? QStringLiteral("asc")
                         : QStringLiteral("candump");
    qint64 count = 0;
    double duration = 0;
    if (!commandLine.readChoice(formatOption, {QStringLiteral("candump"), QStringLiteral("asc")},
                                format) ||
        !commandLine.readNumber(countOption, 1, std::numeric_limits<qint64>::max(), count) ||
        !commandLine.readNumber(durationOption, 0.001, 1e9, duration))
        return kExitUsage;
    const bool asc = format == QLatin1String("asc");

    LogOutput output;
    if (!output.open(path))
        return commandLine.failure(QStringLiteral("cannot write %1: %2")
                                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));

    gateway::FrameChannel channel;
    std::optional<protocol::AscWriter> ascWriter;
    qint64 written = 0;
    bool ended = false;
    std::string text;
    const auto end = [&](int code) {
        if (ended)
            return;
        ended = true;
        if (ascWriter)
            output.write(std::string(protocol::AscWriter::footer()));
        if (!output.close()) {
            commandLine.message(QStringLiteral("cannot write the log: ") + output.error());
            code = kExitFailure;
        }
        channel.close();
        if (isatty(STDERR_FILENO))
            commandLine.message(QStringLiteral("%1 frames").arg(written));
        QCoreApplication::exit(code);
    };
    termination.handler = [&] {
        end(kExitOk);
    };

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&] { end(kExitOk); });

    QObject::connect(&channel, &gateway::FrameChannel::framesArrived, &channel,
                     [&](const std::vector<gateway::ReceivedFrame> &frames) {
                         if (ended)
                             return;
                         text.clear();
                         protocol::LogRecord record;
                         for (const gateway::ReceivedFrame &received : frames) {
                             record.timeUs = received.timeUs;
                             record.frame = received.frame;
                             if (ascWriter)
                                 ascWriter->appendFrame(text, record);
                             else
                                 protocol::appendCandumpLine(text, record);
                             if (++written == count)
                                 break;
                         }
                         if (!output.write(text))
                             end(kExitFailure);
                         else if (written == count)
                             end(kExitOk);
                     });
    openDataChannel(
        channel, commandLine, commandLine.arguments().constFirst(),
        [&] {
            if (asc) {
                ascWriter.emplace(gateway::hostTimeUs());
                output.write(ascWriter->header());
            }
            if (duration > 0)
                deadline.start(int(std::min(duration * 1000, 2e9)));
        },
        [&](const QString &reason) {
            commandLine.message(QStringLiteral("lost the gateway's data channel: ") + reason);
            end(kExitFailure);
        });
    return QCoreApplication::exec();
}

} // namespace talvex::ctl
