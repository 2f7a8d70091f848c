// SPDX-License-Identifier: MIT
// A chart view shown as a picture: spoken by its name, passed over by Tab; a note in a chart
// that has nothing to draw yet.
#pragma once

#include <QString>

class QChart;
class QChartView;
class QGraphicsSimpleTextItem;

namespace talvex::ui {

// Nothing in a chart is worked from the keyboard, so it takes no focus (a stop there would show
// nothing); its drawing area, the part a screen reader lands on, carries the view's name.
void showAsPicture(QChartView &view);

// A line of text in the middle of a chart's plot area, such as "No data yet", kept there as the
// chart is resized. Owned by the chart.
QGraphicsSimpleTextItem &addChartNote(QChart &chart, const QString &text);

} // namespace talvex::ui
