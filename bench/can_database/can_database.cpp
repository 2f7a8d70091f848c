// SPDX-License-Identifier: MIT
// The CAN database's costs: decoding and encoding an 8-signal message (Intel and Motorola mixed),
// median per frame over 1,000,000 frames, and loading a generated 10 MB DBC file.
#include "bench_result.h"
#include "protocol/dbc_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace talvex::protocol;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 1'000'000;
constexpr int kBatch = 10'000; // frames timed together; the median is over the batches

// Eight signal definitions in DBC syntax, mixing @1 (Intel) and @0 (Motorola) byte orders. main
// gives them message id 256, and generatedDbc copies them into every message it writes.
const char *const kSignals = " SG_ Speed : 0|16@1+ (0.01,0) [0|655.35] \"km/h\" ECU\n"
                             " SG_ Torque : 23|12@0- (0.5,0) [-1024|1023.5] \"Nm\" ECU\n"
                             " SG_ Gear : 16|3@1+ (1,0) [0|7] \"\" ECU\n"
                             " SG_ Temp : 27|8@0+ (1,-40) [-40|215] \"degC\" ECU\n"
                             " SG_ Flag : 19|1@1+ (1,0) [0|1] \"\" ECU\n"
                             " SG_ Volt : 40|10@1+ (0.1,0) [0|102.3] \"V\" ECU\n"
                             " SG_ Mode : 55|4@0+ (1,0) [0|15] \"\" ECU\n"
                             " SG_ Count : 58|6@1+ (1,0) [0|63] \"\" ECU\n";

// Sorts a copy and takes the element at size/2. For the 100 batch averages that is the 51st (the
// upper middle, not a mean of two); for the three load times it is the second, in seconds.
double medianNs(std::vector<double> batches)
{
    std::sort(batches.begin(), batches.end());
    return batches[batches.size() / 2];
}

// Thousands of messages of eight signals each, with comments, value tables and attributes, until
// the text reaches the size asked for.
std::string generatedDbc(std::size_t bytes)
{
    // Messages go into text. The attribute definition, comments, attribute values and value tables
    // collect in tail, which is appended after all messages so they follow the BO_ sections they
    // refer to.
    std::string text = "VERSION \"\"\n\nNS_ :\n\tCM_\n\tBA_DEF_\n\nBS_:\n\nBU_: ECU GW\n\n";
    std::string tail = "BA_DEF_ BO_ \"GenMsgCycleTime\" INT 0 65535;\nBA_DEF_DEF_ "
                       "\"GenMsgCycleTime\" 0;\n";
    // Stops once text plus tail reach bytes, so the result is at least that long and overshoots by
    // at most one message's share.
    for (std::uint32_t n = 0; text.size() + tail.size() < bytes; ++n) {
        // Ids from 0x7FF on get bit 31 set, the DBC mark of an extended id: n = 2047 gives
        // 2147485695.
        const std::uint32_t raw = n < 0x7FF ? n : (0x80000000u | n);
        const std::string id = std::to_string(raw);
        text += "BO_ " + id + " Message_" + std::to_string(n) + ": 8 ECU\n";
        std::string signals = kSignals;
        // Appends _n to each signal name, so " SG_ Speed :" becomes " SG_ Speed_12 :" for n = 12
        // and names stay distinct across the file. at += 5 moves past the match so the search goes
        // on to the next signal.
        for (std::size_t at = 0; (at = signals.find(" SG_ ", at)) != std::string::npos; at += 5) {
            const std::size_t end = signals.find(' ', at + 5);
            signals.insert(end, "_" + std::to_string(n));
        }
        text += signals + "\n";
        tail += "CM_ BO_ " + id + " \"Message number " + std::to_string(n) + "\";\n";
        tail += "BA_ \"GenMsgCycleTime\" BO_ " + id + " 100;\n";
        // Names Gear_n, matching the renamed signal of the same message.
        tail += "VAL_ " + id + " Gear_" + std::to_string(n) +
                " 0 \"Park\" 1 \"Reverse\" 2 \"Neutral\" 3 \"Drive\" ;\n";
    }
    return text + tail;
}

} // namespace

