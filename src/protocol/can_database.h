// SPDX-License-Identifier: MIT
// A CAN database (messages and their signals) and the arithmetic that decodes and encodes frames.
#pragma once

#include "protocol/can_frame.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvex::protocol {

enum class ByteOrder { Intel, Motorola };
enum class SignalValueType { Integer, Float32, Float64 };

// Raw value -> text, sorted by raw value.
using ValueTable = std::vector<std::pair<std::int64_t, std::string>>;

struct DbcSignal {
    std::string name;
    unsigned startBit =
        0;               // as written: Intel's lowest bit, Motorola's highest (sawtooth numbering)
    unsigned length = 1; // 1-64
    ByteOrder byteOrder = ByteOrder::Intel;
    bool isSigned = false;
    SignalValueType valueType = SignalValueType::Integer;
    double factor = 1;
    double offset = 0;
    double minimum = 0;
    double maximum = 0; // minimum == maximum == 0: no range given, the bits alone limit
    std::string unit;
    std::vector<std::string> receivers;
    std::string comment;
    ValueTable values;
    std::optional<double> startRaw; // GenSigStartValue, a raw value

    bool isMultiplexer = false; // M: its raw value chooses which mN signals are present
    int multiplexer = -1;       // index of the switch this signal depends on; -1 always present
    // Switch raw values for which this signal is present (mN gives [N, N]).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> multiplexRanges;

    // Where the bits lie in the frame's first eight bytes read as one little-endian (Intel) or
    // big-endian (Motorola) 64-bit number: shift right, then mask. Set when loaded.
    unsigned shift = 0;
    std::uint64_t mask = 0;
    unsigned bytesNeeded = 0; // the frame must carry at least this many data bytes

    bool hasRange() const { return minimum != 0 || maximum != 0; }
    // The value-table text of a raw value, or null.
    const std::string *textOf(std::int64_t raw) const;
};

struct DbcMessage {
    std::uint32_t id = 0;
    bool extended = false;
    std::string name;
    unsigned length = 8; // bytes
    std::string transmitter;
    std::string comment;
    std::optional<double> cycleTimeMs; // GenMsgCycleTime
    std::vector<DbcSignal> signalList;
    // Signal indexes in an order where each switch comes before the signals it chooses.
    std::vector<std::size_t> decodeOrder;

    // Index of the signal of this name, or -1.
    int signalIndex(std::string_view name) const;
};

struct DecodedSignal {
    std::size_t index = 0;             // into DbcMessage::signalList
    std::int64_t raw = 0;              // the bits as an integer (unsigned signals above 2^63 wrap)
    double value = 0;                  // physical value
    const std::string *text = nullptr; // value-table text, if the raw value has one
};

// Where the loader stopped: file, 1-based line and column, and what was wrong.
struct DbcError {
    std::string file;
    int line = 0;
    int column = 0;
    std::string message;

    std::string text() const; // "file:line:column: message"
};

class CanDatabase {
public:
    std::string version;
    std::vector<std::string> nodes;
    std::vector<DbcMessage> messages;

    // The message of a frame's identifier and kind, or null.
    const DbcMessage *find(std::uint32_t id, bool extended) const;
    const DbcMessage *findByName(std::string_view name) const;
    // Rebuilds the identifier and name lookups; the loader calls it.
    void index();

private:
    std::unordered_map<std::uint64_t, std::size_t> byId_;
    std::unordered_map<std::string, std::size_t> byName_;
};

// Physical value of a raw value (raw x factor + offset; float signals reinterpret the bits).
double physicalValue(const DbcSignal &signal, std::uint64_t bits);

// The signals present in a data frame, appended to out (cleared first) in the message's order.
// A signal needing more bytes than the frame carries is left out.
void decodeFrame(const DbcMessage &message, const CanFrame &frame, std::vector<DecodedSignal> &out);

struct EncodeResult {
    std::optional<CanFrame> frame;
    std::string error; // set when there is no frame: names the signal and its range
};

// A frame of the message from physical values, one per signal in the message's order. Signals
// whose switch chooses another value are not written. Values are rounded to the nearest raw value.
EncodeResult encodeFrame(const DbcMessage &message, const std::vector<double> &values);

// Each signal's start value (GenSigStartValue as physical value, or else 0).
std::vector<double> startValues(const DbcMessage &message);

// The physical value whose raw value has this value-table text, if any.
std::optional<double> valueOfText(const DbcSignal &signal, std::string_view text);

// A number as the tools print it: shortest text that reads back to the same double.
std::string formatNumber(double value);

// "value unit" or the value-table text of a decoded signal.
std::string signalValueText(const DbcSignal &signal, const DecodedSignal &decoded);

// Up to count candidates closest to name (edit distance, case ignored), closest first.
std::vector<std::string> closestNames(std::string_view name,
                                      const std::vector<std::string_view> &candidates,
                                      std::size_t count = 3);

} // namespace talvex::protocol
