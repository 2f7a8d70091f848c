// The "CAN Parameters" panel: hexadecimal fields, baud-rate selection, Setting and Defaults.
#pragma once

#include <QObject>
#include <array>

class QLineEdit;

namespace Ui {
class MainForm;
}

namespace talvex::ui {

class FieldFocus;
class MainForm;

class CanParameterPanel final : public QObject {
    Q_OBJECT
public:
    explicit CanParameterPanel(MainForm &form, QObject *parent = nullptr);

    // "User Defined" (9) enables both BTR fields and leaves their texts; any other index
    // disables them and shows "00". Runs for the user's and the program's selections.
    void baudRateSelected(int index);

    // The actions of the Setting and Defaults buttons.
    void setting();
    void defaults();

private:
    MainForm &form_;
    Ui::MainForm &ui_;
    std::array<QLineEdit *, 4> ACCText;
    std::array<QLineEdit *, 4> ACMText;
    std::array<QLineEdit *, 2> BTRText;
    FieldFocus *focus_;
};

} // namespace talvex::ui
