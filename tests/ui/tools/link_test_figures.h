// SPDX-License-Identifier: MIT
// Reading the Link Test window's results table as a user reads it: by the figure's name.
#pragma once

#include "ui/tools/link_test_window.h"
#include "ui/tools/ui_LinkTest.h"

#include <QString>
#include <QTableWidget>

namespace talvex::test {

// The value shown beside the figure called name, or "?" when the table has no such row.
inline QString figure(ui::LinkTestWindow &window, const QString &name)
{
    QTableWidget *table = window.ui().Results;
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == name)
            return table->item(row, 1)->text();
    return QStringLiteral("?");
}

} // namespace talvex::test
