// SPDX-License-Identifier: MIT
// One reusable per-field character filter: typed keys and pasted text pass the same rule.
#pragma once

#include <QObject>
#include <optional>

class QLineEdit;

namespace talvex::ui {

class Notifier;

class KeyFilter final : public QObject {
    Q_OBJECT
public:
    enum class Rule {
        Hex,            // 0-9, A-F; a-f become upper case
        Decimal,        // 0-9
        Binary,         // 0, 1
        DigitsDot,      // 0-9 and '.'
        DigitsDotSlash, // 0-9, '.' and '/'
    };

    // Filters edit's typed characters and pasted or dropped text by rule; refused characters
    // are dropped with one beep. Editing keys (Backspace, Enter, arrows, shortcuts) pass.
    static KeyFilter *install(QLineEdit *edit, Rule rule, Notifier &notifier);

    // The character to insert for a typed character c, or nothing when it is refused.
    static std::optional<QChar> accept(Rule rule, QChar c);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    KeyFilter(QLineEdit *edit, Rule rule, Notifier &notifier);
    void sanitizeEdited(const QString &text);

    QLineEdit *edit_;
    Rule rule_;
    Notifier &notifier_;
};

} // namespace talvex::ui
