// SPDX-License-Identifier: MIT
// talvex-ctl busload: the load of a gateway's CAN bus, one line per interval, as canbusload.
#include "ctl/bit_rate.h"
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "ctl/fleet_run.h"
#include "gateway/bus_load_meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <limits>

namespace talvex::ctl {

// Runs the busload subcommand. It parses the options, resolves the bus's bit rate, opens the
// gateway's data channel, then prints one load line per timer tick. Frames on the channel are fed
// into a BusLoadMeter, and each tick takes a sample over the time that actually passed and prints
// it as text or as compact JSON. The order is fixed: the bit rate is resolved before the channel
// opens, and the clock and timer start only once the channel is open. The result is the code
// passed to QCoreApplication::exit, or an early usage or help exit.
int runBusLoad(CommandLine &commandLine, Termination &termination)
{
    commandLine.setDescription(QStringLiteral(
        "Prints the load of the CAN bus of the gateway at HOST once per interval, as can-utils' "
        "canbusload does: the frames per second that arrived on its data channel, their bits per "
        "second and the load in percent of the bit rate. A frame's bits are exact: the bits of "
        "its kind, the stuff bits of its own bit pattern, and 3 bits of interframe space.\n"
        "The bit rate is --bitrate, else the one the gateway's status read tells; when it is "
        "\"User Defined\", its BTR0/BTR1 pair is decoded for a 16 MHz CAN clock (--can-clock "
        "for another), and the load is shown as unknown when the pair is not a valid timing.\n"
        "Ends on SIGINT or SIGTERM or after --count lines (exit 0), or when the gateway is lost "
        "(exit 1). With --json each line is one JSON object: time_s (the interval's end, seconds "
        "since the start), interval_s, frames, bits, frames_per_second, bits_per_second, "
        "bit_rate and load_percent (null when unknown)."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Seconds per line (default 1)."),
                                      QStringLiteral("S"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("End after N lines."),
                                   QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object per line."));
    commandLine.addOption(interval);
    BitRateOptions bitRate(commandLine, QStringLiteral("The bus's"));
    for (const auto &option : {count, json})
        commandLine.addOption(option);
    // Exactly one positional argument, HOST, is allowed. A returned code (help shown or usage
    // error) ends the command at once.
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;
    // readNumber leaves a value untouched when its option is absent, so these are the defaults: a
    // 1-second interval, and 0 lines meaning no limit.
    double seconds = 1;
    qint64 lines = 0;
    // The 0.01 to 3600 second bounds keep int(seconds * 1000) between 10 and 3,600,000 ms, which
    // fits the timer's int.
    if (!commandLine.readNumber(interval, 0.01, 3600.0, seconds) || !bitRate.read() ||
        !commandLine.readNumber(count, 1, std::numeric_limits<qint64>::max(), lines))
        return kExitUsage;
    const QString host = commandLine.arguments().constFirst();

    gateway::BusLoadMeter meter;
    gateway::FrameChannel channel;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 lastNs = 0;
    qint64 printed = 0;
    const QString name = QStringLiteral("%1@").arg(host);

    // Each frame of every batch is added to the meter, where it accumulates until the next tick
    // takes a sample.
    QObject::connect(&channel, &gateway::FrameChannel::framesArrived, &channel,
                     [&meter](const std::vector<gateway::ReceivedFrame> &frames) {
                         for (const gateway::ReceivedFrame &received : frames)
                             meter.add(received.frame);
                     });
    QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
        const qint64 now = clock.nsecsElapsed();
        // The interval comes from the clock, not the nominal period, so a late tick is divided by
        // its true length. For example, a tick at 2,003,000,000 ns after one at 1,000,000,000 ns
        // gives 1.003 s.
        const gateway::BusLoadSample sample = meter.take(double(now - lastNs) / 1e9);
        lastNs = now;
        const auto &rate = meter.bitRate();
        // Counts become JSON doubles, and an unknown bit rate or load becomes null.
        if (commandLine.isSet(json)) {
            const QJsonObject line{
                {QStringLiteral("time_s"), double(now) / 1e9},
                {QStringLiteral("interval_s"), sample.seconds},
                {QStringLiteral("frames"), double(sample.frames)},
                {QStringLiteral("bits"), double(sample.bits)},
                {QStringLiteral("frames_per_second"), sample.framesPerSecond},
                {QStringLiteral("bits_per_second"), sample.bitsPerSecond},
                {QStringLiteral("bit_rate"), rate ? QJsonValue(double(*rate)) : QJsonValue()},
                {QStringLiteral("load_percent"),
                 sample.loadPercent ? QJsonValue(*sample.loadPercent) : QJsonValue()},
            };
            printOut(QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) +
                     QLatin1Char('\n'));
        } else {
            // The host@rate column is left-aligned and padded to 24 characters by the negative
            // width. Rates have no decimals, and the load has one, e.g. "  37.5%".
            printOut(
                QStringLiteral("%1 %2 frames/s %3 bit/s %4\n")
                    .arg(name + (rate ? QString::number(*rate) : QStringLiteral("unknown")), -24)
                    .arg(sample.framesPerSecond, 8, 'f', 0)
                    .arg(sample.bitsPerSecond, 10, 'f', 0)
                    .arg(sample.loadPercent
                             ? QStringLiteral("%1%").arg(*sample.loadPercent, 6, 'f', 1)
                             : QStringLiteral("load unknown")));
        }
        // Without --count, lines is 0 and printed is at least 1 here, so this never matches and
        // the command runs until it is terminated.
        if (++printed == lines)
            QCoreApplication::exit(kExitOk);
    });
    // SIGINT and SIGTERM leave the event loop with exit 0.
    termination.handler = [] {
        QCoreApplication::exit(kExitOk);
    };

    const auto startMeasuring = [&] {
        // The clock and ticks start only when the channel is open, so lastNs = 0 marks the
        // connection's start.
        openDataChannel(channel, commandLine, host, [&] {
            clock.start();
            tick.start(int(seconds * 1000));
        });
    };
    // The status read comes first: the first line needs the bit rate.
    bitRate.resolve(host, [&](std::optional<std::int64_t> read, const QString &why) {
        // A missing bit rate is not fatal: the meter gets none and every line shows the load as
        // unknown.
        if (!read)
            commandLine.message(
                QStringLiteral("the load is unknown: %1 (--bitrate gives it)").arg(why));
        meter.setBitRate(read);
        startMeasuring();
    });
    return QCoreApplication::exec();
}

} // namespace talvex::ctl
