// Common ground of the settings dialogs: window border, centring and the guarded Set sequence.
#pragma once

#include <QDialog>
#include <functional>

class QLabel;

namespace talvex::ui {

class MainForm;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    enum class Border { Fixed, Sizable };

protected:
    SettingsDialog(MainForm &form, Border border);

    // Call at the end of the constructor, once the size is known.
    void centreOnScreen();
    // Runs one Set: refused with a beep while any reply wait runs. While body runs the dialog
    // cannot be closed, so nothing deletes it under its own wait; it closes afterwards when body
    // returns true.
    void runSetting(const std::function<bool()> &body);
    // Grows label to its text from its left edge; shrinks the font when the text would reach
    // into the field beside it.
    static void fitLabel(QLabel *label, const QWidget *field);

    void done(int result) override;

    MainForm &form_;

private:
    bool busy_ = false;
};

} // namespace talvex::ui
