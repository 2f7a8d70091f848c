// SPDX-License-Identifier: MIT
// Self-sizing labels of the forms.
#include "ui/widgets/form_text.h"

#include <QLabel>

namespace talvex::ui {

void fitAutosizeLabels(QWidget &form)
{
    for (QLabel *label : form.findChildren<QLabel *>())
        if (label->property("autosize").toBool())
            label->adjustSize();
}

} // namespace talvex::ui
