// SPDX-License-Identifier: MIT
// Opening and closing the CAN database from the File menu, and remembering it.
#include "ui/tools/can_database_controls.h"

#include "ui/widgets/file_choice.h"
#include "ui/widgets/notifier.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QSettings>
#include <QStatusBar>

namespace talvex::ui {

namespace {

// The absolute path of the last database opened without error is kept under this key; open writes
// it, while close and a failed load at start remove it.
const QString kSettingKey = QStringLiteral("canDatabase/path");

// Each call builds a fresh QSettings for the same organisation and application, so every read,
// write or removal below uses its own short-lived object.
QSettings settings()
{
    // Names set by the program; a host without them (a test) still gets one place of its own.
    const QString organisation = QCoreApplication::organizationName().isEmpty()
                                     ? QStringLiteral("Talvex")
                                     : QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName().isEmpty()
                                    ? QStringLiteral("Talvex Utility")
                                    : QCoreApplication::applicationName();
    return QSettings(organisation, application);
}

QString chooseWithDialog(QWidget *parent)
{
    return chooseFileWithDialog(
        parent, QStringLiteral("Open CAN Database"),
        {QStringLiteral("CAN databases (*.dbc)"), QStringLiteral("All files (*)")},
        FileAccess::Read, QStringLiteral("dbc"));
}

} // namespace

CanDatabaseControls::CanDatabaseControls(Notifier &notifier, QMainWindow &window, QAction *open,
                                         QAction *close, QObject *parent)
    : QObject(parent), notifier_(notifier), window_(window), closeAction_(close), holder_(this),
      chooseFile_(chooseWithDialog)
{
    connect(open, &QAction::triggered, this, qOverload<>(&CanDatabaseControls::open));
    connect(close, &QAction::triggered, this, &CanDatabaseControls::close);
    connect(&holder_, &gateway::CanDatabaseHolder::changed, this, &CanDatabaseControls::showLoaded);

    // The remembered file loads without an error box; when it no longer loads, the key is erased
    // so the next start does not try it again.
    const QString remembered = settings().value(kSettingKey).toString();
    if (!remembered.isEmpty() && !holder_.load(remembered))
        settings().remove(kSettingKey);
    // Called whether or not anything loaded, so the close action starts disabled when no database
    // is held.
    showLoaded();
}

void CanDatabaseControls::open()
{
    // An empty path means the user cancelled, and nothing changes.
    const QString path = chooseFile_(&window_);
    if (!path.isEmpty())
        open(path);
}

bool CanDatabaseControls::open(const QString &path)
{
    QString error;
    // On failure the setting is left as it was, so the file remembered before stays remembered.
    if (!holder_.load(path, &error)) {
        notifier_.error(&window_, QStringLiteral("Cannot read the CAN database %1: %2")
                                      .arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    // Stored as an absolute path, so a relative one still finds the file at the next start
    // whatever the working directory is.
    settings().setValue(kSettingKey, QFileInfo(path).absoluteFilePath());
    return true;
}

void CanDatabaseControls::close()
{
    holder_.close();
    settings().remove(kSettingKey);
}

// Runs on each change of the holder and once from the constructor; it keeps the close action and
// the status panel in step with holder_.path().
void CanDatabaseControls::showLoaded()
{
    const QString path = holder_.path();
    closeAction_->setEnabled(!path.isEmpty());
    // Made by the first database and shown only while one is loaded: the status bar is
    // unchanged otherwise.
    if (!status_ && path.isEmpty())
        return;
    if (!status_) {
        status_ = new QLabel(&window_);
        status_->setObjectName(QStringLiteral("CanDatabaseStatus"));
        status_->setTextFormat(Qt::PlainText);
        status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        status_->setAccessibleDescription(QStringLiteral("CAN database"));
        window_.statusBar()->addPermanentWidget(status_);
    }
    // Once made, the label stays in the status bar and is only hidden, so closing the database
    // leaves no gap to rebuild.
    status_->setVisible(!path.isEmpty());
    status_->setText(QStringLiteral("DBC: ") + QFileInfo(path).fileName());
    status_->setToolTip(QDir::toNativeSeparators(path));
}

} // namespace talvex::ui
