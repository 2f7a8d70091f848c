// SPDX-License-Identifier: MIT
// talvex-ctl send: frames from the command line onto the gateway's CAN bus.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/data_channel.h"
#include "ctl/signal_lines.h"
#include "protocol/can_frame_dialects.h"
#include "protocol/candump_log.h"
#include "protocol/frame_stream.h"
#include "protocol/text.h"

#include <QCoreApplication>
#include <optional>
#include <vector>

namespace talvex::ctl {

namespace {

// A frame in cansend's syntax or the gateway's own; error says why not.
std::optional<protocol::CanFrame> parseFrameArgument(const QString &argument, QString &error)
{
    // Non-Latin-1 characters cannot form a valid frame, so a lossy conversion only leads to a
    // rejection.
    const std::string text = argument.toLatin1().toStdString();
    // An identifier of three digits beyond 7FF is the one mistake a digit count cannot show.
    const bool gatewayText = text.find('#') == std::string::npos;
    // Only a three-digit standard identifier is extracted: digits 1 to 3 after a leading t or T,
    // or a cansend identifier when '#' sits at index 3. For "t8001122" or "800#11" the digits are
    // "800", above 7FF, so the specific message is chosen; "1ABCDEF0#" yields an empty view.
    const std::string_view standardId =
        gatewayText
            ? (text.size() >= 4 && (text[0] == 't' || text[0] == 'T')
                   ? std::string_view(text).substr(1, 3)
                   : std::string_view())
            : (text.find('#') == 3 ? std::string_view(text).substr(0, 3) : std::string_view());
    const auto id = protocol::hexNumber(standardId);
    const QString notAFrame =
        id && *id > protocol::kMaxStandardId
            ? QStringLiteral("not a frame: \"%1\": an 11-bit identifier is at most 7FF")
                  .arg(argument)
            : QStringLiteral("not a frame: \"%1\" (e.g. 123#1122, 1ABCDEF0#R, t12321122)")
                  .arg(argument);
    if (gatewayText) {
        if (const auto frame = protocol::parseGatewayFrame(text))
            return frame;
        error = notAFrame;
        return std::nullopt;
    }
    protocol::CanFrame frame;
    switch (protocol::parseCandumpFrame(text, frame)) {
    case protocol::LogEntryKind::Frame:
        // A frame that candump syntax accepts but the gateway's text cannot express, such as a
        // remote frame with DLC 9, is refused.
        if (protocol::gatewayFrameText(frame))
            return frame;
        error = QStringLiteral("the gateway cannot send \"%1\": a remote frame's DLC goes up to 9")
                    .arg(argument);
        return std::nullopt;
    case protocol::LogEntryKind::FdFrame:
        error = QStringLiteral("the gateway cannot send the CAN FD frame \"%1\"").arg(argument);
        return std::nullopt;
    case protocol::LogEntryKind::ErrorFrame:
        error = QStringLiteral("the gateway cannot send the error frame \"%1\"").arg(argument);
        return std::nullopt;
    // Anything else that parseCandumpFrame reports is rejected with the general example message.
    default:
        error = notAFrame;
        return std::nullopt;
    }
}

} // namespace

int runSend(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Sends frames to the CAN bus of the gateway at HOST, in the order given.\n"
        "A frame is written as cansend takes it: 3 hexadecimal digits of a standard identifier or "
        "8 of an extended one, '#', then the data bytes (123#1122, 1ABCDEF0#, 123#11.22) or R and "
        "an optional DLC for a remote frame (1ABCDEF0#R, 123#R3); or in the gateway's own text "
        "(t12321122, T1232, e1ABCDEF000, E1ABCDEF03). A frame that is not valid is a usage error "
        "and nothing is sent.\n"
        "With --dbc FILE, the arguments after HOST are a message of that CAN database and "
        "SIGNAL=VALUE pairs (a physical value, or a value-table text): one frame is encoded and "
        "sent. A signal not given takes its start value (GenSigStartValue), or else 0. An unknown "
        "message, signal or value, or a value outside the signal's range, is a usage error (exit "
        "2) that names the closest known names, and nothing is sent."));
    commandLine.addArgument(QStringLiteral("HOST"), QStringLiteral("The gateway's address."));
    commandLine.addArgument(QStringLiteral("FRAME..."), QStringLiteral("The frames to send."));
    const QCommandLineOption dbc = dbcOption();
    commandLine.addOption(dbc);
    // HOST and at least one more argument: a frame, or with --dbc the message name.
    if (const auto exit = commandLine.parse(2, -1))
        return *exit;

    const QStringList arguments = commandLine.arguments();
    std::vector<protocol::CanFrame> frames;
    if (commandLine.isSet(dbc)) {
        const auto database = loadDatabase(commandLine, commandLine.value(dbc));
        QString error;
        const auto frame =
            database ? encodeArguments(*database, arguments.at(1), arguments.mid(2), error)
                     : std::nullopt;
        // loadDatabase has already printed the reason, so the command only exits.
        if (!database)
            return kExitUsage;
        if (!frame)
            return commandLine.usageError(error);
        frames.push_back(*frame);
    }
    // With --dbc every argument after HOST was used for the single encoded frame, so the loop
    // starts past the end and parses nothing.
    for (qsizetype i = commandLine.isSet(dbc) ? arguments.size() : 1; i < arguments.size(); ++i) {
        QString error;
        const auto frame = parseFrameArgument(arguments.at(i), error);
        // Every frame is parsed before the channel opens, so one bad argument means nothing is
        // sent.
        if (!frame)
            return commandLine.usageError(error);
        frames.push_back(*frame);
    }

    gateway::FrameChannel channel;
    // The callback sends the frames in argument order and then closes the channel, so exit status
    // 0 follows the last write.
    openDataChannel(channel, commandLine, arguments.constFirst(), [&] {
        for (const protocol::CanFrame &frame : frames)
            channel.send(frame);
        // Writes what is pending before it returns.
        channel.close();
        QCoreApplication::exit(kExitOk);
    });
    return QCoreApplication::exec();
}

} // namespace talvex::ctl
