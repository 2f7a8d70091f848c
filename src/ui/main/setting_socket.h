// SPDX-License-Identifier: MIT
// The connection dialog: gateway address and reply timeout, then the connection wait.
#pragma once

#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <memory>

namespace Ui {
class SettingSocket;
}

namespace talvex::ui {

class MainForm;

class SettingSocket final : public QDialog {
    Q_OBJECT
public:
    explicit SettingSocket(MainForm &mainForm);
    ~SettingSocket() override;

    Ui::SettingSocket &ui() { return *ui_; }

    // The Timeout box read as milliseconds: its leading number rounded half to even, at most
    // 32767 (the largest value ReplyTimeout holds).
    static std::int16_t replyTimeoutFrom(const QString &text);

    // Puts host and timeoutText into the IP and Timeout boxes (as they are, within the boxes'
    // lengths) and presses Connect. Returns when the click has run: the connection wait and, with
    // both channels up, the status read; the dialog is closed by then.
    void connectTo(const QString &host, const QString &timeoutText);

    // The Find Gateways window that the Find… button opened, while it is open.
    QDialog *findWindow() const { return findWindow_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    // Escape closes the dialog as its close box does (it has no Cancel button).
    void reject() override { close(); }

private:
    void connectClicked();
    void findClicked();

    std::unique_ptr<Ui::SettingSocket> ui_;
    MainForm &main_;
    bool connectAttempted_ = false;
    bool waitingForConnection_ = false;
    bool inConnectClick_ = false;
    bool unloaded_ = false;
    QPointer<QDialog> findWindow_;
};

} // namespace talvex::ui
