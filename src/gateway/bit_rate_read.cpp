// SPDX-License-Identifier: MIT
// A gateway's CAN bit rate from a status read on a session of its own.
#include "gateway/bit_rate_read.h"

#include "gateway/can_bit_rate.h"

namespace talvex::gateway {

BitRateRead::BitRateRead(link::Ports ports, const QString &host, int timeoutMs,
                         std::int64_t clockHz, Done done, QObject *parent)
    : QObject(parent), session_(ports), clockHz_(clockHz), done_(std::move(done))
{
    // Every report of the session comes from the event loop and goes with it: once this read is
    // destroyed, none of them can arrive.
    session_.open(host, timeoutMs, [this](bool opened, const QString &reason) {
        if (!opened)
            return finish(std::nullopt, QStringLiteral("unreachable: ") + reason);
        session_.operations().readStatus([this](const Result &result) {
            if (!result.accepted() || !session_.operations().status().can)
                return finish(std::nullopt, QStringLiteral("the status read failed: ") +
                                                outcomeText(result.outcome));
            const BusBitRate read = statusBitRate(session_.operations().status(), clockHz_);
            finish(read.bitRate, read.why);
        });
    });
}

BitRateRead::~BitRateRead()
{
    // Closing may end a request at once: nothing of it may reach done.
    done_ = nullptr;
    deleteWhenDone_ = false;
    session_.close();
}

BitRateRead *BitRateRead::start(link::Ports ports, const QString &host, int timeoutMs,
                                std::int64_t clockHz, Done done, QObject *parent)
{
    auto *read = new BitRateRead(ports, host, timeoutMs, clockHz, std::move(done), parent);
    read->deleteWhenDone_ = true;
    return read;
}

void BitRateRead::finish(std::optional<std::int64_t> bitRate, const QString &why)
{
    session_.close();
    if (deleteWhenDone_)
        deleteLater();
    if (const Done done = std::exchange(done_, nullptr))
        done(bitRate, why);
}

} // namespace talvex::gateway
