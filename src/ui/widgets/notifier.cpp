// The program's notifier: real message boxes and the system beep.
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QMessageBox>

namespace talvex::ui {

void MessageBoxNotifier::information(QWidget *parent, const QString &text)
{
    QMessageBox::information(parent, QStringLiteral("Information"), text);
}

void MessageBoxNotifier::error(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Error"), text, QMessageBox::Ok, parent);
    box.exec();
}

void MessageBoxNotifier::beep()
{
    QApplication::beep();
}

} // namespace talvex::ui
