// SPDX-License-Identifier: MIT
// A chart view shown as a picture: spoken by its name, passed over by Tab.
#pragma once

class QChartView;

namespace talvex::ui {

// Nothing in a chart is worked from the keyboard, so it takes no focus (a stop there would show
// nothing); its drawing area, the part a screen reader lands on, carries the view's name.
void showAsPicture(QChartView &view);

} // namespace talvex::ui
