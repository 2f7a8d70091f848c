// The two CAN log formats the window writes and replays, told apart by the file's extension.
#pragma once

#include <QString>
#include <optional>

namespace talvex::ui {

enum class CanLogFormat {
    Candump, // ".log": candump -L, canplayer, python-can
    Asc,     // ".asc": Vector's ASC
};

// By the extension, of either case; std::nullopt for any other.
std::optional<CanLogFormat> canLogFormat(const QString &path);

// For file dialogs: "CAN logs (*.log *.asc)" and one filter per format.
QString canLogFileFilters();

} // namespace talvex::ui
