// SPDX-License-Identifier: MIT
// The program's look: one widget style and a compact font, so the twip-exact layout fits.
#include "ui/widgets/app_look.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFont>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace talvex::ui {

namespace {

// Fusion, with the keyboard focus drawn where Fusion shows none: a default button is outlined
// alike with and without the focus, and a multi-line text box shows no focus at all. Nothing
// changes until the keyboard has moved the focus, as with Fusion's own focus marks.
class FocusMarkStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool keyboardFocus = option->state.testFlag(State_HasFocus) &&
                                   option->state.testFlag(State_KeyboardFocusChange);
        if (!keyboardFocus)
            return;
        if (element == PE_PanelButtonCommand)
            drawRing(option, painter, 2);
        else if (element == PE_Frame && qobject_cast<const QAbstractScrollArea *>(widget))
            drawRing(option, painter, 0);
    }

private:
    // A one-pixel ring of the highlight colour, inset from the option's rectangle.
    static void drawRing(const QStyleOption *option, QPainter *painter, int inset)
    {
        painter->save();
        painter->setPen(QPen(option->palette.highlight().color(), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(inset, inset, -inset - 1, -inset - 1));
        painter->restore();
    }
};

} // namespace

void setUpApplicationLook()
{
    // Fusion draws the same on every platform, so the fixed geometry fits everywhere.
    if (QStyle *style = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(new FocusMarkStyle(style));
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
