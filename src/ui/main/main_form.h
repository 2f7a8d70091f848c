// SPDX-License-Identifier: MIT
// The main window: composes the frames, the status bar and connect/disconnect around one link
// and its operations.
#pragma once

#include "gateway/operations.h"
#include "link/gateway_link.h"
#include "link/shared_state.h"
#include "ui/main/about_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/status_panels.h"
#include "ui/tools/link_test_window.h"

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class MainForm;
}
class QShortcut;

namespace talvex::ui {

class CanDatabaseControls;
class CanParameterPanel;
class CommandConsole;
class GatewaySettingsFile;
class Frame;
class NetworkStatusPanel;
class Notifier;
class PeriodicSender;
class TimeStampPanel;

class MainForm final : public QMainWindow, public link::ReplyView {
    Q_OBJECT
public:
    MainForm(link::SharedState &state, Notifier &notifier, link::Ports ports = {},
             QWidget *parent = nullptr);
    ~MainForm() override;

    Ui::MainForm &ui() { return *ui_; }
    link::GatewayLink &link() { return link_; }
    gateway::Operations &operations() { return operations_; }
    link::SharedState &state() { return state_; }
    Notifier &notifier() { return notifier_; }

    QString panelText(StatusPanel panel) const;
    void setPanelText(StatusPanel panel, const QString &text);

    void DisconnectTalvex();
    // The two control sets: the frames of the "Settings" tab and those of the "Test" tab.
    void DisableSettingsControls() { lockFrames(settingsFrames_, true); }
    void EnableSettingsControls() { lockFrames(settingsFrames_, false); }
    void DisableTestControls() { lockFrames(testFrames_, true); }
    void EnableTestControls() { lockFrames(testFrames_, false); }

    // link::ReplyView, downstream of the operations: the window's mode tab and status bar show
    // the mode and the firmware; every other field goes to the frame whose control shows it.
    void applyReplyUpdate(const protocol::FieldUpdate &update) override;
    void showConsoleText(const QString &text) override;

    // The connection dialog while it is open (null otherwise); the about box and the Link Test
    // window likewise.
    SettingSocket *settingSocket() const { return settingSocket_; }
    AboutForm *aboutForm() const { return aboutForm_; }
    LinkTestWindow *linkTestWindow() const { return linkTest_; }
    CanDatabaseControls &canDatabase() { return *canDatabase_; }

    // Called by the connection dialog when it closes: reads the gateway's status when both
    // channels are up, otherwise takes the failure path. messageParent carries the error box.
    void finishConnection(bool connectAttempted, QWidget *messageParent);

    // The one-line maker notice of the status bar and the about box.
    static QString makerNotice() { return QStringLiteral("Talvex Utility project"); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void composeFrames();
    void setUpTabOrder();
    void load();
    void openSettingSocket();
    void openLinkTest();
    void showConnection(bool connected);
    void disconnectClicked();
    void exitProgramClicked();
    void openAbout();
    void tabChanged(int index);
    void setConnectControls(bool connectEnabled);
    static void lockFrames(const std::vector<Frame *> &frames, bool locked);

    std::unique_ptr<Ui::MainForm> ui_;
    link::SharedState &state_;
    Notifier &notifier_;
    link::GatewayLink link_;
    gateway::Operations operations_;
    CanParameterPanel *parameters_ = nullptr;
    NetworkStatusPanel *network_ = nullptr;
    PeriodicSender *sender_ = nullptr;
    CommandConsole *console_ = nullptr;
    GatewaySettingsFile *settingsFile_ = nullptr;
    TimeStampPanel *stamps_ = nullptr;
    CanDatabaseControls *canDatabase_ = nullptr;
    // The frames of each tab, in the order in which they lock, unlock and take reply updates.
    std::vector<Frame *> settingsFrames_;
    std::vector<Frame *> testFrames_;
    std::unique_ptr<StatusPanels> status_;
    QShortcut *enterShortcut_ = nullptr;
    QShortcut *returnShortcut_ = nullptr;
    int currentTab_ = 0;
    QPointer<SettingSocket> settingSocket_;
    QPointer<AboutForm> aboutForm_;
    QPointer<LinkTestWindow> linkTest_;
    // The Link Test window's settings as it last closed: kept while the program runs.
    std::optional<LinkTestWindow::Choices> linkTestChoices_;
};

} // namespace talvex::ui
