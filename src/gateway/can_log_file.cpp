// Which CAN log format a file name asks for, and reading a log's lines in it.
#include "gateway/can_log_file.h"

#include "protocol/candump_log.h"

#include <QFileInfo>

namespace talvex::gateway {

std::optional<CanLogFormat> canLogFormat(const QString &path)
{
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

bool openCanLog(QFile &file, const QString &path, QIODevice::OpenMode mode, CanLogFormat &format,
                QString &error)
{
    const std::optional<CanLogFormat> named = canLogFormat(path);
    if (!named) {
        error = QStringLiteral("A CAN log is a candump log (.log) or an ASC log (.asc).");
        return false;
    }
    format = *named;
    file.setFileName(path);
    if (!file.open(mode)) {
        error = file.errorString();
        return false;
    }
    return true;
}

protocol::LogEntry CanLogLineReader::read(std::string_view line)
{
    return format_ == CanLogFormat::Asc ? asc_.readLine(line) : protocol::parseCandumpLine(line);
}

std::vector<protocol::LogRecord> readCanLogFrames(const QString &path)
{
    std::vector<protocol::LogRecord> records;
    QFile file;
    CanLogFormat format;
    QString error;
    if (!openCanLog(file, path, QIODevice::ReadOnly, format, error))
        return records;
    CanLogLineReader reader(format);
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const protocol::LogEntry entry =
            reader.read(std::string_view(line.constData(), std::size_t(line.size())));
        if (entry.kind == protocol::LogEntryKind::Frame)
            records.push_back(entry.record);
    }
    return records;
}

} // namespace talvex::gateway
