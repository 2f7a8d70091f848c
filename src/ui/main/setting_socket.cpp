// SPDX-License-Identifier: MIT
// The connection dialog: opens both channels, waits for them, then hands over to the main window.
#include "ui/main/setting_socket.h"

#include "protocol/text.h"
#include "ui/main/main_form.h"
#include "ui/main/ui_SettingSocket.h"
#include "ui/tools/find_gateways.h"
#include "ui/widgets/key_filter.h"
#include "ui/widgets/notifier.h"

#include <QCloseEvent>
#include <QScreen>
#include <algorithm>
#include <cstdio>

namespace talvex::ui {

SettingSocket::SettingSocket(MainForm &mainForm)
    : QDialog(nullptr), ui_(std::make_unique<Ui::SettingSocket>()), main_(mainForm)
{
    // No parent: the main window is disabled while this is open, and a disabled parent would
    // disable the dialog with it.
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(mainForm.windowIcon());
    setFixedSize(size());
    KeyFilter::install(ui_->Text1, KeyFilter::Rule::DigitsDot, main_.notifier());
    KeyFilter::install(ui_->Text3, KeyFilter::Rule::DigitsDotSlash, main_.notifier());
    connect(ui_->Command1, &QPushButton::clicked, this, &SettingSocket::connectClicked);
    connect(ui_->FindGateways, &QPushButton::clicked, this, &SettingSocket::findClicked);

    if (const QScreen *display = main_.screen()) {
        const QRect area = display->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    main_.setEnabled(false);
    // The last address tried (or given to the gateway) saves retyping it on every reconnect; the
    // form's factory address only until then.
    if (!main_.state().GatewayIP.isEmpty())
        ui_->Text1->setText(main_.state().GatewayIP);
    ui_->Text1->setSelection(0, static_cast<int>(ui_->Text1->text().size()));
}

SettingSocket::~SettingSocket() = default;

std::int16_t SettingSocket::replyTimeoutFrom(const QString &text)
{
    const double number = protocol::leadingNumber(text.toLatin1().toStdString());
    return static_cast<std::int16_t>(
        std::clamp<std::int64_t>(protocol::roundHalfEven(number), 0, 32767));
}

void SettingSocket::connectTo(const QString &host, const QString &timeoutText)
{
    ui_->Text1->setText(host);
    ui_->Text3->setText(timeoutText);
    ui_->Command1->click();
}

void SettingSocket::connectClicked()
{
    link::GatewayLink &link = main_.link();
    if (!link.bothClosed()) {
        main_.notifier().error(this, QStringLiteral("Open Socket Error!!!"));
        return;
    }
    inConnectClick_ = true;
    ui_->Command1->setEnabled(false);
    ui_->Text1->setEnabled(false);
    ui_->Text3->setEnabled(false);
    const QString host = ui_->Text1->text().trimmed();
    link.openCanDataChannel(host);
    link.Delay(200);
    if (!unloaded_) {
        link.openConfigChannel(host);
        main_.state().GatewayIP = host;
        main_.setPanelText(StatusPanel::ConnStatus, QStringLiteral("Connecting..."));
        main_.state().ReplyTimeout = replyTimeoutFrom(ui_->Text3->text());
        waitingForConnection_ = true;
        link.waitForConnection(main_.state().ReplyTimeout);
        waitingForConnection_ = false;
        // A terminal or a script learns which channel failed, and how.
        if (!link.connectionError().isEmpty()) {
            std::fprintf(stderr, "talvex-utility: cannot connect: %s\n",
                         qPrintable(link.connectionError()));
            std::fflush(stderr);
        }
    }
    inConnectClick_ = false;
    // Closed by its close box meanwhile: the unload has run already and nothing follows.
    if (unloaded_) {
        deleteLater();
        return;
    }
    connectAttempted_ = true;
    close();
}

void SettingSocket::findClicked()
{
    if (findWindow_) {
        findWindow_->activateWindow();
        return;
    }
    auto *find = new FindGateways(main_.link().ports().config, this);
    find->setAttribute(Qt::WA_DeleteOnClose);
    find->setWindowModality(Qt::WindowModal);
    find->setWindowIcon(windowIcon());
    connect(find, &FindGateways::addressChosen, this, [this](const QString &address) {
        ui_->Text1->setText(address);
        ui_->Text1->setFocus();
        ui_->Text1->selectAll();
    });
    findWindow_ = find;
    find->show();
}

void SettingSocket::closeEvent(QCloseEvent *event)
{
    // The unload runs once; while it reads the gateway's status the dialog stays up.
    if (unloaded_) {
        event->ignore();
        return;
    }
    unloaded_ = true;
    if (waitingForConnection_)
        main_.link().abandonConnectionWait();
    main_.finishConnection(connectAttempted_, this);
    event->accept();
    if (!inConnectClick_)
        deleteLater();
}

} // namespace talvex::ui
