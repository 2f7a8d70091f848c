// SPDX-License-Identifier: MIT
// One Tab key order across frames: the forms' own orders break at a tab control, whose pages are
// its focus children.
#include "ui/widgets/tab_chain.h"

#include <QWidget>

namespace talvex::ui {

void chainTabOrder(QWidget &window, QWidget &anchor, const QStringList &names)
{
    // setTabOrder passes over widgets that take no focus, so the anchor takes it for now.
    const Qt::FocusPolicy policy = anchor.focusPolicy();
    anchor.setFocusPolicy(Qt::TabFocus);
    QWidget *previous = &anchor;
    for (const QString &name : names) {
        QWidget *widget = window.findChild<QWidget *>(name);
        Q_ASSERT(widget);
        QWidget::setTabOrder(previous, widget);
        // A tab control hands its focus to its tab bar; ordering after the control itself would
        // place the next stop behind every control on its pages.
        previous = widget->focusProxy() ? widget->focusProxy() : widget;
    }
    anchor.setFocusPolicy(policy);
}

} // namespace talvex::ui
