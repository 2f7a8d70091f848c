// SPDX-License-Identifier: MIT
// Decoding and encoding frames with a CAN database, and the lookups that serve it.
#include "protocol/can_database.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

namespace talvex::protocol {

namespace {

// Puts the extended flag above the 32-bit identifier, so a standard and an extended frame with the
// same number get different keys in byId_. For example, id 0x100 gives key 0x100 when standard and
// 0x1'0000'0100 when extended.
std::uint64_t idKey(std::uint32_t id, bool extended)
{
    return (std::uint64_t(extended) << 32) | id;
}

// Reads all eight data bytes as one number with data[0] as the lowest byte, which is the layout
// that Intel signals' shift and mask expect. Bytes past the DLC are read too, so callers must drop
// any signal whose bytesNeeded exceeds the DLC.
std::uint64_t littleEndian(const CanFrame &frame)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | frame.data[std::size_t(i)];
    return v;
}

// Reads the bytes the other way round, with data[0] as the highest byte, for Motorola signals. For
// example, bytes 12 34 00 00 00 00 00 00 give 0x1234000000000000.
std::uint64_t bigEndian(const CanFrame &frame)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | frame.data[std::size_t(i)];
    return v;
}

std::int64_t signExtended(const DbcSignal &signal, std::uint64_t bits)
{
    // When the top bit of a signed field is set, ~mask fills every bit above the field with ones,
    // so an 8-bit 0xFF becomes -1. A 64-bit field already fills the word and is only
    // reinterpreted.
    if (signal.isSigned && signal.length < 64 && (bits >> (signal.length - 1)) & 1u)
        bits |= ~signal.mask;
    return std::int64_t(bits);
}

// Each range is closed at both ends. A signal with no ranges is never chosen.
bool switchChooses(const DbcSignal &signal, std::uint64_t switchRaw)
{
    return std::any_of(
        signal.multiplexRanges.begin(), signal.multiplexRanges.end(),
        [&](const auto &r) { return switchRaw >= r.first && switchRaw <= r.second; });
}

// Which signalList a frame (or an encode) carries, given the switches' raw values.
template<typename RawOf>
void markPresent(const DbcMessage &message, RawOf rawOf, std::vector<char> &present)
{
    present.assign(message.signalList.size(), 0);
    // Walking decodeOrder means present[sw] is already final when a dependent signal reads it. As
    // a result, a signal under a switch that is itself absent is absent too, which is how nested
    // switches work.
    for (const std::size_t i : message.decodeOrder) {
        const DbcSignal &s = message.signalList[i];
        if (s.multiplexer < 0) {
            present[i] = 1;
            continue;
        }
        const auto sw = std::size_t(s.multiplexer);
        // The && short-circuits, so rawOf is called only for switches that are present. This keeps
        // encodeMultiplexed from converting the values of absent switches.
        present[i] = present[sw] && switchChooses(s, rawOf(sw));
    }
}

std::string rangeText(const DbcSignal &s, double low, double high)
{
    std::string text = formatNumber(low) + " to " + formatNumber(high);
    if (!s.unit.empty())
        text += ' ' + s.unit;
    return text;
}

