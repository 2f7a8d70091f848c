// Program start: the shared values, the message boxes and the main window.
#include "link/shared_state.h"
#include "ui/main/main_form.h"
#include "ui/widgets/app_look.h"
#include "ui/widgets/notifier.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Talvex Utility"));
    QApplication::setApplicationVersion(QStringLiteral(TALVEX_VERSION));
    // Lets the desktop match the window to its menu entry and icon.
    QApplication::setDesktopFileName(QStringLiteral("io.github.talvex.TalvexUtility"));
    talvex::ui::setUpApplicationLook();

    talvex::link::SharedState state;
    talvex::ui::MessageBoxNotifier notifier;
    talvex::ui::MainForm form(state, notifier);
    QApplication::setWindowIcon(form.windowIcon());
    form.show();
    return QApplication::exec();
}
