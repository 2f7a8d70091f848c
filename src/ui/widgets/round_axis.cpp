// SPDX-License-Identifier: MIT
// Chart axes with round ranges and round tick values, however few or odd the data.
#include "ui/widgets/round_axis.h"

#include <QValueAxis>
#include <algorithm>
#include <cmath>

namespace talvex::ui {

namespace {

// Decimals that show every multiple of step exactly (0.25 needs two, 2.5 one, 50 none).
int decimalsOf(double step)
{
    for (int decimals = 0; decimals < 6; ++decimals) {
        const double scaled = step * std::pow(10.0, decimals);
        if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled)
            return decimals;
    }
    return 6;
}

void setSteps(QValueAxis &axis, double step, int intervals, const QString &suffix)
{
    axis.setRange(0, step * intervals);
    axis.setTickType(QValueAxis::TicksFixed);
    axis.setTickCount(intervals + 1);
    QString escaped = suffix;
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    axis.setLabelFormat(QStringLiteral("%.%1f").arg(decimalsOf(step)) + escaped);
}

} // namespace

double roundStep(double top, int intervals, double minimumStep)
{
    const double wanted = std::max(minimumStep, (std::isfinite(top) ? top : 0) / intervals);
    if (!(wanted > 0))
        return 1;
    double power = std::pow(10.0, std::floor(std::log10(wanted)));
    for (;;) {
        for (const double mantissa : {1.0, 2.0, 2.5, 5.0}) {
            // A little slack: a top of exactly 4 steps keeps them.
            if (mantissa * power >= wanted * (1 - 1e-9))
                return mantissa * power;
        }
        power *= 10;
    }
}

void setRoundRange(QValueAxis &axis, double top, int intervals, double minimumStep,
                   const QString &suffix)
{
    setSteps(axis, roundStep(top, intervals, minimumStep), intervals, suffix);
}

void setSpanRange(QValueAxis &axis, double top, const QString &suffix)
{
    const double wanted = top > 0 && std::isfinite(top) ? top : 1;
    int bestIntervals = 3;
    double bestStep = roundStep(wanted, 3, 0);
    for (int intervals = 4; intervals <= 10; ++intervals) {
        const double step = roundStep(wanted, intervals, 0);
        // The fewer steps win a tie: 5 s is 5 steps of 1, not 10 of 0.5.
        if (step * intervals < bestStep * bestIntervals * (1 - 1e-9)) {
            bestIntervals = intervals;
            bestStep = step;
        }
    }
    setSteps(axis, bestStep, bestIntervals, suffix);
}

} // namespace talvex::ui
