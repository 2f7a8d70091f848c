// SPDX-License-Identifier: MIT
// Test helper for the DBC interop check: decodes and encodes frames with the protocol library's
// CAN database, in plain lines a script can hold against another DBC reader.
#include "protocol/dbc_reader.h"
#include "protocol/text.h"

#include <charconv>
#include <iostream>
#include <sstream>
#include <string>

using namespace talvex::protocol;

namespace {

// Reads frame lines or message lines from standard input and answers each one against the DBC file
// named on the command line. main checks for exactly two arguments, loads the database and passes
// it to decode or encode. decode looks each frame up by id and extended flag and prints every
// decoded signal. encode starts from the message's start values, overrides the signals named on
// the line and prints the encoded bytes. The usage text spells out the exact output format the
// interop script compares.
constexpr const char *kUsage =
    "usage: talvex-dbctool decode FILE.dbc  (stdin: ID#HEXDATA, an 8-digit ID is extended)\n"
    "         per frame \"frame N MESSAGE\" (\"frame N -\" when unknown), then per signal\n"
    "         \"NAME RAW VALUE [TEXT]\" (RAW \"-\" for float signals)\n"
    "       talvex-dbctool encode FILE.dbc  (stdin: MESSAGE [SIGNAL=VALUE...])\n"
    "         per line the data bytes in hexadecimal, or \"error: ...\"\n"
    "exit 0 on success, 1 when the file does not load, 2 on a usage error\n";

int decode(const CanDatabase &db)
{
    std::string line;
    std::vector<DecodedSignal> out;
    // n counts every input line, including lines skipped for having no '#', so "frame N" is the
    // zero-based line index.
    for (int n = 0; std::getline(std::cin, line); ++n) {
        const auto hash = line.find('#');
        if (hash == std::string::npos)
            continue;
        CanFrame f;
        // As in cansend, eight characters before '#' mean an extended id; an id that does not
        // parse becomes 0.
        f.extended = hash == 8;
        f.id = hexNumber(line.substr(0, hash)).value_or(0);
        const std::string data = line.substr(hash + 1);
        // Two characters make one byte, capped at 8; an odd trailing character is dropped, so
        // "123#112" gives dlc 1.
        f.dlc = std::uint8_t(std::min<std::size_t>(8, data.size() / 2));
        for (std::size_t i = 0; i < f.dlc; ++i)
            f.data[i] =
                std::uint8_t(hexDigitValue(data[2 * i]) * 16 + hexDigitValue(data[2 * i + 1]));
        const DbcMessage *m = db.find(f.id, f.extended);
        std::cout << "frame " << n << ' ' << (m ? m->name : "-") << '\n';
        if (!m)
            continue;
        decodeFrame(*m, f, out);
        for (const DecodedSignal &d : out) {
            const DbcSignal &s = m->signalList[d.index];
            std::cout << s.name << ' ';
            // RAW column: '-' for non-integer signals, otherwise raw as signed, or cast to
            // unsigned 64-bit, so an unsigned raw with the top bit set prints as a large positive
            // number.
            if (s.valueType != SignalValueType::Integer)
                std::cout << '-';
            else if (s.isSigned)
                std::cout << d.raw;
            else
                std::cout << std::uint64_t(d.raw);
            std::cout << ' ' << formatNumber(d.value);
            if (d.text)
                std::cout << ' ' << *d.text;
            std::cout << '\n';
        }
    }
    return 0;
}

int encode(const CanDatabase &db)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string name, pair;
        if (!(words >> name))
            continue;
        const DbcMessage *m = db.findByName(name);
        if (!m) {
            std::cout << "error: no message " << name << '\n';
            continue;
        }
        // Signals not named on the line keep the message's start values.
        std::vector<double> values = startValues(*m);
        std::string error;
        // Reading stops at the first bad pair and ignores the rest of the line.
        while (words >> pair && error.empty()) {
            const auto eq = pair.find('=');
            const int i = m->signalIndex(pair.substr(0, eq));
            double v = 0;
            // A pair without '=' gets an invalid_argument result so it is rejected like an
            // unparsable number; from_chars accepts characters after the number, so "S=1x" sets 1.
            const auto r =
                eq == std::string::npos
                    ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                    : std::from_chars(pair.data() + eq + 1, pair.data() + pair.size(), v);
            if (i < 0 || r.ec != std::errc())
                error = "bad pair " + pair;
            else
                values[std::size_t(i)] = v;
        }
        // After a parse error nothing is encoded; the empty EncodeResult has no frame, so the
        // parse error text is printed in place of result.error.
        const EncodeResult result = error.empty() ? encodeFrame(*m, values) : EncodeResult{};
        if (!result.frame) {
            std::cout << "error: " << (error.empty() ? result.error : error) << '\n';
            continue;
        }
        std::string hex;
        // Each of the dlc bytes prints as two upper-case hex digits, with no separator.
        for (std::size_t i = 0; i < result.frame->dlc; ++i)
            appendHexUpper(hex, result.frame->data[i], 2);
        std::cout << hex << '\n';
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Needs exactly a mode and a file; anything else prints the usage and returns 2.
    if (args.size() != 2 || (args[0] != "decode" && args[0] != "encode")) {
        std::cerr << kUsage;
        return 2;
    }
    // When loading fails, the loader's error is printed and status 1 returned before any input is
    // read.
    const DbcLoad load = loadDbcFile(args[1]);
    if (!load.database) {
        std::cerr << load.error.text() << '\n';
        return 1;
    }
    return args[0] == "decode" ? decode(*load.database) : encode(*load.database);
}
