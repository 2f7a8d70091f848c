// SPDX-License-Identifier: MIT
// Gathers a form's control array X_0 … X_(N-1) into one std::array, so one slot serves them all.
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <cstddef>

namespace talvex::ui {

template<typename W, std::size_t N>
std::array<W *, N> controlArray(const QObject &form, const QString &name)
{
    std::array<W *, N> controls{};
    for (std::size_t i = 0; i < N; ++i) {
        controls[i] = form.findChild<W *>(name + u'_' + QString::number(i));
        Q_ASSERT(controls[i]);
    }
    return controls;
}

} // namespace talvex::ui
