// SPDX-License-Identifier: MIT
// Wiring of the CAN log menu commands to the recorder, the replay window and the trace window.
#include "ui/tools/can_log_controls.h"

#include "gateway/can_log_file.h"
#include "ui/tools/can_replay_window.h"
#include "ui/tools/can_trace_window.h"
#include "ui/widgets/file_choice.h"
#include "ui/widgets/notifier.h"
#include "ui/widgets/window_place.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>

namespace talvex::ui {

namespace {

QString chooseWithDialog(QWidget *parent, CanLogControls::FileUse use)
{
    // The use decides both the dialog title and whether the chosen file must be writable or
    // readable.
    const bool newLog = use == CanLogControls::FileUse::NewLog;
    // A name typed without an extension becomes a candump log.
    return chooseFileWithDialog(
        parent, newLog ? QStringLiteral("Start CAN Log") : QStringLiteral("Replay CAN Log"),
        gateway::canLogFileFilters().split(QStringLiteral(";;")),
        newLog ? FileAccess::Write : FileAccess::Read, QStringLiteral("log"));
}

} // namespace

CanLogControls::CanLogControls(link::GatewayLink &link, gateway::Operations &operations,
                               Notifier &notifier, QMainWindow &window, const Actions &actions,
                               QObject *parent)
    : QObject(parent), link_(link), operations_(operations), notifier_(notifier), window_(window),
      actions_(actions), traffic_(link), chooseFile_(chooseWithDialog)
{
    // startLog and logStopped always set these two actions to opposite states; this sets the state
    // before any log.
    actions_.stopLog->setEnabled(false);

    connect(actions_.startLog, &QAction::triggered, this, qOverload<>(&CanLogControls::startLog));
    connect(actions_.stopLog, &QAction::triggered, this, &CanLogControls::stopLog);
    connect(actions_.replayLog, &QAction::triggered, this, qOverload<>(&CanLogControls::replayLog));
    connect(actions_.trace, &QAction::triggered, this, &CanLogControls::showTrace);
    connect(&recorder_, &CanLogRecorder::written, this, &CanLogControls::showLogCount);
    // A recorder failure takes the same cleanup path as stopLog but skips stop(); the menus and
    // status panel are restored before the error box appears.
    connect(&recorder_, &CanLogRecorder::failed, this, [this](const QString &reason) {
        logStopped();
        notifier_.error(&window_, QStringLiteral("The CAN log stopped: ") + reason);
    });
}

CanLogControls::~CanLogControls() = default;

CanTraceWindow *CanLogControls::traceWindow() const
{
    return trace_;
}

CanReplayWindow *CanLogControls::replayWindow() const
{
    return replay_;
}

void CanLogControls::startLog()
{
    const QString path = chooseFile_(&window_, FileUse::NewLog);
    if (!path.isEmpty())
        startLog(path);
}

bool CanLogControls::startLog(const QString &path)
{
    // The recorder starts with the current CanTraffic::nowUs() time. On failure nothing is
    // connected and the menus stay as they were.
    if (!recorder_.start(path, CanTraffic::nowUs())) {
        notifier_.error(&window_,
                        QStringLiteral("Cannot write the CAN log %1: %2")
                            .arg(QDir::toNativeSeparators(path), recorder_.errorString()));
        return false;
    }
    // Frames reach the recorder only after a successful start; logStopped removes this same
    // connection.
    connect(&traffic_, &CanTraffic::frames, &recorder_, &CanLogRecorder::append);
    actions_.startLog->setEnabled(false);
    actions_.stopLog->setEnabled(true);
    if (!logStatus_) {
        // At the right, and only while a log runs: the status bar is unchanged otherwise.
        logStatus_ = new QLabel(&window_);
        logStatus_->setObjectName(QStringLiteral("CanLogStatus"));
        logStatus_->setTextFormat(Qt::PlainText);
        logStatus_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        window_.statusBar()->addPermanentWidget(logStatus_);
    }
    logStatus_->setToolTip(QDir::toNativeSeparators(path));
    // The count is reset to 0 before the panel is shown, so a new log never shows the previous
    // log's total.
    showLogCount(0);
    logStatus_->show();
    return true;
}

void CanLogControls::stopLog()
{
    // After a failure the log is already stopped, so a later Stop does nothing and reports no
    // second error.
    if (!recorder_.running())
        return;
    const QString path = recorder_.path();
    // Cleanup runs whether or not the file was written in full; only then is the write error
    // reported.
    const bool written = recorder_.stop();
    logStopped();
    if (!written)
        notifier_.error(&window_,
                        QStringLiteral("Cannot write the CAN log %1: %2")
                            .arg(QDir::toNativeSeparators(path), recorder_.errorString()));
}

void CanLogControls::logStopped()
{
    disconnect(&traffic_, &CanTraffic::frames, &recorder_, &CanLogRecorder::append);
    actions_.startLog->setEnabled(true);
    actions_.stopLog->setEnabled(false);
    if (logStatus_)
        logStatus_->hide();
}

// Does nothing until the first log has made the panel.
void CanLogControls::showLogCount(qint64 frames)
{
    if (logStatus_)
        logStatus_->setText(QStringLiteral("CAN log: %1 frames").arg(frames));
}

void CanLogControls::replayLog()
{
    const QString path = chooseFile_(&window_, FileUse::LogToReplay);
    if (!path.isEmpty())
        replayLog(path);
}

bool CanLogControls::replayLog(const QString &path)
{
    // The window is made before the log is known to read. On failure it is deleted at once and any
    // running replay is left untouched.
    auto *window = new CanReplayWindow(link_, &window_);
    if (!window->open(path)) {
        notifier_.error(&window_, QStringLiteral("Cannot read the CAN log %1: %2")
                                      .arg(QDir::toNativeSeparators(path), window->errorString()));
        delete window;
        return false;
    }
    // One replay at a time: the new log takes the place of the one before.
    if (replay_)
        replay_->close();
    replay_ = window;
    replay_->show();
    replay_->raise();
    replay_->activateWindow();
    return true;
}

void CanLogControls::showTrace()
{
    // Made once and reused while open. The trace deletes itself on close, which nulls trace_, so
    // the next call builds a fresh window with the database set at that moment.
    if (!trace_) {
        trace_ = new CanTraceWindow(traffic_, operations_, &window_);
        trace_->setDatabase(database_);
    }
    showBeside(*trace_, window_);
}

} // namespace talvex::ui
