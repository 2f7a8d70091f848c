// SPDX-License-Identifier: MIT
// Escaping of wire bytes for the simulator's log.
#include "sim/log_text.h"

namespace talvex::sim {

QString escapedBytes(const QByteArray &bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // Bytes are cast to unsigned so that 0x80 and above test as non-printable and index the
        // hex table by nibble: 0xE9 gives "\xE9", 0x07 is caught first as "\a".
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\a':
            out += QLatin1String("\\a");
            break;
        default:
            // Only 0x20 to 0x7E pass unchanged; DEL and every control byte not named above take
            // the four-character hex form.
            if (c >= 0x20 && c < 0x7F) {
                out += QLatin1Char(char(c));
            } else {
                out += QLatin1String("\\x");
                out += QLatin1Char(kHex[c >> 4]);
                out += QLatin1Char(kHex[c & 0xF]);
            }
        }
    }
    return out;
}

} // namespace talvex::sim
