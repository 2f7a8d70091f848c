// SPDX-License-Identifier: MIT
// The main window's status bar: connection status, gateway mode, firmware version, maker notice.
#pragma once

#include <QString>
#include <array>

class QLabel;
class QStatusBar;

namespace talvex::ui {

// The panels whose text changes, in the bar's order.
enum class StatusPanel { ConnStatus, Mode, FirVer };

class StatusPanels {
public:
    // Fills bar with the four panels; makerNotice is the last panel's text.
    StatusPanels(QStatusBar &bar, const QString &makerNotice);

    QString text(StatusPanel panel) const;
    void setText(StatusPanel panel, const QString &text);

private:
    std::array<QLabel *, 3> panels_{};
};

} // namespace talvex::ui
