// SPDX-License-Identifier: MIT
// The one machine-readable line per figure that scripts/bench gathers into its table.
#pragma once

#include <cstdio>
#include <string>

namespace talvex::bench {

// "RESULT<TAB>figure<TAB>value<TAB>unit<TAB>goal", the goal empty when there is none. Printed
// besides a benchmark's own report, which stays as it is for people.
inline void resultText(const std::string &figure, const std::string &value, const std::string &unit,
                       const std::string &goal = {})
{
    std::printf("RESULT\t%s\t%s\t%s\t%s\n", figure.c_str(), value.c_str(), unit.c_str(),
                goal.c_str());
    std::fflush(stdout);
}

inline void result(const std::string &figure, double value, int decimals, const std::string &unit,
                   const std::string &goal = {})
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    resultText(figure, text, unit, goal);
}

} // namespace talvex::bench
