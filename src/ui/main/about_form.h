// SPDX-License-Identifier: MIT
// The about box: name, version and three status facts copied from the main window.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class AboutForm;
}

namespace talvex::ui {

class MainForm;

class AboutForm final : public QWidget {
    Q_OBJECT
public:
    explicit AboutForm(MainForm &mainForm);
    ~AboutForm() override;

    Ui::AboutForm &ui() { return *ui_; }

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::unique_ptr<Ui::AboutForm> ui_;
};

} // namespace talvex::ui
