// SPDX-License-Identifier: MIT
// A picture drawn from an SVG file, stretched to fill the widget's rectangle.
#include "ui/widgets/svg_picture.h"

#include <QPainter>

namespace talvex::ui {

SvgPicture::SvgPicture(QWidget *parent) : QWidget(parent)
{
    renderer_.setAspectRatioMode(Qt::IgnoreAspectRatio);
}

bool SvgPicture::load(const QString &fileName)
{
    const bool loaded = renderer_.load(fileName);
    update();
    return loaded;
}

void SvgPicture::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    renderer_.render(&painter, QRectF(rect()));
}

} // namespace talvex::ui
