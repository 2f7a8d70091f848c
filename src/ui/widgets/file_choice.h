// SPDX-License-Identifier: MIT
// The file dialog of the menu commands that write or read a file of the user's choice.
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace talvex::ui {

enum class FileAccess { Write, Read };

// Asks for a file to write (any name; one typed without an extension gets defaultSuffix) or to
// read (an existing one). An empty text when the user cancels.
QString chooseFileWithDialog(QWidget *parent, const QString &title, const QStringList &nameFilters,
                             FileAccess access, const QString &defaultSuffix);

} // namespace talvex::ui
