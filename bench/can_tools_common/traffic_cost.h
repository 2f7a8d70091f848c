// SPDX-License-Identifier: MIT
// What the log and the trace cost the window's thread per received frame, measured apart from
// the flood and the machine's other load: a flood's text fed to a CanTraffic in chunks the size
// of one arrival, with the listener under test attached.
#pragma once

#include "bench_result.h"
#include "gateway/can_traffic.h"
#include "protocol/can_frame_dialects.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <string>

namespace talvex::bench {

// frames random standard data frames as the simulator's generator sends them, each with a time
// stamp when stamped.
inline QByteArray floodText(int frames, bool stamped)
{
    QByteArray text;
    std::uint64_t seed = 0x9E3779B97F4A7C15;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < frames; ++i) {
        protocol::CanFrame frame;
        const std::uint64_t head = next();
        frame.id = std::uint32_t(head & protocol::kMaxStandardId);
        frame.dlc = std::uint8_t((head >> 16) % 9);
        const std::uint64_t body = next();
        for (std::size_t k = 0; k < frame.dlc; ++k)
            frame.data[k] = std::uint8_t(body >> (8 * k));
        const auto stamp =
            stamped ? std::optional<std::uint16_t>(std::uint16_t(i / 80 % 60000)) : std::nullopt;
        text += QByteArray::fromStdString(protocol::formatGatewayFrame(frame, stamp));
        text += '\r';
    }
    return text;
}

// Microseconds per frame; attach(CanTraffic &) connects the listener.
template<typename Attach>
double microsecondsPerFrame(link::GatewayLink &link, const QByteArray &text, Attach attach)
{
    // The flood arrives in blocks of a few kilobytes.
    constexpr qsizetype kArrivalBytes = 8 * 1024;
    const qsizetype frames = text.count('\r');
    if (frames == 0)
        return 0;
    gateway::CanTraffic traffic(link);
    attach(traffic);
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < text.size(); at += kArrivalBytes)
        traffic.received(QByteArray::fromRawData(text.constData() + at,
                                                 std::min(kArrivalBytes, text.size() - at)));
    return double(clock.nsecsElapsed()) / 1e3 / double(frames);
}

// The cost as figures: per frame, and as a share of a core at the flood's rate.
inline void reportCost(const std::string &what, double microseconds, int framesPerSecond)
{
    const double share = microseconds * framesPerSecond / 1e4;
    std::printf("%s costs the window's thread %.3f us per frame: %.1f %% of a core at %d "
                "frames/s\n",
                what.c_str(), microseconds, share, framesPerSecond);
    result(what + ": window thread per frame", microseconds, 3, "us");
    result(what + ": share of a core at 80,000/s", share, 1, "%");
}

} // namespace talvex::bench
