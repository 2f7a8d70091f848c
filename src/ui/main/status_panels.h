// SPDX-License-Identifier: MIT
// The main window's status bar: connection status, gateway mode, firmware version, maker notice.
#pragma once

#include <QHash>
#include <QString>

class QLabel;
class QStatusBar;

namespace talvex::ui {

class StatusPanels {
public:
    // Fills bar with the four panels; makerNotice is the last panel's text.
    StatusPanels(QStatusBar &bar, const QString &makerNotice);

    // By key: "ConnStatus", "Mode", "FirVer".
    QString text(const QString &key) const;
    void setText(const QString &key, const QString &text);

private:
    QHash<QString, QLabel *> panels_;
};

} // namespace talvex::ui
