// Parsing and printing of bus frames in the gateway and slcan dialects.
#include "sim/bus_frame.h"

namespace talvex::sim {

namespace {

// Every printed digit comes from this table, so output is always upper case while parsing accepts
// both cases.
constexpr char kHexUpper[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads exactly `digits` characters, most significant first, with no length check of its own;
// callers check the line length before calling. For example, "7FF" with 3 digits gives 0x7FF.
bool parseHex(const char *text, int digits, std::uint32_t &value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = hexValue(text[i]);
        if (v < 0)
            return false;
        value = (value << 4) | std::uint32_t(v);
    }
    return true;
}

// The part common to both dialects once the letter has told identifier width and frame kind.
bool parseBody(const char *line, qsizetype length, bool extended, bool remote, BusFrame &frame)
{
    // Layout after the letter: 3 or 8 identifier digits, one DLC digit, then two hex digits per
    // data byte. "t12321122" gives dlcPos 4, DLC 2 and expected length 4 + 1 + 4 = 9.
    const int idDigits = extended ? 8 : 3;
    const qsizetype dlcPos = 1 + idDigits;
    // Guarantees that the identifier and the DLC character exist before they are read.
    if (length < dlcPos + 1)
        return false;
    std::uint32_t id = 0;
    if (!parseHex(line + 1, idDigits, id) || id > (extended ? kMaxExtendedId : kMaxStandardId))
        return false;
    const char dlcChar = line[dlcPos];
    // A remote frame may carry DLC 9 because it has no data bytes; a data frame stops at 8, the
    // size of `data`.
    if (dlcChar < '0' || dlcChar > (remote ? '9' : '8'))
        return false;
    const int dlc = dlcChar - '0';
    // The length must match exactly, so trailing characters such as a timestamp make the parse
    // fail.
    const qsizetype expected = dlcPos + 1 + (remote ? 0 : 2 * dlc);
    if (length != expected)
        return false;
    frame.id = id;
    frame.extended = extended;
    frame.remote = remote;
    frame.dlc = std::uint8_t(dlc);
    // Bytes past the DLC are zero, and so are all bytes of a remote frame.
    frame.data.fill(0);
    if (!remote) {
        for (int i = 0; i < dlc; ++i) {
            std::uint32_t byte = 0;
            if (!parseHex(line + dlcPos + 1 + 2 * i, 2, byte))
                return false;
            frame.data[std::size_t(i)] = std::uint8_t(byte);
        }
    }
    return true;
}

void appendHex(QByteArray &out, std::uint32_t value, int digits)
{
    // Holds up to 8 digits; callers ask for 2, 3, 4 or 8.
    char buffer[8];
    // Fills from the last digit backward and keeps only the low `digits` nibbles; 0x123 with 3
    // digits gives "123".
    for (int i = digits - 1; i >= 0; --i) {
        buffer[i] = kHexUpper[value & 0xF];
        value >>= 4;
    }
    out.append(buffer, digits);
}

void appendBody(QByteArray &out, char letter, const BusFrame &frame, int timestampMs)
{
    out.append(letter);
    appendHex(out, frame.id, frame.extended ? 8 : 3);
    // One digit, 0 to 9, for both data and remote frames.
    out.append(char('0' + frame.dlc));
    if (!frame.remote) {
        // The `i < 8` bound keeps the loop inside `data`.
        for (int i = 0; i < frame.dlc && i < 8; ++i)
            appendHex(out, frame.data[std::size_t(i)], 2);
    }
    if (timestampMs >= 0)
        appendHex(out, std::uint32_t(timestampMs % kTimestampWrapMs), 4);
    out.append('\r');
}

} // namespace

bool parseGatewayFrame(const char *line, qsizetype length, BusFrame &frame)
{
    if (length < 1)
        return false;
    // In the gateway dialect the case of the letter selects remote and the letter selects the
    // identifier width.
    switch (line[0]) {
    case 't':
        return parseBody(line, length, false, false, frame);
    case 'T':
        return parseBody(line, length, false, true, frame);
    case 'e':
        return parseBody(line, length, true, false, frame);
    case 'E':
        return parseBody(line, length, true, true, frame);
    default:
        return false;
    }
}

bool parseSlcanFrame(const char *line, qsizetype length, BusFrame &frame)
{
    if (length < 1)
        return false;
    // slcan uses the case for identifier width and the letter (t or r) for data or remote, so "T"
    // has a different meaning here than in the gateway dialect.
    switch (line[0]) {
    case 't':
        return parseBody(line, length, false, false, frame);
    case 'T':
        return parseBody(line, length, true, false, frame);
    case 'r':
        return parseBody(line, length, false, true, frame);
    case 'R':
        return parseBody(line, length, true, true, frame);
    default:
        return false;
    }
}

void appendGatewayFrame(QByteArray &out, const BusFrame &frame, int timestampMs)
{
    const char letter = frame.extended ? (frame.remote ? 'E' : 'e') : (frame.remote ? 'T' : 't');
    appendBody(out, letter, frame, timestampMs);
}

void appendSlcanFrame(QByteArray &out, const BusFrame &frame, int timestampMs)
{
    const char letter = frame.extended ? (frame.remote ? 'R' : 'T') : (frame.remote ? 'r' : 't');
    appendBody(out, letter, frame, timestampMs);
}

} // namespace talvex::sim
