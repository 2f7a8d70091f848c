// SPDX-License-Identifier: MIT
// The program's look: widget style and user-interface font, shared by the program and its tools.
#pragma once

namespace talvex::ui {

// Sets the style and application font every window is laid out for. Call once after the
// QApplication exists and before any window is created.
void setUpApplicationLook();

} // namespace talvex::ui
