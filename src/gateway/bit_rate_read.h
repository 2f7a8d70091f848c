// SPDX-License-Identifier: MIT
// Reading a gateway's CAN bit rate over the network: a status read on a connection of its own.
#pragma once

#include "gateway/operations.h"
#include "protocol/bit_timing.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace talvex::gateway {

// One read of the bit rate of the gateway at host: it opens a session of its own (ports, and
// timeoutMs for the connection and each reply), reads the whole status, closes the session and
// gives what statusBitRate() tells at clockHz.
class BitRateRead final : public QObject {
    Q_OBJECT
public:
    // The bit rate, or nothing and why: "unreachable: …", "the status read failed: …", or
    // statusBitRate()'s phrase (a "User Defined" pair that is not a valid timing).
    using Done = std::function<void(std::optional<std::int64_t> bitRate, const QString &why)>;

    // Starts at once; done runs once, from the event loop, after the session has closed.
    BitRateRead(link::Ports ports, const QString &host, int timeoutMs, std::int64_t clockHz,
                Done done, QObject *parent = nullptr);
    // Destroyed before done has run, the read is abandoned: its session closes and done never
    // runs.
    ~BitRateRead() override;

    // The same read, deleting itself once done has run; delete it sooner to abandon it.
    static BitRateRead *start(link::Ports ports, const QString &host, int timeoutMs,
                              std::int64_t clockHz, Done done, QObject *parent = nullptr);

private:
    void finish(std::optional<std::int64_t> bitRate, const QString &why);

    Session session_;
    std::int64_t clockHz_;
    Done done_;
    bool deleteWhenDone_ = false;
};

} // namespace talvex::gateway
