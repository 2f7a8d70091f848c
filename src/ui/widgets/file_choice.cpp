// SPDX-License-Identifier: MIT
// The file dialog of the menu commands.
#include "ui/widgets/file_choice.h"

#include <QFileDialog>

namespace talvex::ui {

QString chooseFileWithDialog(QWidget *parent, const QString &title, const QStringList &nameFilters,
                             FileAccess access, const QString &defaultSuffix)
{
    const bool write = access == FileAccess::Write;
    QFileDialog dialog(parent, title);
    dialog.setNameFilters(nameFilters);
    // Write and Read differ only in accept mode and file mode: a save dialog takes any name, new
    // or already there, while an open dialog takes only a file that exists.
    dialog.setAcceptMode(write ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(write ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(defaultSuffix);
    // A cancelled dialog, or one accepted with no file selected, gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

} // namespace talvex::ui
