// SPDX-License-Identifier: MIT
// talvex-ctl decode: candump or ASC logs with each frame's message and signal values.
#include "ctl/command_line.h"
#include "ctl/commands.h"
#include "ctl/signal_lines.h"
#include "protocol/asc_log.h"
#include "protocol/candump_log.h"

#include <QFile>
#include <QJsonDocument>
#include <fstream>
#include <iostream>

namespace talvex::ctl {

namespace {

// Decodes one log's lines to stdout; a pipe's lines are written as they come.
void decodeStream(std::istream &in, SignalDecoder &decoder, bool json, bool live)
{
    // One ASC reader for the whole stream, so whatever it keeps from line to line lasts through
    // this log. The next log gets a new reader.
    protocol::AscReader asc;
    std::string line;
    while (std::getline(in, line)) {
        // Drops a trailing carriage return, so a log with CRLF line ends parses and prints like
        // one with LF ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line is read as candump's first; ASC lines never read as candump frames.
        protocol::LogEntry entry = protocol::parseCandumpLine(line);
        // Only a line that candump parsing classes as Other is offered to the ASC reader.
        if (entry.kind == protocol::LogEntryKind::Other)
            entry = asc.readLine(line);
        if (json) {
            // JSON output carries frames only: headers, comments and unknown lines are dropped
            // rather than passed through.
            if (entry.kind != protocol::LogEntryKind::Frame)
                continue;
            const QJsonObject object =
                decoder.json(double(entry.record.timeUs) / 1e6, entry.record.frame);
            std::cout << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n';
        } else {
            // Text output keeps every line as it was read. A frame line gets its decoded message
            // appended in place before it is printed.
            if (entry.kind == protocol::LogEntryKind::Frame)
                decoder.appendSuffix(line, entry.record.frame);
            std::cout << line << '\n';
        }
        // Standard input is flushed line by line, so a pipe from dump shows each decoded frame at
        // once. Files are flushed once, at the end.
        if (live)
            std::cout.flush();
    }
}

} // namespace

int runDecode(CommandLine &commandLine, Termination &)
{
    commandLine.setDescription(QStringLiteral(
        "Decodes CAN logs with a CAN database: each frame's line, as it was, followed by \" :: "
        "Message(Signal: value unit, ...)\" with the signals its message carries (value-table "
        "texts in quotes). Frames the database does not know and other lines pass unchanged.\n"
        "LOG is a candump log (candump -L, talvex-ctl dump) or a Vector ASC log; \"-\" or none "
        "reads standard input, so that talvex-ctl dump HOST | talvex-ctl decode --dbc FILE - "
        "decodes live.\n"
        "With --json, one JSON object a frame: time (seconds), id, extended, data, message (null "
        "when unknown), signals (name: physical value) and signals_text (name: value-table "
        "text).\n"
        "Exit 0, 1 when a log cannot be read, 2 for a CAN database that does not load."));
    commandLine.addArgument(QStringLiteral("LOG..."), QStringLiteral("Logs to decode, or -."));
    const QCommandLineOption dbc = dbcOption();
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("One JSON object per frame."));
    commandLine.addOption(dbc);
    commandLine.addOption(jsonOption);
    // No lower or upper bound on the positional logs: none means standard input.
    if (const auto exit = commandLine.parse(0, -1))
        return *exit;
    // --dbc is checked after parse(), so --help still works without it; a missing --dbc is a usage
    // error, exit 2.
    if (!commandLine.isSet(dbc))
        return commandLine.usageError(QStringLiteral("--dbc FILE is needed"));
    const auto database = loadDatabase(commandLine, commandLine.value(dbc));
    // A database that does not load ends with exit 2, as the description states, before any log is
    // read.
    if (!database)
        return kExitUsage;

    SignalDecoder decoder(*database);
    const bool json = commandLine.isSet(jsonOption);
    QStringList logs = commandLine.arguments();
    if (logs.isEmpty())
        logs << QStringLiteral("-");
    for (const QString &log : logs) {
        if (log == QLatin1String("-")) {
            decodeStream(std::cin, decoder, json, true);
            continue;
        }
        std::ifstream in(QFile::encodeName(log).toStdString(), std::ios::binary);
        // A file that cannot be opened stops the run with exit 1. The logs before it have already
        // been written to stdout.
        if (!in)
            return commandLine.failure(QStringLiteral("cannot read %1").arg(log));
        decodeStream(in, decoder, json, false);
    }
    std::cout.flush();
    // A failed write to stdout leaves cout in a failed state; that is reported as exit 1.
    return std::cout ? kExitOk : kExitFailure;
}

} // namespace talvex::ctl
