// SPDX-License-Identifier: MIT
// Common ground of the settings dialogs: window border, centring, the guarded Set sequence and
// the window they keep disabled while they are open.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;

namespace talvex::gateway {
class Operations;
struct Result;
} // namespace talvex::gateway

namespace talvex::ui {

class Notifier;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    enum class Border { Fixed, Sizable };

    // Shows the dialog as the only part of its window that takes input until it closes.
    void showOverWindow();

Q_SIGNALS:
    // The gateway took the value; shown is how the main window shows it.
    void valueSet(const QString &shown);

protected:
    // window: the main window, which the dialog belongs to and is centred like.
    SettingsDialog(QWidget *window, gateway::Operations &operations, Notifier &notifier,
                   Border border);

    // Call at the end of the constructor, once the size is known.
    void centreOnScreen();
    // Runs one Set: refused with a beep while any operation runs. While body runs the dialog
    // cannot be closed, so nothing deletes it under its own wait; it closes afterwards when body
    // returns true.
    void runSetting(const std::function<bool()> &body);
    // Tells the user how a Set that was not accepted ended. Text the gateway cannot take: the
    // reason, with the focus back on field, and the dialog stays open (false); any other
    // failure: "Setting Failure", and the dialog closes (true). Empty when it was accepted.
    std::optional<bool> reportUnaccepted(const gateway::Result &result, QWidget *field);
    // Grows label to its text from its left edge; shrinks the font when the text would reach
    // into the field beside it.
    static void fitLabel(QLabel *label, const QWidget *field);

    void done(int result) override;

    gateway::Operations &operations_;
    Notifier &notifier_;

private:
    bool busy_ = false;
};

} // namespace talvex::ui
