// SPDX-License-Identifier: MIT
// The CAN database commands of the File menu, the status bar panel naming the loaded file, and
// the file remembered for the next start.
#pragma once

#include "gateway/can_database_holder.h"

#include <QObject>
#include <functional>

class QAction;
class QLabel;
class QMainWindow;
class QWidget;

namespace talvex::ui {

class Notifier;

class CanDatabaseControls final : public QObject {
    Q_OBJECT
public:
    // Asks the user for a database file; an empty text when they cancel.
    using FileChooser = std::function<QString(QWidget *parent)>;

    // Loads the file remembered from the last run, quietly: a file gone since is forgotten.
    CanDatabaseControls(Notifier &notifier, QMainWindow &window, QAction *open, QAction *close,
                        QObject *parent = nullptr);

    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

    gateway::CanDatabaseHolder &holder() { return holder_; }
    // The status bar panel naming the file, made by the first database; null before.
    QLabel *status() const { return status_; }

    // The menu commands; opening tells the user in an error box when the file does not read.
    void open();
    bool open(const QString &path);
    void close();

private:
    void showLoaded();

    Notifier &notifier_;
    QMainWindow &window_;
    QAction *closeAction_;
    gateway::CanDatabaseHolder holder_;
    QLabel *status_ = nullptr;
    FileChooser chooseFile_;
};

} // namespace talvex::ui
