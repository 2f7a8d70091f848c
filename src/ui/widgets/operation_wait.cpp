// SPDX-License-Identifier: MIT
// The window's wait for one gateway operation.
#include "ui/widgets/operation_wait.h"

#include <QEventLoop>
#include <memory>
#include <optional>

namespace talvex::ui {

gateway::Result awaitOperation(const std::function<void(gateway::Done)> &start)
{
    // Shared with done: a program exit can end the loop before the operation ends.
    struct Waiter {
        std::optional<gateway::Result> result;
        QEventLoop loop;
    };
    const auto waiter = std::make_shared<Waiter>();
    start([waiter](const gateway::Result &result) {
        waiter->result = result;
        waiter->loop.quit();
    });
    // Done never runs inside the call; the check only keeps a broken promise from hanging here.
    if (!waiter->result)
        waiter->loop.exec();
    return waiter->result.value_or(gateway::Result{gateway::Outcome::NoReply, {}});
}

} // namespace talvex::ui
