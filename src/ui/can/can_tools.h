// The CAN bus tools of the main window, created together from the window's controls.
#pragma once

#include "ui/can/can_frame_editor.h"
#include "ui/can/can_log_controls.h"
#include "ui/can/can_parameter_panel.h"
#include "ui/can/periodic_sender.h"
#include "ui/can/receive_panel.h"

#include <QObject>

namespace talvex::ui {

class MainForm;

class CanTools final : public QObject {
    Q_OBJECT
public:
    // Child of form; wires the controls that MainForm's setupUi created.
    explicit CanTools(MainForm &form);

    CanParameterPanel &parameters() { return parameters_; }
    CanFrameEditor &editor() { return editor_; }
    PeriodicSender &sender() { return sender_; }
    ReceivePanel &receiver() { return receiver_; }
    CanLogControls &logs() { return logs_; }

private:
    CanParameterPanel parameters_;
    CanFrameEditor editor_;
    PeriodicSender sender_;
    ReceivePanel receiver_;
    CanLogControls logs_;
};

} // namespace talvex::ui
