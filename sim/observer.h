// SPDX-License-Identifier: MIT
// Where the parts of one simulated gateway report what happens: log lines and wire traffic.
#pragma once

#include "sim/log_text.h"

#include <QByteArray>
#include <QString>

namespace talvex::sim {

class GatewayObserver {
public:
    // Building a log line costs time on the bus's busy path: only when someone reads the log.
    virtual bool logging() const = 0;
    virtual void log(const QString &line) = 0;
    virtual void configCommandReceived(const QByteArray &command) = 0;
    virtual void dataBytesReceived(const QByteArray &bytes) = 0;

    // "config#1 -> OK": one line per write or arrival, the bytes escaped.
    void logBytes(const QString &who, const char *arrow, const QByteArray &bytes)
    {
        if (logging())
            log(who + QLatin1Char(' ') + QLatin1String(arrow) + QLatin1Char(' ') +
                escapedBytes(bytes));
    }

protected:
    ~GatewayObserver() = default;
};

} // namespace talvex::sim
