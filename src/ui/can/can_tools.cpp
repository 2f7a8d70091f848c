// The four CAN bus tool panels, built once the main window's controls exist.
#include "ui/can/can_tools.h"

#include "ui/main/main_form.h"

namespace talvex::ui {

CanTools::CanTools(MainForm &form)
    : QObject(&form), parameters_(form), editor_(form), sender_(form, editor_), receiver_(form),
      logs_(form)
{
}

} // namespace talvex::ui
