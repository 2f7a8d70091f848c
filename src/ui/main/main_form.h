// The main window: wires the link, the control sets and the panels that own the behaviour.
#pragma once

#include "link/gateway_link.h"
#include "link/shared_state.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace Ui {
class MainForm;
}
class QLabel;
class QShortcut;

namespace talvex::ui {

class Notifier;
class SettingSocket;
class AboutForm;

class MainForm final : public QMainWindow, public link::ReplyView {
    Q_OBJECT
public:
    MainForm(link::SharedState &state, Notifier &notifier, link::Ports ports = {},
             QWidget *parent = nullptr);
    ~MainForm() override;

    Ui::MainForm &ui() { return *ui_; }
    link::GatewayLink &link() { return link_; }
    link::SharedState &state() { return state_; }
    Notifier &notifier() { return notifier_; }
    // Periodic send timer (precise; idle at start, interval 500 ms).
    QTimer &Timer1() { return timer1_; }

    // Status bar panels by key: "ConnStatus", "Mode", "FirVer".
    QString panelText(const QString &key) const;
    void setPanelText(const QString &key, const QString &text);

    void DisconnectTalvex();
    void DisableSettingsControls();
    void EnableSettingsControls();
    void DisableTestControls();
    void EnableTestControls();

    // link::ReplyView
    void applyReplyUpdate(const protocol::FieldUpdate &update) override;
    void showConsoleText(const QString &text) override;
    int selectedBaudRateIndex() const override;

    // The connection dialog while it is open (null otherwise); the about box likewise.
    SettingSocket *settingSocket() const;
    AboutForm *aboutForm() const;

    // Called by the connection dialog when it closes: reads the gateway's status when both
    // channels are up, otherwise takes the failure path. messageParent carries the error box.
    void finishConnection(bool connectAttempted, QWidget *messageParent);

    // The one-line maker notice of the status bar and the about box.
    static QString makerNotice();

Q_SIGNALS:
    // Behaviours a programmatic change runs, exactly as a user's change would. Panels connect to
    // these (and to the user-only signals of their controls: activated, clicked, textEdited).
    void canBaudRateSelected(int index);
    void pairCheckBoxClicked();
    void pairOptionClicked(int group,
                           int index); // group 1 = Option1 (protocol), 2 = Option2 (role)

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void setUpStatusBar();
    void setUpControlArrays();
    void setUpTabOrder();
    void load();
    void openSettingSocket();
    void disconnectClicked();
    void exitProgramClicked();
    void openAbout();
    void tabChanged(int index);
    void setConnectControls(bool connectEnabled);
    void sendConsoleCommand();

    std::unique_ptr<Ui::MainForm> ui_;
    link::SharedState &state_;
    Notifier &notifier_;
    link::GatewayLink link_;
    QTimer timer1_;
    QHash<QString, QLabel *> panels_;
    QShortcut *enterShortcut_ = nullptr;
    QShortcut *returnShortcut_ = nullptr;
    int currentTab_ = 0;
    QPointer<SettingSocket> settingSocket_;
    QPointer<AboutForm> aboutForm_;
};

} // namespace talvex::ui
