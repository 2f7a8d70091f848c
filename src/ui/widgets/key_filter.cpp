// SPDX-License-Identifier: MIT
// Per-field character filter for line edits, shared by every entry field of the program.
#include "ui/widgets/key_filter.h"

#include "ui/widgets/notifier.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace talvex::ui {

KeyFilter::KeyFilter(QLineEdit *edit, Rule rule, Notifier &notifier)
    : QObject(edit), edit_(edit), rule_(rule), notifier_(notifier)
{
    edit->installEventFilter(this);
    // Typed keys are filtered before they reach the field; this catches paste and drop.
    connect(edit, &QLineEdit::textEdited, this, &KeyFilter::sanitizeEdited);
}

KeyFilter *KeyFilter::install(QLineEdit *edit, Rule rule, Notifier &notifier)
{
    return new KeyFilter(edit, rule, notifier);
}

std::optional<QChar> KeyFilter::accept(Rule rule, QChar c)
{
    const char16_t u = c.unicode();
    const bool digit = u >= u'0' && u <= u'9';
    switch (rule) {
    case Rule::Hex:
        if (digit || (u >= u'A' && u <= u'F'))
            return c;
        if (u >= u'a' && u <= u'f')
            return QChar(char16_t(u - u'a' + u'A'));
        return std::nullopt;
    case Rule::Decimal:
        return digit ? std::optional<QChar>(c) : std::nullopt;
    case Rule::Binary:
        return (u == u'0' || u == u'1') ? std::optional<QChar>(c) : std::nullopt;
    case Rule::DigitsDot:
        return (digit || u == u'.') ? std::optional<QChar>(c) : std::nullopt;
    case Rule::DigitsDotSlash:
        return (digit || u == u'.' || u == u'/') ? std::optional<QChar>(c) : std::nullopt;
    }
    return std::nullopt;
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const QString text = key->text();
    // Keys without a printable character (Backspace, Enter, Tab, arrows, Ctrl shortcuts) are
    // editing and navigation, not characters: let the field handle them.
    if (text.size() != 1 || !text.at(0).isPrint() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    const std::optional<QChar> c = accept(rule_, text.at(0));
    if (!c) {
        notifier_.beep();
        return true;
    }
    if (*c == text.at(0))
        return false;
    edit_->insert(QString(*c));
    return true;
}

void KeyFilter::sanitizeEdited(const QString &text)
{
    QString clean;
    clean.reserve(text.size());
    int cursor = edit_->cursorPosition();
    bool refused = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (const std::optional<QChar> c = accept(rule_, text.at(i))) {
            clean.append(*c);
        } else {
            refused = true;
            if (i < cursor)
                --cursor;
        }
    }
    if (clean == text)
        return;
    if (refused)
        notifier_.beep();
    edit_->setText(clean);
    edit_->setCursorPosition(cursor);
}

} // namespace talvex::ui
