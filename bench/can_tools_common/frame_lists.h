// SPDX-License-Identifier: MIT
// The frames of the gateway's text and of a CAN log as lists, for the log benchmarks to compare.
#pragma once

#include "gateway/can_log_file.h"
#include "protocol/frame_stream.h"

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <vector>

namespace talvex::bench {

// Every frame of the data channel's text, in order, read with the stream reader.
inline std::vector<protocol::CanFrame> framesOfText(const QByteArray &text)
{
    std::vector<protocol::StreamItem> items;
    protocol::FrameStreamReader reader;
    reader.feed({text.constData(), std::size_t(text.size())}, items);
    std::vector<protocol::CanFrame> frames;
    frames.reserve(items.size());
    for (const protocol::StreamItem &item : items)
        if (item.kind == protocol::StreamItemKind::Frame)
            frames.push_back(item.frame);
    return frames;
}

// The frames of a candump or ASC log in one direction, in order.
inline std::vector<protocol::CanFrame> framesOfLog(const QString &path,
                                                   protocol::Direction direction)
{
    std::vector<protocol::CanFrame> frames;
    for (const protocol::LogRecord &record : gateway::readCanLogFrames(path))
        if (record.direction == direction)
            frames.push_back(record.frame);
    return frames;
}

// How a log compares with the frames a witness received over the same time: where the log's
// first frames stand in the witness's list, then frames the log lacks (the witness has them
// between two frames of the log) and frames of the log the witness never had.
struct LogComparison {
    bool aligned = false;
    std::size_t missing = 0;
    std::size_t foreign = 0;
};

inline LogComparison compareWithWitness(const std::vector<protocol::CanFrame> &log,
                                        const std::vector<protocol::CanFrame> &witness)
{
    LogComparison result;
    // Random frames: sixteen in a row place the log's start beyond doubt.
    constexpr std::size_t kAnchor = 16;
    if (log.size() < kAnchor)
        return result;
    std::size_t start = 0;
    for (; start + kAnchor <= witness.size(); ++start)
        if (std::equal(log.begin(), log.begin() + kAnchor, witness.begin() + std::ptrdiff_t(start)))
            break;
    if (start + kAnchor > witness.size())
        return result;
    result.aligned = true;
    std::size_t w = start;
    for (const protocol::CanFrame &frame : log) {
        std::size_t skip = w;
        while (skip < witness.size() && !(witness[skip] == frame))
            ++skip;
        if (skip == witness.size()) {
            ++result.foreign;
            continue;
        }
        result.missing += skip - w;
        w = skip + 1;
    }
    return result;
}

} // namespace talvex::bench
