// SPDX-License-Identifier: MIT
// A chart view shown as a picture.
#include "ui/widgets/chart_picture.h"

#include <QChartView>

namespace talvex::ui {

void showAsPicture(QChartView &view)
{
    view.setFocusPolicy(Qt::NoFocus);
    view.viewport()->setFocusPolicy(Qt::NoFocus);
    view.viewport()->setAccessibleName(view.accessibleName());
}

} // namespace talvex::ui
