// SPDX-License-Identifier: MIT
// The two CAN log formats: a log written takes the one its file name names; a log read is told by
// its content, the name only a hint.
#pragma once

#include "protocol/asc_log.h"
#include "protocol/can_log.h"

#include <QFile>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

namespace talvex::gateway {

enum class CanLogFormat {
    Candump, // ".log": candump -L, canplayer, python-can
    Asc,     // ".asc": Vector's ASC
};

// By the extension, of either case; std::nullopt for any other.
std::optional<CanLogFormat> canLogFormat(const QString &path);

// For file dialogs: "CAN logs (*.log *.asc)" and one filter per format.
QString canLogFileFilters();

// Opens file on path in mode and gives its format: for writing the one its extension names (false
// when it names none), for reading the one its content shows. False, with the reason in error,
// when the file cannot be opened.
bool openCanLog(QFile &file, const QString &path, QIODevice::OpenMode mode, CanLogFormat &format,
                QString &error);

// The format of the log device holds, by its first line that is not blank: candump's lines start
// with "(", an ASC log with its header. hint decides a log with no such line (and std::nullopt
// means candump). device is left where it was.
CanLogFormat detectCanLogFormat(QIODevice &device, std::optional<CanLogFormat> hint);

// What a whole log holds, by kind: frames the gateway can send, and the lines it cannot.
struct CanLogCounts {
    qint64 frames = 0;
    qint64 fdFrames = 0;
    qint64 errorFrames = 0;
    qint64 inexpressible = 0; // a remote frame with a DLC above 9
    qint64 unreadable = 0;
};
// Reads the log device holds from its position to its end, in the format its content shows;
// device is left where it was.
CanLogCounts countCanLog(QIODevice &device);

// Reads a log line by line in its format (an ASC log's header decides how its frame lines read).
class CanLogLineReader {
public:
    explicit CanLogLineReader(CanLogFormat format) : format_(format) {}
    protocol::LogEntry read(std::string_view line);

private:
    CanLogFormat format_;
    protocol::AscReader asc_;
};

// Every frame record of the log at path, in order; empty when it cannot be read. For checking a
// log whole (a replay reads as it goes).
std::vector<protocol::LogRecord> readCanLogFrames(const QString &path);

} // namespace talvex::gateway
