// The main window's settings buttons and the CAN bus pair link frame: opens the dialogs and
// carries the pair link behaviour.
#pragma once

#include <QObject>
#include <QPointer>

namespace talvex::ui {

class MainForm;
class PasswordReveal;
class SettingsDialog;

class SettingsControls final : public QObject {
    Q_OBJECT
public:
    // Connects to form's controls; owned by form.
    explicit SettingsControls(MainForm &form);
    ~SettingsControls() override;

    // The dialog that is open now, if any.
    SettingsDialog *openDialog() const;
    // The eye button of the main window's WebPasswdText.
    PasswordReveal *passwordReveal() const { return passwordReveal_; }

    // The user's and the program's changes of the pair link controls run the same behaviour.
    void pairCheckBoxClick();
    void pairOptionClick(int group, int index);

private:
    void openAddressDialog(int fieldType);
    void showDialog(SettingsDialog *dialog);
    void sendPairConf();
    void updatePasswordMasking();

    MainForm &form_;
    QPointer<SettingsDialog> dialog_;
    PasswordReveal *passwordReveal_;
};

} // namespace talvex::ui