// The bits a physical value becomes, or an error naming the signal and its range.
std::optional<std::uint64_t> rawBits(const DbcSignal &s, double value, std::string &error)
{
    if (!std::isfinite(value)) {
        error = "signal " + s.name + ": " + formatNumber(value) + " is not a number";
        return std::nullopt;
    }
    if (s.hasRange()) {
        // The tolerance grows with the size of the bounds, so rounding noise at a bound still
        // passes. For a range of 0 to 1000, the slack is 1e-6.
        const double slack = 1e-9 * std::max({1.0, std::fabs(s.minimum), std::fabs(s.maximum)});
        if (value < s.minimum - slack || value > s.maximum + slack) {
            error = "signal " + s.name + ": " + formatNumber(value) + " is outside its range " +
                    rangeText(s, s.minimum, s.maximum);
            return std::nullopt;
        }
    }
    // A factor of 0 would make the division below give an infinity or NaN instead of a raw value.
    if (s.factor == 0) {
        error = "signal " + s.name + ": its factor is 0, so no value can be written";
        return std::nullopt;
    }
    // Worked example: a value of 25 with offset -40 and factor 0.5 gives scaled (25 + 40) / 0.5 =
    // 130.
    const double scaled = (value - s.offset) / s.factor;
    // Converting a scaled value beyond float's largest finite value would give an infinity, so
    // such values are refused first.
    if (s.valueType == SignalValueType::Float32 &&
        std::fabs(scaled) > double(std::numeric_limits<float>::max())) {
        error = "signal " + s.name + ": " + formatNumber(value) + " does not fit a 32-bit float";
        return std::nullopt;
    }
    if (s.valueType == SignalValueType::Float32)
        return std::bit_cast<std::uint32_t>(float(scaled));
    if (s.valueType == SignalValueType::Float64)
        return std::bit_cast<std::uint64_t>(scaled);

    // The bits' limits as doubles: 2^length (or 2^(length-1)) is exact, so "below it" is exact too,
    // even for 64-bit signals whose largest raw value a double cannot hold.
    const double limit = s.isSigned      ? double(std::uint64_t(1) << (s.length - 1))
                         : s.length < 64 ? double(std::uint64_t(1) << s.length)
                                         : 18446744073709551616.0;
    // A signed field of n bits holds -2^(n-1) up to, but not including, 2^(n-1). An unsigned field
    // holds 0 up to, but not including, 2^n.
    const double rawMin = s.isSigned ? -limit : 0.0;
    // Rounds to the nearest raw integer, so a scaled value of 130.4 becomes 130.
    const double raw = std::nearbyint(scaled);
    // Written as a negated test so that an infinite scaled value also fails. For an 8-bit unsigned
    // field the limit is 256, so 255 passes and 256 fails.
    if (!(raw >= rawMin && raw < limit)) {
        // These are the physical ends of the raw range. With a negative factor, a lies above b,
        // hence the min and max below. For example, 8 bits unsigned with factor 0.5 and offset -40
        // give -40 to 87.5.
        const double a = rawMin * s.factor + s.offset;
        const double b = (limit - 1) * s.factor + s.offset;
        error = "signal " + s.name + ": " + formatNumber(value) + " does not fit its " +
                std::to_string(s.length) + " bits (" +
                rangeText(s, std::min(a, b), std::max(a, b)) + ")";
        return std::nullopt;
    }
    if (s.isSigned)
        return std::uint64_t(std::int64_t(raw)) & s.mask;
    return std::uint64_t(raw);
}

// Writes the signals the switches choose; false, with error, when a value does not fit.
template<typename Place>
bool encodeMultiplexed(const DbcMessage &message, const std::vector<double> &values, Place place,
                       std::string &error)
{
    // Raw values are worked out once each, as the switches or the frame need them.
    std::vector<std::uint64_t> raw(values.size());
    // done marks each attempted conversion, including failed ones. A failing value therefore
    // writes error once and keeps raw 0, and is not retried.
    std::vector<char> done(values.size(), 0);
    // Converts a value lazily on first use, whether markPresent asks for it as a switch or the
    // placing loop asks for it.
    auto rawOf = [&](std::size_t i) -> std::uint64_t {
        if (!done[i]) {
            if (const auto r = rawBits(message.signalList[i], values[i], error))
                raw[i] = *r;
            done[i] = 1;
        }
        return raw[i];
    };
    std::vector<char> present;
    markPresent(message, rawOf, present);
    // Stops at the first error, which may have been set already while markPresent was reading a
    // switch.
    for (std::size_t i = 0; i < values.size() && error.empty(); ++i) {
        if (present[i])
            place(message.signalList[i], rawOf(i));
    }
    return error.empty();
}

} // namespace

const std::string *DbcSignal::textOf(std::int64_t raw) const
{
    // A binary search, which relies on values being sorted by raw value. If a raw value appears
    // twice, the first entry is found.
    const auto it =
        std::lower_bound(values.begin(), values.end(), raw,
                         [](const auto &entry, std::int64_t r) { return entry.first < r; });
    return it != values.end() && it->first == raw ? &it->second : nullptr;
}

int DbcMessage::signalIndex(std::string_view name) const
{
    // A linear search by exact name. The first signal with that name wins.
    for (std::size_t i = 0; i < signalList.size(); ++i) {
        if (signalList[i].name == name)
            return int(i);
    }
    return -1;
}

