// The program's look: one widget style and a compact font, so the twip-exact layout fits.
#include "ui/widgets/app_look.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace talvex::ui {

void setUpApplicationLook()
{
    // Fusion draws the same on every platform, so the fixed geometry fits everywhere.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(style);
    // The layout was drawn for a small face of Arial's proportions; the metric clones come
    // first, DejaVu Sans (wider) last.
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"),
                      QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(7.5);
    QApplication::setFont(font);
}

} // namespace talvex::ui
