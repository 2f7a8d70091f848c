// SPDX-License-Identifier: MIT
// The main window as the program starts it, with the connection asked for on the command line.
#include "ui/main/main_window.h"

#include "ui/main/main_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/ui_MainForm.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

namespace talvex::ui {

std::unique_ptr<QWidget> showMainWindow(link::SharedState &state, Notifier &notifier,
                                        link::Ports ports,
                                        const std::optional<StartConnection> &connection,
                                        std::function<void(bool attempting)> attempting)
{
    auto form = std::make_unique<MainForm>(state, notifier, ports);
    QApplication::setWindowIcon(form->windowIcon());
    form->show();
    if (connection) {
        // Once the window is up; the click returns when the attempt is over.
        QTimer::singleShot(
            0, form.get(),
            [form = form.get(), connection = *connection, attempting = std::move(attempting)] {
                form->ui().ConnectGateway->trigger();
                if (SettingSocket *dialog = form->settingSocket()) {
                    if (attempting)
                        attempting(true);
                    dialog->connectTo(connection.host, connection.timeoutText);
                    if (attempting)
                        attempting(false);
                }
            });
    }
    return form;
}

} // namespace talvex::ui
