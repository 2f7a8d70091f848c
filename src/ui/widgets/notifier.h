// SPDX-License-Identifier: MIT
// Messages the user sees: modal boxes and the system beep, behind one interface.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace talvex::ui {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Modal box titled "Information" with the information icon and an OK button.
    virtual void information(QWidget *parent, const QString &text) = 0;
    // Modal box titled "Error" with an OK button.
    virtual void error(QWidget *parent, const QString &text) = 0;
    virtual void beep() = 0;
};

// The box MessageBoxNotifier shows (text as plain text, wide enough for its title), not yet shown.
std::unique_ptr<QMessageBox> messageBox(QWidget *parent, QMessageBox::Icon icon,
                                        const QString &title, const QString &text);

// The program's notifier: QMessageBox and QApplication::beep().
class MessageBoxNotifier final : public Notifier {
public:
    void information(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    void beep() override;
};

// Records instead of showing: for tests, which must never block on a modal box.
class RecordingNotifier final : public Notifier {
public:
    void information(QWidget *, const QString &text) override
    {
        messages << "Information: " + text;
    }
    void error(QWidget *, const QString &text) override { messages << "Error: " + text; }
    void beep() override { ++beeps; }

    QStringList messages;
    int beeps = 0;
};

} // namespace talvex::ui
