// SPDX-License-Identifier: MIT
// Opening a tool window beside the main window, on the same screen.
#pragma once

class QWidget;

namespace talvex::ui {

// Moves window to the right of mainWindow (kept on mainWindow's screen), shows it and brings it
// to the front.
void showBeside(QWidget &window, const QWidget &mainWindow);

} // namespace talvex::ui
