// SPDX-License-Identifier: MIT
// Common ground of the settings dialogs: window border, centring and the guarded Set sequence.
#include "ui/settings/settings_dialog.h"

#include "gateway/operations.h"
#include "ui/widgets/notifier.h"

#include <QLabel>
#include <QScreen>

namespace talvex::ui {

namespace {
constexpr int kLabelGap = 4; // pixels kept between a label and the field right of it
} // namespace

SettingsDialog::SettingsDialog(QWidget *window, gateway::Operations &operations, Notifier &notifier,
                               Border border)
    : QDialog(window, border == Border::Fixed
                          ? Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                Qt::WindowCloseButtonHint
                          : Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      operations_(operations), notifier_(notifier)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(window->windowIcon());
}

void SettingsDialog::showOverWindow()
{
    QWidget *window = parentWidget();
    window->setEnabled(false);
    // A window is disabled with its parent; the dialog alone takes input while it is open.
    setEnabled(true);
    connect(this, &QDialog::finished, window, [window] { window->setEnabled(true); });
    show();
}

void SettingsDialog::centreOnScreen()
{
    const QScreen *screen = parentWidget()->screen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

std::optional<bool> SettingsDialog::reportUnaccepted(const gateway::Result &result, QWidget *field)
{
    if (result.accepted())
        return std::nullopt;
    if (result.outcome == gateway::Outcome::InvalidInput) {
        notifier_.information(this, result.detail);
        field->setFocus();
        return false;
    }
    notifier_.information(this, QStringLiteral("Setting Failure"));
    return true;
}

void SettingsDialog::runSetting(const std::function<bool()> &body)
{
    if (busy_ || operations_.busy()) {
        notifier_.beep();
        return;
    }
    busy_ = true;
    const bool finished = body();
    busy_ = false;
    if (finished)
        close();
}

void SettingsDialog::fitLabel(QLabel *label, const QWidget *field)
{
    const int room = field->x() - kLabelGap - label->x();
    QFont font = label->font();
    while (label->fontMetrics().horizontalAdvance(label->text()) > room && font.pointSizeF() > 6) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
        label->setFont(font);
    }
    label->adjustSize();
}

void SettingsDialog::done(int result)
{
    // Closing during a Set would delete the dialog inside its own reply wait.
    if (busy_) {
        notifier_.beep();
        return;
    }
    QDialog::done(result);
}

} // namespace talvex::ui