int main()
{
    // Parses the eight signals as one message with id 256. A parse failure prints the reader's
    // error and exits 1 before anything is timed.
    const DbcLoad load = readDbc(std::string("BO_ 256 Mixed: 8 ECU\n") + kSignals, "bench.dbc");
    if (!load.database) {
        std::fprintf(stderr, "%s\n", load.error.text().c_str());
        return 1;
    }
    const DbcMessage &m = load.database->messages.front();

    // Fixed seed, so each run decodes and encodes the same bytes and values.
    std::mt19937_64 random(1);
    // Only kBatch frames are built, and each batch reuses them, so 100 passes make up the
    // 1,000,000 frames.
    std::vector<CanFrame> frames(kBatch);
    for (CanFrame &f : frames) {
        f.id = 256;
        f.dlc = 8;
        for (auto &b : f.data)
            b = std::uint8_t(random());
    }
    std::vector<DecodedSignal> out;
    std::vector<double> batches;
    double checksum = 0;
    for (int done = 0; done < kFrames; done += kBatch) {
        const auto start = Clock::now();
        for (const CanFrame &f : frames) {
            decodeFrame(m, f, out);
            // Summing the first decoded value and printing it makes the timed loop's results reach
            // the output.
            checksum += out[0].value;
        }
        // Each batch's elapsed time divided by kBatch gives the mean nanoseconds per frame within
        // that batch.
        batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          kBatch);
    }
    const double decodeNs = medianNs(batches);

    // Values within each signal's range.
    std::vector<std::vector<double>> values(kBatch);
    for (auto &v : values) {
        for (const DbcSignal &s : m.signalList)
            v.push_back(s.minimum + (s.maximum - s.minimum) * double(random() % 1000) / 1000);
    }
    batches.clear();
    int refused = 0;
    for (int done = 0; done < kFrames; done += kBatch) {
        const auto start = Clock::now();
        for (const auto &v : values) {
            const EncodeResult r = encodeFrame(m, v);
            // Any refused encoding makes main return 1.
            refused += r.frame ? 0 : 1;
        }
        batches.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                          kBatch);
    }
    const double encodeNs = medianNs(batches);

    // 10 MiB (10,485,760 bytes), written to a temporary file so that loadDbcFile reads it from
    // disk.
    const std::string text = generatedDbc(10 * 1024 * 1024);
    const auto path = std::filesystem::temp_directory_path() / "talvex_bench_10mb.dbc";
    std::ofstream(path, std::ios::binary) << text;
    std::vector<double> loads;
    std::size_t messages = 0;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const DbcLoad big = loadDbcFile(path.string());
        loads.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        // Only the last load's message count is kept. It is 0 when that load failed, which also
        // makes main return 1.
        messages = big.database ? big.database->messages.size() : 0;
    }
    std::filesystem::remove(path);

    std::printf("decode: %.1f ns per frame (median of %d batches of %d frames; checksum %g)\n",
                decodeNs, kFrames / kBatch, kBatch, checksum);
    std::printf("encode: %.1f ns per frame (%d refused)\n", encodeNs, refused);
    std::printf("load: %.3f s for %.1f MB, %zu messages (median of 3)\n", medianNs(loads),
                double(text.size()) / 1e6, messages);
    // Nanoseconds divided by 1000 report microseconds, matching the goal's unit.
    talvex::bench::result("dbc_decode_per_frame", decodeNs / 1000, 3, "us", "<= 0.5");
    talvex::bench::result("dbc_encode_per_frame", encodeNs / 1000, 3, "us", "<= 0.5");
    talvex::bench::result("dbc_load_10mb", medianNs(loads), 3, "s", "<= 1");
    return messages == 0 || refused > 0 ? 1 : 0;
}