std::string DbcError::text() const
{
    // A line of 0 means the error has no position in the file, so only the file is named.
    if (line == 0)
        return file + ": " + message;
    return file + ':' + std::to_string(line) + ':' + std::to_string(column) + ": " + message;
}

const DbcMessage *CanDatabase::find(std::uint32_t id, bool extended) const
{
    const auto it = byId_.find(idKey(id, extended));
    // The stored index points into messages. index() must run again after messages changes, or the
    // lookups point at the wrong entries.
    return it == byId_.end() ? nullptr : &messages[it->second];
}

const DbcMessage *CanDatabase::findByName(std::string_view name) const
{
    const auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : &messages[it->second];
}

void CanDatabase::index()
{
    byId_.clear();
    byName_.clear();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // emplace leaves an existing key untouched. When two messages share an identifier or a
        // name, the lookups return the earlier one.
        byId_.emplace(idKey(messages[i].id, messages[i].extended), i);
        byName_.emplace(messages[i].name, i);
    }
}

double physicalValue(const DbcSignal &signal, std::uint64_t bits)
{
    double raw = 0;
    switch (signal.valueType) {
    case SignalValueType::Float32:
        // Only the low 32 bits are a Float32 signal's pattern. The mask already cleared the rest.
        raw = double(std::bit_cast<float>(std::uint32_t(bits)));
        break;
    case SignalValueType::Float64:
        raw = std::bit_cast<double>(bits);
        break;
    case SignalValueType::Integer:
        raw = signal.isSigned ? double(signExtended(signal, bits)) : double(bits);
        break;
    }
    // Worked example: raw 130 with factor 0.5 and offset -40 gives 25.
    return raw * signal.factor + signal.offset;
}

void decodeFrame(const DbcMessage &message, const CanFrame &frame, std::vector<DecodedSignal> &out)
{
    out.clear();
    // A remote frame carries no data, so it decodes to no signals.
    if (frame.remote)
        return;
    // Both byte orders are assembled once. Each signal then takes its bits from the matching one.
    const std::uint64_t le = littleEndian(frame);
    const std::uint64_t be = bigEndian(frame);
    const std::size_t n = message.signalList.size();
    // Small messages keep their bits on the stack; the raw bits of every signal are needed before
    // knowing which are present, since a switch may follow the signalList it chooses.
    std::uint64_t stackBits[32];
    std::vector<std::uint64_t> heapBits;
    std::uint64_t *bits = stackBits;
    // Messages with more than 32 signals would overrun the stack array, so they use heapBits
    // instead.
    if (n > 32) {
        heapBits.resize(n);
        bits = heapBits.data();
    }
    bool multiplexed = false;
    for (std::size_t i = 0; i < n; ++i) {
        const DbcSignal &s = message.signalList[i];
        bits[i] = ((s.byteOrder == ByteOrder::Intel ? le : be) >> s.shift) & s.mask;
        multiplexed |= s.multiplexer >= 0;
    }
    auto emit = [&](std::size_t i) {
        const DbcSignal &s = message.signalList[i];
        // The field lies partly or wholly past the frame's DLC, so its bits are not real data.
        if (s.bytesNeeded > frame.dlc)
            return;
        DecodedSignal d;
        d.index = i;
        // Float signals report their bit pattern as the raw value. Integer signals report it
        // sign-extended.
        d.raw = s.valueType == SignalValueType::Integer ? signExtended(s, bits[i])
                                                        : std::int64_t(bits[i]);
        d.value = physicalValue(s, bits[i]);
        // Value tables are looked up only for integer signals.
        if (!s.values.empty() && s.valueType == SignalValueType::Integer)
            d.text = s.textOf(d.raw);
        out.push_back(d);
    };
    // Without switches, every signal is a candidate, so the present pass is skipped.
    if (!multiplexed) {
        for (std::size_t i = 0; i < n; ++i)
            emit(i);
        return;
    }
    std::vector<char> present;
    markPresent(
        message, [&](std::size_t sw) { return bits[sw]; }, present);
    for (std::size_t i = 0; i < n; ++i) {
        // A switch the frame is too short to carry chooses nothing.
        const int sw = message.signalList[i].multiplexer;
        // Besides being chosen, the signal's switch must fit within the frame. Otherwise the
        // switch's bits came from zero bytes past the DLC.
        if (present[i] && (sw < 0 || message.signalList[std::size_t(sw)].bytesNeeded <= frame.dlc))
            emit(i);
    }
}

