// SPDX-License-Identifier: MIT
// The program's notifier: real message boxes and the system beep.
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace talvex::ui {

namespace {

// Room a title bar takes beside its text: the window icon and the buttons.
constexpr int kTitleBarExtras = 120;

void show(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    messageBox(parent, icon, title, text)->exec();
}

} // namespace

std::unique_ptr<QMessageBox> messageBox(QWidget *parent, QMessageBox::Icon icon,
                                        const QString &title, const QString &text)
{
    auto box = std::make_unique<QMessageBox>(icon, title, text, QMessageBox::Ok, parent);
    // A message may quote what the gateway sent: always plain text, never markup.
    box->setTextFormat(Qt::PlainText);
    // A short message would leave the box narrower than its own title; QMessageBox sets its
    // size itself, so the room goes into its layout.
    const int titleWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(title) +
        kTitleBarExtras;
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
        grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box;
}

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
