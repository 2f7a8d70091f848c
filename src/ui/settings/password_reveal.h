// SPDX-License-Identifier: MIT
// An eye button on a password field: the text is masked until the user asks to read it.
#pragma once

#include <QObject>

class QAction;
class QLineEdit;

namespace talvex::ui {

class PasswordReveal final : public QObject {
    Q_OBJECT
public:
    // Masks edit's text and adds the checkable eye action at its trailing end.
    static PasswordReveal *install(QLineEdit *edit);

    // Whether the field holds a secret. A field that holds a placeholder ("N/A") shows it plainly,
    // without the eye, and forgets an earlier reveal so the next password starts masked.
    void setConcealable(bool concealable);
    bool concealable() const { return concealable_; }

    QAction *action() const { return action_; }

private:
    explicit PasswordReveal(QLineEdit *edit);
    void update();

    QLineEdit *edit_;
    QAction *action_;
    bool concealable_ = true;
};

} // namespace talvex::ui
