// What the CAN log tests share: reading a log back with the protocol's readers, writing one.
#pragma once

#include "protocol/asc_log.h"
#include "protocol/candump_log.h"
#include "ui/can/can_log_controls.h"

#include <QFile>
#include <QList>
#include <QString>

namespace talvex::test {

// The frame records of a candump (.log) or ASC (.asc) file, in order; ASC times count from the
// measurement start.
inline QList<protocol::LogRecord> readLogFrames(const QString &path)
{
    QList<protocol::LogRecord> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    const bool asc = path.endsWith(QStringLiteral(".asc"), Qt::CaseInsensitive);
    protocol::AscReader reader;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const std::string_view text(line.constData(), std::size_t(line.size()));
        const protocol::LogEntry entry =
            asc ? reader.readLine(text) : protocol::parseCandumpLine(text);
        if (entry.kind == protocol::LogEntryKind::Frame)
            records << entry.record;
    }
    return records;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The frame as the gateway writes it, "t12321122": how the tests name frames.
inline QByteArray gatewayText(const protocol::CanFrame &frame)
{
    const auto text = protocol::gatewayFrameText(frame);
    return text ? QByteArray::fromStdString(*text) : QByteArray("?");
}

// The file choices a test makes in place of the file dialogs.
struct ChosenFiles {
    QString path;
    int asked = 0;

    void install(ui::CanLogControls &controls)
    {
        controls.setFileChooser([this](QWidget *, ui::CanLogControls::FileUse) {
            ++asked;
            return path;
        });
    }
};

} // namespace talvex::test
