// SPDX-License-Identifier: MIT
// Builds a frame's bit pattern field by field to count its stuff bits and CRC exactly.
#include "protocol/can_bits.h"

#include <algorithm>

namespace talvex::protocol {
namespace {

// Appends the low width bits of value, most significant first, which is CAN's send order.
void appendField(std::vector<bool> &bits, std::uint32_t value, unsigned width)
{
    for (unsigned i = width; i-- > 0;)
        bits.push_back(((value >> i) & 1u) != 0);
}

// After the CRC sequence: delimiter (1), ACK slot and delimiter (2), EOF (7); none stuffed.
constexpr unsigned kTrailerBits = 1 + 2 + 7;

} // namespace

std::vector<bool> stuffedSpanBits(const CanFrame &frame)
{
    std::vector<bool> bits;
    bits.reserve(54 + 64 + 15);
    bits.push_back(false); // SOF
    const bool rtr = frame.remote;
    if (frame.extended) {
        // An extended identifier sends its top 11 of 29 bits first, then recessive SRR and IDE,
        // then the other 18 bits.
        appendField(bits, (frame.id >> 18) & 0x7FF, 11); // base identifier
        bits.push_back(true);                            // SRR
        bits.push_back(true);                            // IDE
        appendField(bits, frame.id & 0x3FFFF, 18);       // identifier extension
        bits.push_back(rtr);
        bits.push_back(false); // r1
        bits.push_back(false); // r0
    } else {
        appendField(bits, frame.id & 0x7FF, 11);
        bits.push_back(rtr);
        bits.push_back(false); // IDE
        bits.push_back(false); // r0
    }
    appendField(bits, frame.dlc & 0xF, 4);
    // A remote frame sends its DLC field but no data bytes.
    if (!frame.remote) {
        const unsigned bytes = std::min<unsigned>(frame.dlc, 8);
        for (unsigned i = 0; i < bytes; ++i)
            appendField(bits, frame.data[i], 8);
    }
    // The CRC covers every bit so far, SOF included, and is then appended as the last stuffed
    // field.
    appendField(bits, crc15(bits), 15);
    return bits;
}

std::uint16_t crc15(const std::vector<bool> &bits)
{
    std::uint16_t crc = 0;
    for (const bool bit : bits) {
        // Shift register: the incoming bit is XORed with bit 14, and when they differ the
        // polynomial is folded into the shifted value.
        const bool feedback = bit != (((crc >> 14) & 1u) != 0);
        crc = static_cast<std::uint16_t>((crc << 1) & 0x7FFF);
        if (feedback)
            crc ^= 0x4599;
    }
    return crc;
}

unsigned stuffBitCount(const std::vector<bool> &bits)
{
    unsigned stuffed = 0;
    unsigned run = 0;
    bool level = false;
    for (const bool bit : bits) {
        // Bits 00000 then 1111 give two stuff bits: a 1 after the zeros, which then begins a run
        // of five ones.
        if (run > 0 && bit == level) {
            ++run;
        } else {
            level = bit;
            run = 1;
        }
        if (run == 5) {
            ++stuffed;
            level = !level; // the stuff bit, which opens the next run
            run = 1;
        }
    }
    return stuffed;
}

FrameBits frameBits(const CanFrame &frame)
{
    const std::vector<bool> span = stuffedSpanBits(frame);
    FrameBits result;
    // A standard data frame with DLC 0 has a span of 1 + 11 + 3 + 4 + 15 = 34 bits, plus 10
    // trailer and 3 interframe bits, for 47 unstuffed.
    result.unstuffed = static_cast<unsigned>(span.size()) + kTrailerBits + kInterframeBits;
    result.stuff = stuffBitCount(span);
    return result;
}

std::uint64_t frameDurationNs(unsigned bits, std::uint32_t bitRate)
{
    if (bitRate == 0)
        return 0;
    // Adding half the bit rate rounds to the nearest nanosecond: 111 bits at 500'000 bit/s take
    // 222'000 ns.
    return (std::uint64_t{bits} * 1'000'000'000u + bitRate / 2) / bitRate;
}

double busLoadPercent(double bitsPerSecond, std::uint32_t bitRate)
{
    if (bitRate == 0)
        return 0.0;
    return bitsPerSecond * 100.0 / bitRate;
}

std::uint32_t maxFramesPerSecond(std::uint32_t bitRate, unsigned frameBits)
{
    if (frameBits == 0)
        return 0;
    // Truncates: 500'000 / 111 gives 4504 frames.
    return bitRate / frameBits;
}

} // namespace talvex::protocol
