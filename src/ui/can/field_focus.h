// SPDX-License-Identifier: MIT
// Select-all when an entry field gains the focus and a correction when the user leaves it.
#pragma once

#include <QHash>
#include <QObject>
#include <functional>

class QLineEdit;
class QPushButton;

namespace talvex::ui {

class FieldFocus final : public QObject {
    Q_OBJECT
public:
    using Correction = std::function<void()>;

    explicit FieldFocus(QObject *parent = nullptr);

    // edit selects its whole text on gaining the focus and runs correction on losing it.
    void watch(QLineEdit *edit, Correction correction = {});

    // What a click on button does to the focus, also for a click by keyboard or by the program:
    // the field being edited gets its correction before the button's action runs.
    void takeFocus(QPushButton *button);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QHash<QObject *, Correction> corrections_;
};

} // namespace talvex::ui
