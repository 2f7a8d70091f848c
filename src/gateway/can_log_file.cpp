// SPDX-License-Identifier: MIT
// Which CAN log format a file name asks for, and reading a log's lines in it.
#include "gateway/can_log_file.h"

#include "protocol/candump_log.h"
#include "protocol/frame_stream.h"

#include <QFileInfo>

namespace talvex::gateway {

std::optional<CanLogFormat> canLogFormat(const QString &path)
{
    // The suffix is lowered, so "TRACE.ASC" gives Asc; a path with no suffix or any other suffix
    // gives nothing.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == u"log")
        return CanLogFormat::Candump;
    if (suffix == u"asc")
        return CanLogFormat::Asc;
    return std::nullopt;
}

QString canLogFileFilters()
{
    return QStringLiteral("CAN logs (*.log *.asc);;candump logs (*.log);;ASC logs (*.asc)");
}

CanLogFormat detectCanLogFormat(QIODevice &device, std::optional<CanLogFormat> hint)
{
    const qint64 start = device.pos();
    std::optional<CanLogFormat> found;
    // A log's first lines are short; a file that opens with a long run of blanks is no log.
    for (int lines = 0; lines < 64 && !found && !device.atEnd(); ++lines) {
        const QByteArray line = device.readLine(4096).trimmed();
        if (!line.isEmpty())
            found = line.startsWith('(') ? CanLogFormat::Candump : CanLogFormat::Asc;
    }
    // Seeking back lets the caller read from where it started. With no non-blank line found, the
    // hint decides, and without a hint the result is Candump.
    device.seek(start);
    return found.value_or(hint.value_or(CanLogFormat::Candump));
}

bool openCanLog(QFile &file, const QString &path, QIODevice::OpenMode mode, CanLogFormat &format,
                QString &error)
{
    const std::optional<CanLogFormat> named = canLogFormat(path);
    const bool writing = mode.testFlag(QIODevice::WriteOnly);
    // Writing needs the extension to name a format; reading falls back on the content.
    if (writing && !named) {
        error = QStringLiteral("A CAN log is a candump log (.log) or an ASC log (.asc).");
        return false;
    }
    file.setFileName(path);
    if (!file.open(mode)) {
        error = file.errorString();
        return false;
    }
    // For reading, the extension is only a hint: a "trace.log" whose first non-blank line does not
    // start with "(" reads as ASC.
    format = writing ? *named : detectCanLogFormat(file, named);
    return true;
}

CanLogCounts countCanLog(QIODevice &device)
{
    const qint64 start = device.pos();
    CanLogCounts counts;
    // Detection seeks back, so the loop below reads from the same starting position.
    CanLogLineReader reader(detectCanLogFormat(device, std::nullopt));
    while (!device.atEnd()) {
        const QByteArray line = device.readLine();
        const protocol::LogEntry entry =
            reader.read(std::string_view(line.constData(), std::size_t(line.size())));
        switch (entry.kind) {
        case protocol::LogEntryKind::Frame:
            // A frame that gatewayFrameText cannot express is counted as inexpressible instead of
            // as a frame.
            ++(protocol::gatewayFrameText(entry.record.frame) ? counts.frames
                                                              : counts.inexpressible);
            break;
        case protocol::LogEntryKind::FdFrame:
            ++counts.fdFrames;
            break;
        case protocol::LogEntryKind::ErrorFrame:
            ++counts.errorFrames;
            break;
        // Meta lines are counted neither as frames nor as unreadable.
        case protocol::LogEntryKind::Meta:
            break;
        case protocol::LogEntryKind::Other:
            ++counts.unreadable;
            break;
        }
    }
    device.seek(start);
    return counts;
}

protocol::LogEntry CanLogLineReader::read(std::string_view line)
{
    // asc_ is used only for ASC logs. Candump lines are parsed one at a time, with no state kept
    // between them.
    return format_ == CanLogFormat::Asc ? asc_.readLine(line) : protocol::parseCandumpLine(line);
}

std::vector<protocol::LogRecord> readCanLogFrames(const QString &path)
{
    std::vector<protocol::LogRecord> records;
    QFile file;
    CanLogFormat format;
    QString error;
    // The error is dropped: a log that cannot be opened and a log with no frames both give an
    // empty vector.
    if (!openCanLog(file, path, QIODevice::ReadOnly, format, error))
        return records;
    CanLogLineReader reader(format);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const protocol::LogEntry entry =
            reader.read(std::string_view(line.constData(), std::size_t(line.size())));
        // Only plain frames are kept; FD frames, error frames, meta lines and unreadable lines are
        // skipped.
        if (entry.kind == protocol::LogEntryKind::Frame)
            records.push_back(entry.record);
    }
    return records;
}

} // namespace talvex::gateway
