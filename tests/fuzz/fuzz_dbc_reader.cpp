// SPDX-License-Identifier: MIT
// Fuzzes the DBC reader: a file either loads whole, with every signal inside its message, or is
// refused with a place in the file; a loaded database decodes and encodes frames without fault.
#include "fuzz_check.h"
#include "protocol/dbc_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace talvex::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const DbcLoad load = readDbc(bytes, "fuzz.dbc");
    if (!load.database) {
        FUZZ_CHECK(load.error.line >= 1 && load.error.column >= 1);
        FUZZ_CHECK(!load.error.message.empty());
        return 0;
    }
    // The input's first bytes as a frame's data, for every message.
    CanFrame frame;
    frame.dlc = 8;
    for (std::size_t i = 0; i < 8 && i < size; ++i)
        frame.data[i] = data[i];
    std::vector<DecodedSignal> decoded;
    for (const DbcMessage &m : load.database->messages) {
        FUZZ_CHECK(load.database->find(m.id, m.extended) == &m);
        FUZZ_CHECK(m.id <= (m.extended ? kMaxExtendedId : kMaxStandardId));
        FUZZ_CHECK(m.decodeOrder.size() == m.signalList.size());
        for (const DbcSignal &s : m.signalList) {
            FUZZ_CHECK(s.length >= 1 && s.length <= 64);
            FUZZ_CHECK(s.bytesNeeded >= 1 && s.bytesNeeded <= m.length);
            FUZZ_CHECK(s.multiplexer < int(m.signalList.size()));
        }
        decodeFrame(m, frame, decoded);
        std::vector<double> values = startValues(m);
        for (const DecodedSignal &d : decoded) {
            FUZZ_CHECK(d.index < m.signalList.size());
            values[d.index] = d.value;
        }
        for (const auto &v : {startValues(m), values}) {
            const EncodeResult r = encodeFrame(m, v);
            FUZZ_CHECK(r.frame.has_value() != !r.error.empty());
            if (r.frame) {
                FUZZ_CHECK(isValidFrame(*r.frame));
                FUZZ_CHECK(r.frame->id == m.id && r.frame->dlc == m.length);
            }
        }
    }
    return 0;
}
