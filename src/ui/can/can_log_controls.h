// The CAN log, replay and trace commands of the main window's menus, and the status bar panel
// of a running log.
#pragma once

#include "ui/can/can_log_recorder.h"
#include "ui/can/can_traffic.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QLabel;
class QWidget;

namespace talvex::ui {

class CanReplayWindow;
class CanTraceWindow;
class MainForm;

class CanLogControls final : public QObject {
    Q_OBJECT
public:
    enum class FileUse { NewLog, LogToReplay };
    // Asks the user for a file; an empty text when they cancel.
    using FileChooser = std::function<QString(QWidget *parent, FileUse use)>;

    explicit CanLogControls(MainForm &form, QObject *parent = nullptr);
    ~CanLogControls() override;

    // The file dialogs by default; tests answer in their place.
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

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

    MainForm &form_;
    CanTraffic traffic_;
    CanLogRecorder recorder_;
    QLabel *logStatus_ = nullptr;
    QPointer<CanTraceWindow> trace_;
    QPointer<CanReplayWindow> replay_;
    FileChooser chooseFile_;
};

} // namespace talvex::ui
