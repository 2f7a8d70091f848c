// SPDX-License-Identifier: MIT
// The CAN log, replay and trace commands of the main window's menus, and the status bar panel
// of a running log.
#pragma once

#include "gateway/can_log_recorder.h"
#include "gateway/can_traffic.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QAction;
class QLabel;
class QMainWindow;
class QWidget;

namespace talvex::link {
class GatewayLink;
}
namespace talvex::gateway {
class CanDatabaseHolder;
class Operations;
} // namespace talvex::gateway

namespace talvex::ui {

using gateway::CanLogRecorder;
using gateway::CanTraffic;

class CanReplayWindow;
class CanTraceWindow;
class Notifier;

class CanLogControls final : public QObject {
    Q_OBJECT
public:
    enum class FileUse { NewLog, LogToReplay };
    // Asks the user for a file; an empty text when they cancel.
    using FileChooser = std::function<QString(QWidget *parent, FileUse use)>;

    // The menu commands this answers.
    struct Actions {
        QAction *startLog;
        QAction *stopLog;
        QAction *replayLog;
        QAction *trace;
    };

    // window: the main window, whose status bar shows a running log and beside which the trace
    // opens; messages and file dialogs belong to it. operations tells the trace's bus load the
    // gateway's bit rate.
    CanLogControls(link::GatewayLink &link, gateway::Operations &operations, Notifier &notifier,
                   QMainWindow &window, const Actions &actions, QObject *parent = nullptr);
    ~CanLogControls() override;

    // The file dialogs by default; tests answer in their place.
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // The database whose names and signals the trace shows.
    void setDatabase(gateway::CanDatabaseHolder *database) { database_ = database; }

    CanTraffic &traffic() { return traffic_; }
    CanLogRecorder &recorder() { return recorder_; }
    // The windows while they are open; null otherwise.
    CanTraceWindow *traceWindow() const;
    CanReplayWindow *replayWindow() const;
    // The status bar panel, made by the first log: shown while a log runs. Null before.
    QLabel *logStatus() const { return logStatus_; }

    // The menu commands; each tells the user in an error box when it fails.
    void startLog();
    bool startLog(const QString &path);
    void stopLog();
    void replayLog();
    bool replayLog(const QString &path);
    void showTrace();

private:
    void logStopped();
    void showLogCount(qint64 frames);

    link::GatewayLink &link_;
    gateway::Operations &operations_;
    Notifier &notifier_;
    QMainWindow &window_;
    Actions actions_;
    CanTraffic traffic_;
    CanLogRecorder recorder_;
    QLabel *logStatus_ = nullptr;
    QPointer<CanTraceWindow> trace_;
    QPointer<CanReplayWindow> replay_;
    FileChooser chooseFile_;
    gateway::CanDatabaseHolder *database_ = nullptr;
};

} // namespace talvex::ui
