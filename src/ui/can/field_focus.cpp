// SPDX-License-Identifier: MIT
// Focus behaviour shared by the hexadecimal fields and the frame editor fields.
#include "ui/can/field_focus.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace talvex::ui {

FieldFocus::FieldFocus(QObject *parent) : QObject(parent) {}

void FieldFocus::watch(QLineEdit *edit, Correction correction)
{
    corrections_.insert(edit, std::move(correction));
    edit->installEventFilter(this);
}

void FieldFocus::takeFocus(QPushButton *button)
{
    // In an active window moving the focus sends the field its focus-out event right here; an
    // inactive window sends none, so the field the window would return to is corrected directly.
    if (!button->isActiveWindow()) {
        const auto it = corrections_.constFind(button->window()->focusWidget());
        if (it != corrections_.cend() && *it)
            (*it)();
    }
    button->setFocus(Qt::MouseFocusReason);
}

bool FieldFocus::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut)
        return false;
    // A field in its destructor is no longer a QLineEdit; it must not be touched then.
    auto *edit = qobject_cast<QLineEdit *>(watched);
    if (!edit)
        return false;
    // Switching to another window or opening the context menu (to paste) leaves the user in the
    // field: neither selects nor corrects.
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
        return false;
    if (event->type() == QEvent::FocusIn) {
        edit->selectAll();
        // The mouse press that gave the focus places the caret afterwards; select again after it.
        if (reason == Qt::MouseFocusReason)
            QTimer::singleShot(0, edit, &QLineEdit::selectAll);
        return false;
    }
    if (const Correction &correction = corrections_.value(edit); correction)
        correction();
    return false;
}

} // namespace talvex::ui
