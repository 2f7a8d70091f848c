// SPDX-License-Identifier: MIT
// Shared fixture of the window tests: a gateway simulator on loopback and a main window wired to
// it.
#pragma once

#include "link/shared_state.h"
#include "sim/gateway_simulator.h"
#include "ui/can/periodic_sender.h"
#include "ui/main/main_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/ui_SettingSocket.h"
#include "ui/widgets/notifier.h"
#include "window_controls.h"

#include <QSettings>
#include <QTemporaryDir>
#include <memory>
#include <utility>

namespace talvex::test {

struct UiFixture {
    explicit UiFixture(sim::Options options = {}) : sim(std::move(options))
    {
        // What the window remembers (the CAN database) stays within this fixture: neither the
        // user's settings nor another test's are read or written.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }

    // Starts the simulator and shows a main window aimed at its ports. False when the
    // simulator cannot listen.
    bool start()
    {
        if (!sim.start())
            return false;
        form = std::make_unique<ui::MainForm>(state, notifier,
                                              link::Ports{sim.dataPort(), sim.configPort()});
        controls = std::make_unique<WindowControls>(*form);
        form->show();
        return true;
    }

    // The window's controls by name.
    const WindowControls &ui() const { return *controls; }
    // The window's one frame (or other part) of type T.
    template<class T> T &frame() const { return *form->findChild<T *>(); }
    // The periodic sender's timer.
    QTimer &timer1() const { return frame<ui::PeriodicSender>().Timer1(); }

    // Opens the connection dialog through the Connect button (selects "Settings" first) or,
    // with viaMenu, through the ConnectGateway menu command (tab unchanged).
    ui::SettingSocket *openDialog(bool viaMenu = false)
    {
        if (viaMenu)
            ui().ConnectGateway->trigger();
        else
            ui().Connect->click();
        return form->settingSocket();
    }

    // Connects the real way: dialog, "127.0.0.1", the given Timeout text, Connect. The click
    // returns once the connection wait and the status read are over. True when "Connected".
    bool connectGateway(int timeoutMs = 500, bool viaMenu = false)
    {
        ui::SettingSocket *dialog = openDialog(viaMenu);
        if (!dialog)
            return false;
        dialog->ui().Text1->setText(QStringLiteral("127.0.0.1"));
        dialog->ui().Text3->setText(QString::number(timeoutMs));
        dialog->ui().Command1->click();
        return form->panelText(talvex::ui::StatusPanel::ConnStatus) == QStringLiteral("Connected");
    }

    QTemporaryDir settingsDir;
    sim::GatewaySimulator sim;
    link::SharedState state;
    ui::RecordingNotifier notifier;
    std::unique_ptr<ui::MainForm> form;
    std::unique_ptr<WindowControls> controls;
};

// A main window connected to a fresh simulator with the given reply timeout, its logs cleared
// after the status read; null when that fails.
inline std::unique_ptr<UiFixture> connectedWindow(int replyTimeoutMs, sim::Options options = {})
{
    auto f = std::make_unique<UiFixture>(std::move(options));
    if (!f->start() || !f->connectGateway(replyTimeoutMs))
        return nullptr;
    f->sim.clearLogs();
    f->notifier.messages.clear();
    f->notifier.beeps = 0;
    return f;
}

} // namespace talvex::test
