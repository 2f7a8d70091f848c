// SPDX-License-Identifier: MIT
// Chart axes with round ranges and round tick values, however few or odd the data.
#pragma once

#include <QString>

class QValueAxis;

namespace talvex::ui {

// The smallest step of 1, 2, 2.5 or 5 times a power of ten that covers top in `intervals`
// steps, and at least minimumStep (a range with no data still has a scale).
double roundStep(double top, int intervals, double minimumStep);

// Sets axis to run from 0 to intervals * roundStep(top, ...), with a label at each step showing
// as many decimals as the step needs, followed by suffix ("%" for a percentage).
void setRoundRange(QValueAxis &axis, double top, int intervals, double minimumStep,
                   const QString &suffix = {});

// Sets axis to run from 0 to the smallest round value from top on (3 to 10 round steps), so that
// a span such as a test's length ends where the data ends: 5 s in 5 steps, 0.4 s in 4.
void setSpanRange(QValueAxis &axis, double top, const QString &suffix = {});

} // namespace talvex::ui
