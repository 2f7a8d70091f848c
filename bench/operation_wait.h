// SPDX-License-Identifier: MIT
// One gateway operation run to its end in a nested event loop, for a benchmark that times it whole.
#pragma once

#include "gateway/operations.h"

#include <QEventLoop>
#include <functional>

namespace talvex::bench {

// start begins the operation with the Done it is given; the result it reports.
inline gateway::Result awaitOperation(const std::function<void(gateway::Done)> &start)
{
    gateway::Result result;
    QEventLoop wait;
    start([&](const gateway::Result &reported) {
        result = reported;
        wait.quit();
    });
    wait.exec();
    return result;
}

} // namespace talvex::bench
