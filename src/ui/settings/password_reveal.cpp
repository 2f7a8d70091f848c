// SPDX-License-Identifier: MIT
// An eye button on a password field: the text is masked until the user asks to read it.
#include "ui/settings/password_reveal.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>

namespace talvex::ui {

PasswordReveal::PasswordReveal(QLineEdit *edit)
    : QObject(edit), edit_(edit),
      action_(edit->addAction(QIcon(QStringLiteral(":/settings/icons/eye.svg")),
                              QLineEdit::TrailingPosition))
{
    action_->setObjectName(QStringLiteral("revealPassword"));
    action_->setCheckable(true);
    // The eye takes no focus: from the field, Alt+F8 (the reveal key of other systems) works it.
    // Its text is its spoken name; checked means shown.
    action_->setText(tr("Show password"));
    action_->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F8));
    action_->setShortcutContext(Qt::WidgetShortcut);
    connect(action_, &QAction::toggled, this, &PasswordReveal::update);
    update();
}

PasswordReveal *PasswordReveal::install(QLineEdit *edit)
{
    return new PasswordReveal(edit);
}

void PasswordReveal::setConcealable(bool concealable)
{
    if (concealable == concealable_)
        return;
    concealable_ = concealable;
    if (!concealable_)
        action_->setChecked(false);
    update();
}

void PasswordReveal::update()
{
    const bool revealed = action_->isChecked();
    edit_->setEchoMode(concealable_ && !revealed ? QLineEdit::Password : QLineEdit::Normal);
    action_->setVisible(concealable_);
    action_->setIcon(QIcon(revealed ? QStringLiteral(":/settings/icons/eye-off.svg")
                                    : QStringLiteral(":/settings/icons/eye.svg")));
    const QString key = action_->shortcut().toString(QKeySequence::NativeText);
    action_->setToolTip(revealed ? tr("Hide password (%1)").arg(key)
                                 : tr("Show password (%1)").arg(key));
}

} // namespace talvex::ui
