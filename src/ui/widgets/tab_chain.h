// SPDX-License-Identifier: MIT
// One Tab key order across a window whose controls live in several frames and tab pages.
#pragma once

#include <QStringList>

class QWidget;

namespace talvex::ui {

// Chains the controls of window called names, in that order, starting from anchor (a widget that
// takes no focus: the chain starts at the first stop, which then takes the focus when the window
// comes back without one).
void chainTabOrder(QWidget &window, QWidget &anchor, const QStringList &names);

} // namespace talvex::ui
