// SPDX-License-Identifier: MIT
// Opening a tool window beside the main window, on the same screen.
#include "ui/widgets/window_place.h"

#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace talvex::ui {

void showBeside(QWidget &window, const QWidget &mainWindow)
{
    QPoint at = mainWindow.frameGeometry().topRight() + QPoint(8, 0);
    if (const QScreen *screen = mainWindow.screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::max(area.left(), std::min(at.x(), area.right() - window.width())));
        at.setY(std::max(area.top(), std::min(at.y(), area.bottom() - window.height())));
    }
    window.move(at);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace talvex::ui
