// SPDX-License-Identifier: MIT
// A gateway operation that the window waits for, as it waits for any setting it sends.
#pragma once

#include "gateway/operations.h"

#include <functional>

namespace talvex::ui {

// Calls start with a done of its own, then runs a nested event loop (no CPU spent waiting) until
// that done has run, and returns its result. Anything may happen during the wait, the window's
// close included: a caller checks that it still exists before it uses itself again.
gateway::Result awaitOperation(const std::function<void(gateway::Done)> &start);

} // namespace talvex::ui
