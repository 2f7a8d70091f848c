// SPDX-License-Identifier: MIT
// talvex-ctl linktest: sequenced frames from one gateway's bus to another's, and what arrived.
#include "ctl/bit_rate.h"
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/fleet_run.h"
#include "gateway/link_test.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <memory>
#include <optional>

namespace talvex::ctl {

namespace {

// Opening lasts until the channel's opened or lost signal arrives. A loss, whether during the
// opening or later, makes it Failed. startWhenReady waits until neither channel is still Opening.
enum class ChannelState { Opening, Open, Failed };

} // namespace

// Opens SOURCE's data channel, and DEST's when --to names a separate gateway, while DEST's bit
// rate is resolved, all at the same time. Only when all three have ended is the LinkTestRun made
// and started. The exit status comes from the QCoreApplication::exit calls that the report, a
// failure or a signal make.
int runLinkTest(CommandLine &commandLine, Termination &termination)
{
    commandLine.setDescription(QStringLiteral(
        "Sends numbered frames into the CAN data channel of the gateway at SOURCE, paced to "
        "--rate, and receives them on the data channel of DEST: another gateway on the same "
        "bus, or the far end of a pair link. Without --to they are received on SOURCE itself, "
        "for a bus on which a node echoes frames.\n"
        "Each frame's data holds a tag unique to the run (DLC - 4 bytes) and a 4-byte sequence "
        "number, so the DLC is 6 to 8; other traffic is counted apart. The report gives the "
        "frames sent, received, lost, duplicated and out of order, the latency from this "
        "computer's send to its receipt (min, p50, p95, p99, max, within 0.4%), the achieved "
        "rates, the bus load at DEST when its bit rate is known (from its status read, or "
        "--bitrate), and the verdict against --max-loss and --max-latency. The run sends --count "
        "frames or --duration seconds of them (default 5 s), then waits up to 1 s for late "
        "frames; a duration is kept even when SOURCE cannot take the frames in time.\n"
        "A run that could not send every frame, or that lost SOURCE's or DEST's data channel, "
        "fails and says why. A rate above what the bus carries runs with a warning. SIGINT or "
        "SIGTERM ends the sending early and reports what was sent (a failure: the run was not "
        "completed).\n"
        "Exit status: 0 PASS, 1 FAIL or a gateway unreachable, 2 usage error."));
    commandLine.addArgument(QStringLiteral("SOURCE"),
                            QStringLiteral("The gateway whose bus the frames go onto."));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Receive on the gateway at DEST (default: SOURCE)."),
                                QStringLiteral("DEST"));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Frames per second (default 1000)."),
                                  QStringLiteral("FPS"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Send N frames."),
                                   QStringLiteral("N"));
    const QCommandLineOption duration(QStringLiteral("duration"),
                                      QStringLiteral("Send for S seconds (default 5)."),
                                      QStringLiteral("S"));
    const QCommandLineOption id(QStringLiteral("id"),
                                QStringLiteral("The frames' identifier in hex (default 123)."),
                                QStringLiteral("HEX"));
    const QCommandLineOption extended(QStringLiteral("extended"),
                                      QStringLiteral("A 29-bit identifier."));
    const QCommandLineOption dlc(QStringLiteral("dlc"),
                                 QStringLiteral("Data bytes per frame, 6 to 8 (default 8)."),
                                 QStringLiteral("N"));
    const QCommandLineOption maxLoss(QStringLiteral("max-loss"),
                                     QStringLiteral("FAIL above this loss (default 0)."),
                                     QStringLiteral("PERCENT"));
    const QCommandLineOption maxLatency(
        QStringLiteral("max-latency"),
        QStringLiteral("FAIL when a frame took longer (default: no limit)."), QStringLiteral("MS"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print the report as one JSON object."));
    for (const auto &option : {to, rate, count, duration, id, extended, dlc, maxLoss, maxLatency})
        commandLine.addOption(option);
    BitRateOptions bitRate(commandLine, QStringLiteral("DEST's"));
    commandLine.addOption(json);
    // A value here ends the command with that exit status before anything is sent.
    if (const auto exit = commandLine.parse(1, 1))
        return *exit;
    const QString sourceHost = commandLine.arguments().constFirst();
    const bool separate = commandLine.isSet(to);
    // Without --to, both ends are the same host, and the one channel opened below both sends and
    // receives.
    const QString destinationHost = separate ? commandLine.value(to) : sourceHost;
    if (!commandLine.checkHost(sourceHost, QStringLiteral("SOURCE")) ||
        !commandLine.checkHost(destinationHost, QStringLiteral("--to")))
        return kExitUsage;

    gateway::LinkTestSettings settings;
    // Checked before the numbers are read, because the two options are two ways of fixing
    // settings.count.
    if (commandLine.isSet(count) && commandLine.isSet(duration))
        return commandLine.usageError(QStringLiteral("give --count or --duration, not both"));
    // Each variable starts at the default the help text names. dataLength starts from
    // LinkTestSettings' own dlc, so a run without --dlc keeps it.
    qint64 frames = 0, dataLength = settings.dlc;
    double seconds = 5, limitLoss = 0, limitLatency = 0;
    if (!commandLine.readNumber(rate, 0.001, 1e6, settings.rate) ||
        !commandLine.readNumber(count, 1, 0xFFFFFFFF, frames) ||
        !commandLine.readNumber(duration, 0.001, 1e6, seconds) ||
        !commandLine.readNumber(dlc, 0, 8, dataLength) ||
        !commandLine.readNumber(maxLoss, 0.0, 100.0, limitLoss) ||
        !commandLine.readNumber(maxLatency, 0.001, 1e9, limitLatency) || !bitRate.read())
        return kExitUsage;
    if (commandLine.isSet(id)) {
        bool ok = false;
        // Read in base 16, so the default text "123" in the help means 0x123, which is 291.
        settings.id = commandLine.value(id).toUInt(&ok, 16);
        if (!ok)
            return commandLine.usageError(
                QStringLiteral("--id: not a hexadecimal identifier: \"%1\"")
                    .arg(commandLine.value(id)));
    }
    settings.extended = commandLine.isSet(extended);
    settings.dlc = int(dataLength);
    settings.maxLossPercent = limitLoss;
    // Set only when given, so that without --max-latency the settings keep no latency limit.
    if (commandLine.isSet(maxLatency))
        settings.maxLatencyMs = limitLatency;
    // frames is above zero only when --count was given, since its smallest accepted value is 1.
    // Otherwise the count is derived from the duration and the rate, and durationS is kept so that
    // the run holds to its duration even when SOURCE falls behind.
    if (frames > 0) {
        settings.count = std::uint64_t(frames);
    } else {
        settings.count = gateway::linkTestCountFor(seconds, settings.rate);
        settings.durationS = seconds;
    }
    // The wait for late frames is 1 s at most, and shorter when --timeout is. For example,
    // --timeout 300 gives 300 ms, while the default of 5000 gives 1000.
    settings.lingerMs = std::min(1000, commandLine.common().timeoutMs);
    if (const QString error = gateway::linkTestSettingsError(settings); !error.isEmpty())
        return commandLine.usageError(error);

    const quint16 port = commandLine.common().dataPort;
    const int timeoutMs = commandLine.common().timeoutMs;

    gateway::FrameChannel source;
    gateway::FrameChannel destinationChannel;
    // When not separate, this aliases source. Address comparisons with &destination below are then
    // true for SOURCE's channel too.
    gateway::FrameChannel &destination = separate ? destinationChannel : source;
    ChannelState sourceState = ChannelState::Opening;
    ChannelState destinationState = ChannelState::Opening;
    bool bitRateKnown = false;  // the status read has ended, or --bitrate gave it
    QString destinationFailure; // why DEST's channel could not be opened
    // Made once everything is known, so that it has the bit rate.
    std::unique_ptr<gateway::LinkTestRun> run;

    // Connected to finishedRun. It prints the report as indented JSON or as text, then ends the
    // event loop with 0 on a pass and 1 otherwise.
    const auto report = [&] {
        const gateway::LinkTestReport result = run->report();
        if (commandLine.isSet(json))
            printOut(QString::fromUtf8(
                QJsonDocument(gateway::linkTestJson(result, settings, sourceHost, destinationHost))
                    .toJson(QJsonDocument::Indented)));
        else
            printOut(gateway::linkTestText(result, settings, sourceHost, destinationHost));
        QCoreApplication::exit(result.pass ? kExitOk : kExitFailure);
    };

    // Called after each of the three events: a channel opened, a channel lost, and the bit rate
    // resolved. It returns until none is pending, and also once run exists, so that the run is
    // made and started only once.
    const auto startWhenReady = [&] {
        if (run || sourceState == ChannelState::Opening ||
            destinationState == ChannelState::Opening || !bitRateKnown)
            return;
        // The reason was already printed by the lost handler. Without a sending side there is no
        // run and no report.
        if (sourceState == ChannelState::Failed) {
            QCoreApplication::exit(kExitFailure);
            return;
        }
        if (const QString warning = gateway::linkTestRateWarning(settings); !warning.isEmpty())
            commandLine.message(QStringLiteral("warning: ") + warning);
        // run is declared after both channels, so it is destroyed before them and these callbacks
        // never outlive source.
        run = std::make_unique<gateway::LinkTestRun>(
            settings, [&source](const protocol::CanFrame &frame) { return source.send(frame); },
            [&source] { return source.pendingOutput(); });
        // With run as the context object, the connection ends when run is destroyed.
        QObject::connect(run.get(), &gateway::LinkTestRun::finishedRun, run.get(), report);
        // A DEST that could not be opened still lets the run go ahead. The run is told that DEST
        // is absent, so it counts every frame as lost and gives the reason.
        if (destinationState == ChannelState::Failed) {
            commandLine.message(QStringLiteral("every frame will be lost"));
            run->setDestinationAbsent(destinationFailure);
        }
        run->start();
    };

    const auto watch = [&](gateway::FrameChannel &channel, const QString &host,
                           ChannelState &state) {
        // When SOURCE is also DEST, its state is copied to destinationState, so startWhenReady
        // does not wait on a second channel that is never opened.
        QObject::connect(&channel, &gateway::FrameChannel::opened, &channel, [&] {
            state = ChannelState::Open;
            if (!separate)
                destinationState = state;
            startWhenReady();
        });
        QObject::connect(
            &channel, &gateway::FrameChannel::lost, &channel, [&, host](const QString &reason) {
                // A loss before opened is a failed opening. It is reported with host and port, and
                // startWhenReady then either exits or starts the run with DEST absent.
                if (state == ChannelState::Opening) {
                    commandLine.message(QStringLiteral("cannot open the data channel of %1:%2: %3")
                                            .arg(host)
                                            .arg(port)
                                            .arg(reason));
                    state = ChannelState::Failed;
                    if (&channel == &destination)
                        destinationFailure = reason;
                    if (!separate)
                        destinationState = state;
                    startWhenReady();
                    return;
                }
                commandLine.message(
                    QStringLiteral("lost the data channel of %1: %2").arg(host, reason));
                state = ChannelState::Failed;
                // A loss after opening but before the run exists only marks the state Failed.
                // startWhenReady acts on that state once the other events have ended.
                if (!run)
                    return;
                // Nothing more can arrive at DEST; SOURCE's loss only ends the sending.
                if (&channel == &destination)
                    run->destinationLost(reason);
                else
                    run->sourceLost(reason);
            });
    };
    watch(source, sourceHost, sourceState);
    if (separate)
        watch(destinationChannel, destinationHost, destinationState);
    // Frames that arrive before the run exists are dropped, because there is nothing yet to count
    // them against.
    QObject::connect(&destination, &gateway::FrameChannel::framesArrived, &destination,
                     [&](const std::vector<gateway::ReceivedFrame> &received) {
                         if (run)
                             run->takeFrames(received);
                     });

    // An unknown bit rate does not stop the run; only the bus load is left out. bitRateKnown means
    // that the read has ended, not that it succeeded.
    bitRate.resolve(destinationHost, [&](std::optional<std::int64_t> read, const QString &why) {
        settings.bitRate = read;
        if (!read)
            commandLine.message(
                QStringLiteral("the bus load at %1 is unknown: %2 (--bitrate gives it)")
                    .arg(destinationHost, why));
        bitRateKnown = true;
        startWhenReady();
    });

    // While the run is sending, a signal stops it and lets it reach its own report. Before the run
    // starts or after it stops, the signal ends the program with 1.
    termination.handler = [&] {
        if (run && run->running())
            run->stop();
        else
            QCoreApplication::exit(kExitFailure);
    };
    // The channels are opened only after every connection is made, so that no opened or lost
    // signal is missed.
    source.open(sourceHost, port, timeoutMs);
    if (separate)
        destinationChannel.open(destinationHost, port, timeoutMs);
    return QCoreApplication::exec();
}

} // namespace talvex::ctl
