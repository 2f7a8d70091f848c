// SPDX-License-Identifier: MIT
// A chart view shown as a picture, and a note in a chart's plot area.
#include "ui/widgets/chart_picture.h"

#include <QBrush>
#include <QChart>
#include <QChartView>
#include <QGraphicsSimpleTextItem>
#include <QPalette>

namespace talvex::ui {

void showAsPicture(QChartView &view)
{
    view.setFocusPolicy(Qt::NoFocus);
    view.viewport()->setFocusPolicy(Qt::NoFocus);
    view.viewport()->setAccessibleName(view.accessibleName());
}

QGraphicsSimpleTextItem &addChartNote(QChart &chart, const QString &text)
{
    auto *note = new QGraphicsSimpleTextItem(text, &chart);
    note->setBrush(chart.titleBrush());
    note->setFont(chart.titleFont());
    const auto centre = [&chart, note] {
        const QRectF area = chart.plotArea();
        const QRectF box = note->boundingRect();
        note->setPos(area.center() - QPointF(box.width() / 2, box.height() / 2));
    };
    QObject::connect(&chart, &QChart::plotAreaChanged, &chart, centre);
    centre();
    return *note;
}

} // namespace talvex::ui