EncodeResult encodeFrame(const DbcMessage &message, const std::vector<double> &values)
{
    EncodeResult result;
    // The frame's data array holds 8 bytes, so a longer message cannot be built.
    if (message.length > 8) {
        result.error = "message " + message.name + " is " + std::to_string(message.length) +
                       " bytes long, more than a CAN frame carries";
        return result;
    }
    if (values.size() != message.signalList.size()) {
        result.error = "message " + message.name + ": " + std::to_string(values.size()) +
                       " values for " + std::to_string(message.signalList.size()) + " signals";
        return result;
    }
    std::uint64_t le = 0, be = 0;
    // Each signal is ORed into the accumulator of its byte order, so signals whose fields overlap
    // merge their bits.
    auto place = [&](const DbcSignal &s, std::uint64_t bits) {
        (s.byteOrder == ByteOrder::Intel ? le : be) |= (bits & s.mask) << s.shift;
    };
    const bool multiplexed = std::any_of(message.signalList.begin(), message.signalList.end(),
                                         [](const DbcSignal &s) { return s.multiplexer >= 0; });
    if (!multiplexed) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto bits = rawBits(message.signalList[i], values[i], result.error);
            if (!bits)
                return result;
            place(message.signalList[i], *bits);
        }
    } else if (!encodeMultiplexed(message, values, place, result.error)) {
        return result;
    }
    CanFrame frame;
    frame.id = message.id;
    frame.extended = message.extended;
    frame.dlc = std::uint8_t(message.length);
    for (unsigned i = 0; i < message.length; ++i)
        frame.data[i] = std::uint8_t((le >> (8 * i)) | (be >> (56 - 8 * i)));
    result.frame = frame;
    return result;
}

std::vector<double> startValues(const DbcMessage &message)
{
    std::vector<double> values;
    values.reserve(message.signalList.size());
    for (const DbcSignal &s : message.signalList) {
        double v = 0;
        // startRaw is a raw value, so it is turned into a physical value like any decoded one.
        if (s.startRaw)
            v = *s.startRaw * s.factor + s.offset;
        else if (s.hasRange() && (0 < s.minimum || 0 > s.maximum))
            v = s.minimum; // 0 is outside the range, so its nearest end
        values.push_back(v);
    }
    return values;
}

std::optional<double> valueOfText(const DbcSignal &signal, std::string_view text)
{
    // Returns the entry with the lowest raw value among those with this text, since values is kept
    // in raw order.
    for (const auto &[raw, entry] : signal.values) {
        if (entry == text)
            return double(raw) * signal.factor + signal.offset;
    }
    return std::nullopt;
}

std::string formatNumber(double value)
{
    // std::to_chars would print -0 as "-0".
    if (value == 0)
        return "0"; // also -0
    char buffer[32];
    // Without a precision argument, std::to_chars gives the shortest text that reads back to the
    // same double. 32 characters hold any double.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, r.ptr);
}

std::string signalValueText(const DbcSignal &signal, const DecodedSignal &decoded)
{
    if (decoded.text)
        return *decoded.text;
    std::string text = formatNumber(decoded.value);
    if (!signal.unit.empty())
        text += ' ' + signal.unit;
    return text;
}

std::vector<std::string> closestNames(std::string_view name,
                                      const std::vector<std::string_view> &candidates,
                                      std::size_t count)
{
    // Folds only ASCII letters. Other bytes compare as they are.
    auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    };
    // Levenshtein distance kept in one row. diagonal carries the previous row's value at j-1
    // before it is overwritten. For example, "speed" against "Sped" is 1.
    auto distance = [&](std::string_view a, std::string_view b) {
        std::vector<std::size_t> row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j)
            row[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            std::size_t diagonal = row[0];
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t up = row[j];
                const bool same = lower(a[i - 1]) == lower(b[j - 1]);
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
                diagonal = up;
            }
        }
        return row[b.size()];
    };
    std::vector<std::pair<std::size_t, std::string_view>> ranked;
    for (const std::string_view c : candidates)
        ranked.emplace_back(distance(name, c), c);
    // A stable sort, so candidates at equal distance keep their given order.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ranked.size() && i < count; ++i)
        names.emplace_back(ranked[i].second);
    return names;
}

} // namespace talvex::protocol
