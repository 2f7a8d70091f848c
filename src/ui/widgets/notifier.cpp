// SPDX-License-Identifier: MIT
// The program's notifier: real message boxes and the system beep.
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QMessageBox>

namespace talvex::ui {

namespace {

// A message may quote what the gateway sent: always plain text, never markup.
void show(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void MessageBoxNotifier::information(QWidget *parent, const QString &text)
{
    show(parent, QMessageBox::Information, QStringLiteral("Information"), text);
}

void MessageBoxNotifier::error(QWidget *parent, const QString &text)
{
    show(parent, QMessageBox::NoIcon, QStringLiteral("Error"), text);
}

void MessageBoxNotifier::beep()
{
    QApplication::beep();
}

} // namespace talvex::ui
