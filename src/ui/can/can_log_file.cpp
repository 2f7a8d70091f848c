// Which CAN log format a file name asks for.
#include "ui/can/can_log_file.h"

#include <QFileInfo>

namespace talvex::ui {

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

} // namespace talvex::ui
