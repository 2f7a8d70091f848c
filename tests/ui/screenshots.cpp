// SPDX-License-Identifier: MIT
// Draws the documentation screenshots: the main window connected to the simulator, each tab,
// plus the connection dialog, the Find Gateways window after a scan, the about box, the CAN trace
// (also with its bus load, and with a CAN database's signals), a signal plot, a finished replay
// and a finished link test. Usage:
// talvex-screenshots [output directory]
#include "gateway/can_log_replayer.h"
#include "gateway/can_signal_model.h"
#include "gateway/can_trace_model.h"
#include "protocol/can_frame_dialects.h"
#include "sim/fleet.h"
#include "sim/gateway_simulator.h"
#include "ui/main/about_form.h"
#include "ui/main/main_form.h"
#include "ui/main/setting_socket.h"
#include "ui/main/ui_SettingSocket.h"
#include "ui/tools/bus_load_panel.h"
#include "ui/tools/can_database_controls.h"
#include "ui/tools/can_log_controls.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/can_trace_window.h"
#include "ui/tools/find_gateways.h"
#include "ui/tools/link_test_window.h"
#include "ui/tools/signal_plot_window.h"
#include "ui/tools/ui_CanReplay.h"
#include "ui/tools/ui_CanTrace.h"
#include "ui/tools/ui_FindGateways.h"
#include "ui/tools/ui_LinkTest.h"
#include "ui/widgets/app_look.h"
#include "ui/widgets/notifier.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <functional>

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
    // The window remembers its CAN database: in a place of its own, not the user's settings.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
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

    // Find Gateways after a scan of a /24 where three gateways answer on the simulator's ports.
    talvex::sim::Options fleetOptions;
    fleetOptions.listen = QHostAddress(QStringLiteral("127.0.5.10"));
    fleetOptions.configPort = sim.configPort();
    fleetOptions.dataPort = sim.dataPort();
    talvex::sim::Fleet fleet(3, fleetOptions);
    if (!fleet.start()) {
        QTextStream(stderr) << "fleet: " << fleet.errorString() << '\n';
        return 1;
    }
    fleet.gateway(1).state().canParameters = "1600000000FFFFFFFF00";
    fleet.gateway(2).state().mode = 1;
    fleet.gateway(2).state().firmware = "v1.0.5[2019]";
    dialog->ui().FindGateways->click();
    auto *find = qobject_cast<talvex::ui::FindGateways *>(dialog->findWindow());
    if (!find)
        return 1;
    find->ui().RangeText->setText(QStringLiteral("127.0.5.0/24"));
    {
        QEventLoop loop;
        QObject::connect(find, &talvex::ui::FindGateways::scanFinished, &loop, &QEventLoop::quit);
        find->ui().Scan->click();
        loop.exec();
    }
    find->ui().Found->setFocus();
    // The summary's new text is laid out at the next event pass, which a picture taken now
    // would miss.
    find->layout()->activate();
    if (!save(*find, dir, QStringLiteral("screenshot-find.png")))
        return 1;
    find->close();
    dialog->ui().Text1->setText(QStringLiteral("127.0.0.1"));
    dialog->ui().Text3->setText(QStringLiteral("2000"));
    dialog->ui().Command1->click();
    if (form.panelText(talvex::ui::StatusPanel::ConnStatus) != QStringLiteral("Connected")) {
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

    // The trace of a little traffic both ways, paused so that its times are the picture's own:
    // measured ones would differ from one drawing to the next.
    talvex::ui::CanLogControls &logs = *form.findChild<talvex::ui::CanLogControls *>();
    control<QAction>(form, "CanTrace")->trigger();
    if (talvex::ui::CanTraceWindow *trace = logs.traceWindow()) {
        constexpr std::int64_t start = 1'700'000'000'000'000;
        constexpr std::int64_t period = 100'000;
        for (std::int64_t i = 0; i < 5; ++i) {
            std::vector<talvex::protocol::LogRecord> records;
            for (const char *text : {"t12381122334455667788", "T7DF0", "e18DAF11020A0B", "t0000"}) {
                talvex::protocol::LogRecord &record = records.emplace_back();
                record.frame = *talvex::protocol::parseGatewayFrame(text);
                record.timeUs = start + i * period;
                if (text[1] == '0')
                    record.direction = talvex::protocol::Direction::Tx;
            }
            trace->model().take(records);
            trace->model().refresh(start + i * period + 1000);
        }
        // No event has run since the window opened: its own refresh has not come yet.
        trace->ui().Pause->click();
        trace->model().refresh(start + 4 * period + 35'000);
        ok = save(*trace, dir, QStringLiteral("screenshot-trace.png")) && ok;
    }

    // A replay run to its end, with the frames it could not send.
    const QTemporaryDir temporary;
    const QString log = temporary.filePath(QStringLiteral("traffic.log"));
    QFile file(log);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("(1700000000.000000) can0 123#1122 R\n(1700000000.010000) can0 321##1AABB R\n"
                   "(1700000000.020000) can0 18DAF110#0102 T\n") <= 0)
        return 1;
    file.close();
    if (logs.replayLog(log)) {
        talvex::ui::CanReplayWindow *replay = logs.replayWindow();
        QEventLoop loop;
        QObject::connect(&replay->replayer(), &talvex::gateway::CanLogReplayer::finished, &loop,
                         &QEventLoop::quit);
        replay->ui().Start->click();
        loop.exec();
        ok = save(*replay, dir, QStringLiteral("screenshot-replay.png")) && ok;
    }

    // A link test of three seconds to another client of the simulated bus, run to its end.
    control<QAction>(form, "LinkTest")->trigger();
    if (auto *linkTest = form.findChild<talvex::ui::LinkTestWindow *>()) {
        const auto waitFor = [](const std::function<bool()> &done) {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (done())
                    loop.quit();
            });
            poll.start(50);
            loop.exec();
        };
        linkTest->ui().DestinationOther->click();
        linkTest->ui().DestinationAddress->setText(QStringLiteral("127.0.0.1"));
        linkTest->ui().Duration->setValue(3);
        // DEST's bit rate first, as a user waits for it: the load is counted at it.
        waitFor([&] { return !linkTest->ui().BitRate->itemText(0).contains(QChar(0x2026)); });
        linkTest->ui().Start->click();
        waitFor([&] { return linkTest->run() && linkTest->run()->finished(); });
        ok = save(*linkTest, dir, QStringLiteral("screenshot-linktest.png")) && ok;
    }

    // The trace again with its bus load after ten seconds of traffic rising and falling.
    if (talvex::ui::CanTraceWindow *trace = logs.traceWindow()) {
        for (int second = 0; second < 10; ++second) {
            QByteArray burst;
            for (int i = 0; i < 100 + 40 * (second < 5 ? second : 9 - second); ++i)
                burst += "t12381122334455667788\r";
            sim.sendToDataClients(burst);
            form.link().Delay(talvex::ui::BusLoadPanel::kSampleMs);
        }
        ok = save(*trace, dir, QStringLiteral("screenshot-trace-load.png")) && ok;
    }

    // With a CAN database: the trace names the messages and shows the chosen ones' signals,
    // and two of them are plotted over twenty seconds of an engine speeding up.
    const QString dbc = temporary.filePath(QStringLiteral("vehicle.dbc"));
    QFile dbcFile(dbc);
    if (!dbcFile.open(QIODevice::WriteOnly) ||
        dbcFile.write("VERSION \"\"\nBU_: ECU BCM\n"
                      "BO_ 291 Engine: 8 ECU\n"
                      " SG_ EngineSpeed : 0|16@1+ (0.25,0) [0|16000] \"rpm\" BCM\n"
                      " SG_ CoolantTemp : 16|8@1+ (1,-40) [-40|215] \"\xC2\xB0"
                      "C\" BCM\n"
                      " SG_ Gear : 24|3@1+ (1,0) [0|7] \"\" BCM\n"
                      " SG_ ThrottlePosition : 32|8@1+ (0.4,0) [0|100] \"%\" BCM\n"
                      "BO_ 2566844688 Doors: 2 BCM\n"
                      " SG_ DriverDoorOpen : 0|1@1+ (1,0) [0|1] \"\" ECU\n"
                      "VAL_ 291 Gear 0 \"Neutral\" 1 \"First\" 2 \"Second\" 3 \"Third\" ;\n"
                      "VAL_ 2566844688 DriverDoorOpen 0 \"Closed\" 1 \"Open\" ;\n") <= 0)
        return 1;
    dbcFile.close();
    if (form.canDatabase().open(dbc)) {
        if (talvex::ui::CanTraceWindow *trace = logs.traceWindow()) {
            // The frames of one drive: speed and throttle rising, the gear going up.
            const auto engine = [](std::int64_t timeUs, int step) {
                talvex::protocol::LogRecord record;
                record.timeUs = timeUs;
                record.frame.id = 0x123;
                record.frame.dlc = 8;
                const int raw = 4 * (800 + 40 * step + (step % 7) * 15);
                record.frame.data = {std::uint8_t(raw),
                                     std::uint8_t(raw >> 8),
                                     std::uint8_t(40 + 60 + step / 20),
                                     std::uint8_t(1 + step / 70),
                                     std::uint8_t(std::min(250, 40 + step)),
                                     0,
                                     0,
                                     0};
                return record;
            };
            const std::int64_t start = talvex::gateway::CanTraffic::nowUs();
            std::vector<talvex::protocol::LogRecord> drive;
            for (int step = 0; step < 200; ++step)
                drive.push_back(engine(start + step * 100'000, step));
            talvex::protocol::LogRecord door;
            door.timeUs = start;
            door.frame = *talvex::protocol::parseGatewayFrame("e18FEF110101");
            drive.push_back(door);
            talvex::protocol::LogRecord unknown;
            unknown.timeUs = start;
            unknown.frame = *talvex::protocol::parseGatewayFrame("t7DF20201");
            drive.push_back(unknown);
            trace->model().clear();
            trace->model().take(drive);
            trace->model().refresh(start + 20'000'000);
            trace->ui().Table->selectAll();
            trace->signalModel().refresh();
            trace->ui().SignalTable->selectRow(0);
            trace->ui().SignalTable->selectionModel()->select(trace->signalModel().index(3, 0),
                                                              QItemSelectionModel::Select |
                                                                  QItemSelectionModel::Rows);
            ok = save(*trace, dir, QStringLiteral("screenshot-trace-signals.png")) && ok;
            if (auto *plot = qobject_cast<talvex::ui::SignalPlotWindow *>(trace->plotChosen())) {
                plot->pauseButton()->click();
                plot->take(drive);
                plot->redraw();
                ok = save(*plot, dir, QStringLiteral("screenshot-plot.png")) && ok;
            }
        }
    }
    return ok ? 0 : 1;
}
