// SPDX-License-Identifier: MIT
// Small helpers every form shares: the wire's Latin-1 text both ways and self-sizing labels.
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QWidget;

namespace talvex::ui {

inline QString fromLatin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

inline std::string latin1(const QString &text)
{
    return text.toLatin1().toStdString();
}

// Labels marked "autosize" in a form take the size of their text, as in the form designer.
void fitAutosizeLabels(QWidget &form);

} // namespace talvex::ui
