// SPDX-License-Identifier: MIT
// The CAN database in talvex-ctl: the --dbc option, frames as decoded text or JSON, and a frame
// built from a message name and signal values.
#pragma once

#include "protocol/can_database.h"
#include "protocol/can_log.h"

#include <QCommandLineOption>
#include <QJsonObject>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace talvex::ctl {

class CommandLine;

QCommandLineOption dbcOption();

// The database of --dbc; nothing after printing why not (the caller exits with kExitUsage).
std::optional<protocol::CanDatabase> loadDatabase(const CommandLine &commandLine,
                                                  const QString &path);

class SignalDecoder {
public:
    explicit SignalDecoder(const protocol::CanDatabase &database) : database_(database) {}

    // Appends " :: Message(Signal: value unit, ...)" for a data frame the database knows.
    void appendSuffix(std::string &line, const protocol::CanFrame &frame);
    // time (seconds), id, extended, data, message (null when unknown), signals, signals_text.
    QJsonObject json(double timeSeconds, const protocol::CanFrame &frame);

private:
    const protocol::CanDatabase &database_;
    std::vector<protocol::DecodedSignal> decoded_;
};

// A frame of MESSAGE from SIGNAL=VALUE words (numbers or value-table texts); signals not given
// take their start values. Nothing, with error naming the closest known names, when a name or
// value is unknown or a value does not fit.
std::optional<protocol::CanFrame> encodeArguments(const protocol::CanDatabase &database,
                                                  const QString &message,
                                                  const QStringList &assignments, QString &error);

} // namespace talvex::ctl
