// Draws the documentation screenshots: the main window connected to the simulator, each tab,
// plus the connection dialog and the about box. Usage: talvex-screenshots [output directory]
#include "sim/gateway_simulator.h"
#include "ui/main/about_form.h"
#include "ui/main/main_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/ui_SettingSocket.h"
#include "ui/widgets/app_look.h"
#include "ui/widgets/notifier.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QToolButton>

namespace {

bool save(QWidget &widget, const QDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    if (!widget.grab().save(path)) {
        QTextStream(stderr) << "cannot write " << path << '\n';
        return false;
    }
    QTextStream(stdout) << path << '\n';
    return true;
}

template<class W> W *control(QWidget &form, const char *name)
{
    return form.findChild<W *>(QLatin1String(name));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    talvex::ui::setUpApplicationLook();
    const QDir dir(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));
    if (!QDir().mkpath(dir.path()))
        return 1;

    talvex::sim::GatewaySimulator sim;
    if (!sim.start()) {
        QTextStream(stderr) << "simulator: " << sim.errorString() << '\n';
        return 1;
    }
    talvex::link::SharedState state;
    talvex::ui::RecordingNotifier notifier;
    talvex::ui::MainForm form(state, notifier, {sim.dataPort(), sim.configPort()});
    form.show();
    auto *tabs = control<QTabWidget>(form, "SSTab1");

    control<QToolButton>(form, "Connect")->click();
    talvex::ui::SettingSocket *dialog = form.settingSocket();
    if (!dialog || !save(*dialog, dir, QStringLiteral("screenshot-connect.png")))
        return 1;
    dialog->ui().Text1->setText(QStringLiteral("127.0.0.1"));
    dialog->ui().Text3->setText(QStringLiteral("2000"));
    dialog->ui().Command1->click();
    if (form.panelText(QStringLiteral("ConnStatus")) != QStringLiteral("Connected")) {
        QTextStream(stderr) << "not connected: " << notifier.messages.join(u' ') << '\n';
        return 1;
    }
    tabs->setCurrentIndex(0);
    bool ok = save(form, dir, QStringLiteral("screenshot-settings.png"));
    tabs->setCurrentIndex(1);
    control<QLineEdit>(form, "TxtSendtoTalvex")->setText(QStringLiteral("99#PV"));
    control<QPushButton>(form, "SendtoTalvex")->click();
    sim.sendToDataClients("t12320011\r");
    // Lets the console answer and the frame arrive before the picture is taken.
    form.link().Delay(300);
    ok = save(form, dir, QStringLiteral("screenshot-test.png")) && ok;

    control<QToolButton>(form, "AboutProgram")->click();
    if (talvex::ui::AboutForm *about = form.aboutForm())
        ok = save(*about, dir, QStringLiteral("screenshot-about.png")) && ok;
    return ok ? 0 : 1;
}
