// SPDX-License-Identifier: MIT
// The DBC reader: a cursor over the text, one function per section, checks once the file is read.
#include "protocol/dbc_reader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>

namespace talvex::protocol {

namespace {

// Windows-1252's 0x80-0x9F; the five unassigned bytes keep their C1 code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Accepts only well-formed UTF-8. Lead bytes C0, C1 and F5-FF, and stray continuation bytes, fail
// at once. Three- and four-byte forms are then checked for overlong encodings, surrogates and
// values above 0x10FFFF. A two-byte lead of C2 or more already ensures a value of at least 0x80.
// Example: "\xC3\xA9" gives cp = (0x03 << 6) | 0x29 = 0xE9 and passes.
bool isUtf8(std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The sequence needs bytes i+1 through i+more, so i+more must be a valid index; a sequence
        // cut off by the end of the text fails.
        if (i + more >= s.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // Example: E0 80 80 decodes to 0, below 0x800, so it fails as overlong; ED A0 80 decodes
        // to 0xD800, a surrogate, so it fails too.
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += more + 1;
    }
    return true;
}

// Writes one, two or three bytes. Its only caller passes single bytes or kCp1252High entries, all
// below 0x10000, so no four-byte form is needed. Example: 0x20AC gives E2 82 AC.
void appendUtf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Thrown by fail and caught only in readDbc, which copies it into the load's error together with
// the file name; line and column come from place() and start at 1.
struct Failure {
    int line;
    int column;
    std::string message;
};

// A position taken before a section or token is read, so that a later check can point back at it.
struct Place {
    int line = 0;
    int column = 0;
};

// A SIG_VALTYPE_ entry kept until finish, so it may name a signal whose SG_ line comes later in
// the file.
struct PendingValueType {
    Place at;
    std::uint32_t rawId;
    std::string signal;
    int type;
};

// A SG_MUL_VAL_ entry kept until resolveMultiplexing: the signal, its switch's name and its
// inclusive low-high value ranges.
struct PendingMultiplex {
    Place at;
    std::uint32_t rawId;
    std::string signal, switchName;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

// One BA_ assignment; object is empty for a network-wide one and number is empty when the value
// was quoted text.
struct Attribute {
    std::string object; // "", "BU_", "BO_", "SG_", "EV_"
    std::uint32_t rawId = 0;
    std::string signal;
    std::optional<double> number;
};

// Bit 31 of a raw identifier marks a 29-bit identifier; message() clears it to get the id, so
// 0x80000123 becomes extended id 0x123.
constexpr std::uint32_t kExtendedFlag = 0x80000000u;
// The pseudo-message Vector's tools keep signalList that belong to no message in.
constexpr std::uint32_t kIndependentSignals = 0xC0000000u;

// Meant for a single run() call: the section functions read the text in file order into db_ and
// the pending lists, and finish() then resolves every cross-reference.
class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    // Each pass reads one upper-case keyword and hands the rest of the section to section(); a
    // Failure thrown anywhere leaves run() and is caught by readDbc.
    CanDatabase run()
    {
        for (;;) {
            skipSpace();
            if (eof())
                break;
            const Place at = place();
            const std::string word(peekWord());
            // peekWord also accepts lower case, so isKeyword rejects words like "Bo_"; the empty
            // check comes first because isKeyword reads front().
            if (word.empty() || !isKeyword(word))
                fail(at, "expected a section keyword such as BO_, SG_, CM_ or BA_, found " +
                             describeNext());
            // The section functions expect the cursor just past the keyword.
            advance(word.size());
            section(word, at);
        }
        return finish();
    }

private:
    std::string_view t_;
    // pos_ is a byte offset; line_ starts at 1 and lineStart_ is the offset of the current line's
    // first byte, and place() computes the column from it.
    std::size_t pos_ = 0;
    int line_ = 1;
    std::size_t lineStart_ = 0;

    CanDatabase db_;
    // true only for the kIndependentSignals holder, which is parsed like a message and then
    // dropped in finish.
    std::vector<bool> skipMessage_; // parallel to db_.messages: the independent-signalList holder
    // Per message, the place of each SG_ line, with the same indexes as its signalList; used for
    // the errors raised after the whole file is read.
    std::vector<std::vector<Place>> signalPlaces_;
    // Keyed by the raw identifier with bit 31 kept, the same form CM_, BA_, VAL_ and SIG_VALTYPE_
    // use. The stored indexes stay valid until finish removes the skipped messages, after all
    // lookups are done.
    std::map<std::uint32_t, std::size_t> messageByRawId_;
    // Message name to its BO_ place, for the duplicate-name error; the independent holder is never
    // entered.
    std::map<std::string, Place, std::less<>> messageNames_;
    std::vector<PendingValueType> valueTypes_;
    std::vector<PendingMultiplex> multiplexes_;
    // Numeric BA_DEF_DEF_ values by attribute name; a later default replaces an earlier one.
    std::map<std::string, double, std::less<>> attributeDefaults_;
    // In file order, so that when applied a later assignment to the same object overrides an
    // earlier one.
    std::vector<std::pair<std::string, Attribute>> attributes_;
    // The message that SG_ lines attach to. section() resets it to -1 after any section other than
    // BO_ and SG_, so signals must follow their BO_ line directly.
    int currentMessage_ = -1;

    // --- cursor ---
    bool eof() const { return pos_ >= t_.size(); }
    // Past the end this returns '\0', so comparisons with real characters simply fail there.
    char peek(std::size_t ahead = 0) const
    {
        return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : '\0';
    }
    // All movement that may cross a line feed goes through here, so line_ and lineStart_ stay
    // right for place().
    void advance(std::size_t n)
    {
        for (std::size_t i = 0; i < n && !eof(); ++i) {
            if (t_[pos_] == '\n') {
                ++line_;
                lineStart_ = pos_ + 1;
            }
            ++pos_;
        }
    }
    // Counts characters rather than bytes: UTF-8 continuation bytes (10xxxxxx) are skipped, so "é"
    // adds one column; a tab also counts as one.
    Place place() const
    {
        int column = 1;
        for (std::size_t i = lineStart_; i < pos_; ++i) {
            if ((static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80)
                ++column;
        }
        return {line_, column};
    }
    [[noreturn]] static void fail(Place at, std::string message)
    {
        throw Failure{at.line, at.column, std::move(message)};
    }
    // Reports at the current position, naming what was wanted and quoting what is there instead.
    [[noreturn]] void expected(const std::string &what)
    {
        fail(place(), "expected " + what + ", found " + describeNext());
    }

    static bool wordChar(char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_';
    }
    // Only upper-case letters, digits and '_', not starting with a digit: "BA_DEF_" passes, "Bo_"
    // and "1BO" fail; callers make sure the word is not empty.
    static bool isKeyword(std::string_view w)
    {
        if (w.front() >= '0' && w.front() <= '9')
            return false;
        return std::all_of(w.begin(), w.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        });
    }

    // Crosses line feeds. skipLineSpace below stops at them, so line-based lists such as BU_, a
    // signal's receivers and the BO_ transmitter end at the end of the line.
    void skipSpace()
    {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\r' || peek() == '\n'))
            advance(1);
    }
    void skipLineSpace()
    {
        while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\r'))
            advance(1);
    }
    // Eats spaces but leaves the line feed for the next read.
    bool atLineEnd()
    {
        skipLineSpace();
        return eof() || peek() == '\n';
    }

    // For the error text: up to 40 characters of a word- or number-like token, or else the one
    // next character together with its UTF-8 continuation bytes, so a multi-byte character is not
    // cut. At "abc;" this gives "abc" in quotes.
    std::string describeNext()
    {
        if (eof())
            return "the end of the file";
        if (peek() == '\n' || peek() == '\r')
            return "the end of the line";
        std::size_t end = pos_;
        if (wordChar(t_[end]) || t_[end] == '-' || t_[end] == '+' || t_[end] == '.') {
            while (end < t_.size() && end - pos_ < 40 &&
                   (wordChar(t_[end]) || t_[end] == '-' || t_[end] == '+' || t_[end] == '.'))
                ++end;
        } else {
            ++end;
            while (end < t_.size() && (static_cast<unsigned char>(t_[end]) & 0xC0) == 0x80)
                ++end;
        }
        return '"' + std::string(t_.substr(pos_, end - pos_)) + '"';
    }

    // Does not move the cursor; empty when the next character is not a letter, digit or '_'.
    std::string_view peekWord() const
    {
        std::size_t end = pos_;
        while (end < t_.size() && wordChar(t_[end]))
            ++end;
        return t_.substr(pos_, end - pos_);
    }

    // --- tokens (each skips the space before it) ---
    std::string name(const std::string &what)
    {
        skipSpace();
        const std::string_view w = peekWord();
        // Names may not start with a digit, so a number where a name belongs fails here.
        if (w.empty() || (w.front() >= '0' && w.front() <= '9'))
            expected(what);
        advance(w.size());
        return std::string(w);
    }
    void symbol(char c)
    {
        skipSpace();
        if (peek() != c)
            expected(std::string("'") + c + "'");
        advance(1);
    }
    // Unlike symbol, a missing character is no error and nothing is consumed.
    bool optionalSymbol(char c)
    {
        skipSpace();
        if (peek() != c)
            return false;
        advance(1);
        return true;
    }
    // The longest run that could be a number: an optional sign, then digits, dots and e/E, with a
    // sign allowed only right after e or E. For "-1.5e+3," it gives "-1.5e+3". Text such as
    // "1.2.3" is taken whole and then rejected by number().
    std::string_view numberText() const
    {
        std::size_t end = pos_;
        if (end < t_.size() && (t_[end] == '-' || t_[end] == '+'))
            ++end;
        while (end < t_.size()) {
            const char c = t_[end];
            const bool exponentSign =
                (c == '-' || c == '+') && (t_[end - 1] == 'e' || t_[end - 1] == 'E');
            if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || exponentSign))
                break;
            ++end;
        }
        return t_.substr(pos_, end - pos_);
    }
    // from_chars does not accept a leading '+', so parsing starts one character in. The whole run
    // must parse: "+0.25" gives 0.25, while "1.2.3" or "e5" fail.
    double number(const std::string &what)
    {
        skipSpace();
        const std::string_view text = numberText();
        const char *begin = text.data() + (text.starts_with('+') ? 1 : 0);
        double v = 0;
        const auto r = std::from_chars(begin, text.data() + text.size(), v);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
            expected(what);
        advance(text.size());
        return v;
    }
    // Digits only, no sign. It fails on no digits, on overflow (from_chars reports out of range),
    // on a value above max, or when a word character follows, as in "8x". With max 64, "65" fails.
    std::uint64_t unsignedNumber(const std::string &what, std::uint64_t max)
    {
        skipSpace();
        std::size_t end = pos_;
        while (end < t_.size() && t_[end] >= '0' && t_[end] <= '9')
            ++end;
        std::uint64_t v = 0;
        const auto r = std::from_chars(t_.data() + pos_, t_.data() + end, v);
        if (end == pos_ || r.ec != std::errc() || v > max || (end < t_.size() && wordChar(t_[end])))
            expected(what);
        advance(end - pos_);
        return v;
    }
    // Tries a signed 64-bit value first. If that fails, it reparses as unsigned and converts,
    // wrapping modulo 2^64, so 18446744073709551615 becomes -1. A following '.' fails both, so
    // "1.5" is no raw value.
    std::int64_t signedNumber(const std::string &what)
    {
        skipSpace();
        std::size_t end = pos_;
        if (end < t_.size() && t_[end] == '-')
            ++end;
        while (end < t_.size() && t_[end] >= '0' && t_[end] <= '9')
            ++end;
        std::int64_t v = 0;
        const auto r = std::from_chars(t_.data() + pos_, t_.data() + end, v);
        if (r.ec == std::errc() && r.ptr == t_.data() + end &&
            !(end < t_.size() && (wordChar(t_[end]) || t_[end] == '.'))) {
            advance(end - pos_);
            return v;
        }
        // Tables of unsigned 64-bit signalList may name raw values above the signed range.
        std::uint64_t u = 0;
        const auto ru = std::from_chars(t_.data() + pos_, t_.data() + end, u);
        if (ru.ec != std::errc() || ru.ptr != t_.data() + end ||
            (end < t_.size() && (wordChar(t_[end]) || t_[end] == '.')))
            expected(what);
        advance(end - pos_);
        return std::int64_t(u);
    }
    std::string quoted(const std::string &what)
    {
        skipSpace();
        if (peek() != '"')
            expected(what);
        const Place start = place();
        advance(1);
        std::string out;
        for (;;) {
            // The run up to the next quote, backslash or line feed at once.
            std::size_t end = pos_;
            while (end < t_.size() && t_[end] != '"' && t_[end] != '\\' && t_[end] != '\n' &&
                   t_[end] != '\r')
                ++end;
            out.append(t_.substr(pos_, end - pos_));
            // Setting pos_ directly is fine here because the run never holds a line feed, so the
            // line count cannot change.
            pos_ = end;
            if (eof())
                fail(start, "the text that starts here has no closing '\"'");
            const char c = peek();
            // A backslash before any other character falls through and is appended as an ordinary
            // character.
            if (c == '\\' && (peek(1) == '"' || peek(1) == '\\')) {
                out += peek(1);
                advance(2);
                continue;
            }
            advance(1);
            if (c == '"')
                return out;
            if (c != '\r')
                out += c;
        }
    }
    // Skips to the ';' that ends a section, over quoted texts.
    void skipStatement(const std::string &keyword, Place at)
    {
        // A quoted text is skipped as a whole, so a ';' inside it does not end the section;
        // reaching the end of the file fails at the keyword.
        for (;;) {
            if (eof())
                fail(at, "expected ';' to end the " + keyword + " section that starts here");
            if (peek() == '"') {
                quoted("a text");
                continue;
            }
            const char c = peek();
            advance(1);
            if (c == ';')
                return;
        }
    }
    // Stops before the line feed, leaving it for the caller.
    void skipRestOfLine()
    {
        while (!eof() && peek() != '\n')
            advance(1);
    }

    // --- sections ---
    void section(const std::string &word, Place at)
    {
        if (word == "VERSION") {
            db_.version = quoted("the version text in quotes");
        } else if (word == "NS_") {
            // After the colon's line, the list's lines start with a space or tab, or are blank.
            // The loop steps over each line feed and stops at the first line starting with any
            // other character, leaving the cursor there for run(). For "NS_ :\n\tCM_\n\n
            // BA_\nBS_:" it stops at "BS_".
            symbol(':');
            skipRestOfLine();
            // The list runs over the indented lines that follow.
            while (!eof()) {
                advance(1); // the line feed
                const std::size_t save = pos_;
                skipLineSpace();
                if (eof() || peek() == '\n' || pos_ != save)
                    skipRestOfLine();
                else
                    break;
            }
        } else if (word == "BS_") {
            symbol(':');
            skipRestOfLine();
        } else if (word == "BU_") {
            // Node names sit on the keyword's line, separated by spaces or commas.
            symbol(':');
            while (!atLineEnd()) {
                std::string node = name("a node name");
                optionalComma();
                db_.nodes.push_back(std::move(node));
            }
        } else if (word == "BO_") {
            message(at);
        } else if (word == "SG_") {
            // Returns before the reset below, so the next SG_ still attaches to the same message.
            signal(at);
            return;
        } else if (word == "VAL_TABLE_") {
            // Checked for syntax only; the table is not kept.
            name("the value table's name");
            valuePairs();
        } else if (word == "VAL_") {
            values();
        } else if (word == "CM_") {
            comment();
        } else if (word == "BA_DEF_") {
            attributeDefinition(at);
        } else if (word == "BA_DEF_DEF_") {
            attributeDefault();
        } else if (word == "BA_") {
            attribute();
        } else if (word == "SIG_VALTYPE_") {
            valueType(at);
        } else if (word == "SG_MUL_VAL_") {
            multiplexValues(at);
        } else {
            // An unknown keyword is skipped up to its ';'.
            skipStatement(word, at);
        }
        if (word != "BO_")
            currentMessage_ = -1;
    }

    // Looks only on the same line; one comma at most.
    void optionalComma()
    {
        skipLineSpace();
        if (peek() == ',')
            advance(1);
    }

    // Reads "BO_ id name: length [transmitter]" on one line; lengths up to 64 bytes are accepted.
    void message(Place at)
    {
        // The comma expression skips the space first so that identifier errors point at the
        // number, not at the space before it.
        const Place idAt = (skipSpace(), place());
        const auto rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
        std::string messageName = name("the message name");
        symbol(':');
        const auto length = unsigned(unsignedNumber("the message length in bytes (0-64)", 64));
        std::string transmitter;
        if (!atLineEnd())
            transmitter = name("the transmitting node");
        if (!atLineEnd())
            expected("the end of the line");

        DbcMessage m;
        m.extended = (rawId & kExtendedFlag) != 0;
        m.id = rawId & ~kExtendedFlag;
        // The holder's identifier is exactly 0xC0000000; the range check is skipped for it, so its
        // SG_ lines can still be read before finish drops it.
        const bool independent = rawId == kIndependentSignals;
        if (!independent && m.id > (m.extended ? kMaxExtendedId : kMaxStandardId))
            fail(idAt, "identifier " + std::to_string(rawId) + " is outside the " +
                           (m.extended ? "29" : "11") +
                           "-bit range (extended ones have bit 31 set)");
        // The duplicate check uses the raw form, so standard 0x123 and extended 0x80000123 count
        // as different identifiers.
        if (messageByRawId_.count(rawId))
            fail(idAt, "identifier " + std::to_string(rawId) + " is already used by message " +
                           db_.messages[messageByRawId_[rawId]].name);
        if (!independent) {
            if (const auto it = messageNames_.find(messageName); it != messageNames_.end())
                fail(at, "message name " + messageName + " is already used at line " +
                             std::to_string(it->second.line));
            messageNames_.emplace(messageName, at);
        }
        m.name = std::move(messageName);
        m.length = length;
        m.transmitter = std::move(transmitter);
        // The index is taken before push_back, so it is the new element's index.
        messageByRawId_[rawId] = db_.messages.size();
        db_.messages.push_back(std::move(m));
        // skipMessage_ and signalPlaces_ grow with db_.messages and keep the same indexes.
        skipMessage_.push_back(independent);
        signalPlaces_.emplace_back();
        currentMessage_ = int(db_.messages.size()) - 1;
    }

    // Reads "SG_ name [mux] : start|length@order sign (factor,offset) [min|max] "unit" receivers"
    // and adds the signal to the current message.
    void signal(Place at)
    {
        if (currentMessage_ < 0)
            fail(at, "SG_ outside a message: a signal follows its BO_ line");
        DbcMessage &m = db_.messages[std::size_t(currentMessage_)];
        DbcSignal s;
        s.name = name("the signal name");
        skipLineSpace();
        // "M" marks a switch; "mN" marks a signal present when the switch equals N; "mNM" is both.
        // For "m3M", end is 2 and v is 3, so isMultiplexer is true and the range is {3,3}.
        if (peek() != ':') {
            const Place muxAt = place();
            const std::string_view mux = peekWord();
            bool good = !mux.empty();
            if (mux == "M") {
                s.isMultiplexer = true;
            } else if (good && mux[0] == 'm') {
                std::size_t end = 1;
                while (end < mux.size() && mux[end] >= '0' && mux[end] <= '9')
                    ++end;
                std::uint64_t v = 0;
                const auto r = std::from_chars(mux.data() + 1, mux.data() + end, v);
                // Needs at least one digit, followed either by nothing or by exactly 'M'; "m" and
                // "m3x" fail.
                good = end > 1 && r.ec == std::errc() &&
                       (end == mux.size() || (end + 1 == mux.size() && mux[end] == 'M'));
                s.isMultiplexer = good && end < mux.size();
                s.multiplexRanges = {{v, v}};
                // The -2 is replaced in resolveMultiplexing once the message's switch is known.
                s.multiplexer = -2; // resolved once the message's switch is known
            } else {
                good = false;
            }
            if (!good)
                fail(muxAt, "expected ':' or a multiplexer indicator (M, mN or mNM), found " +
                                describeNext());
            // The indicator is consumed only after it has been checked.
            advance(mux.size());
        }
        symbol(':');
        const Place bitsAt = (skipSpace(), place());
        // 511 is the last bit of a 64-byte message.
        s.startBit = unsigned(unsignedNumber("the start bit", 511));
        symbol('|');
        s.length = unsigned(unsignedNumber("the signal length in bits (1-64)", 64));
        // unsignedNumber accepts 0, so a zero length gets its own message here.
        if (s.length == 0)
            fail(bitsAt, "a signal is 1 to 64 bits long, not 0");
        symbol('@');
        skipSpace();
        // The byte-order digit and the sign are read with no space allowed between them: "@1+"
        // must be written as one run.
        if (peek() != '0' && peek() != '1')
            expected("the byte order, 1 (Intel) or 0 (Motorola)");
        s.byteOrder = peek() == '1' ? ByteOrder::Intel : ByteOrder::Motorola;
        advance(1);
        if (peek() != '+' && peek() != '-')
            expected("'+' (unsigned) or '-' (signed)");
        s.isSigned = peek() == '-';
        advance(1);
        symbol('(');
        s.factor = number("the factor");
        symbol(',');
        s.offset = number("the offset");
        symbol(')');
        symbol('[');
        s.minimum = number("the minimum");
        symbol('|');
        s.maximum = number("the maximum");
        symbol(']');
        s.unit = quoted("the unit in quotes");
        while (!atLineEnd()) {
            s.receivers.push_back(name("a receiving node"));
            optionalComma();
        }
        // Fills in mask, shift and bytesNeeded, and rejects a signal that runs past the message
        // length, so a bad layout is reported before a duplicate name.
        if (!layoutSignal(s, m.length))
            fail(bitsAt, "signal " + s.name + " (" + std::to_string(s.length) + " bits from bit " +
                             std::to_string(s.startBit) +
                             (s.byteOrder == ByteOrder::Intel ? ", Intel" : ", Motorola") +
                             ") does not fit message " + m.name + "'s " + std::to_string(m.length) +
                             " bytes");
        if (m.signalIndex(s.name) >= 0)
            fail(at, "signal " + s.name + " appears twice in message " + m.name);
        m.signalList.push_back(std::move(s));
        // Added in the same order as signalList, keeping the indexes matched.
        signalPlaces_[std::size_t(currentMessage_)].push_back(at);
    }

    // Takes the raw identifier, bit 31 included; the pointer is valid until db_.messages changes.
    DbcMessage *messageOf(std::uint32_t rawId)
    {
        const auto it = messageByRawId_.find(rawId);
        return it == messageByRawId_.end() ? nullptr : &db_.messages[it->second];
    }
    // Returns null when the message or the signal is unknown; every caller then ignores the entry
    // without an error.
    DbcSignal *signalOf(std::uint32_t rawId, std::string_view signalName)
    {
        DbcMessage *m = messageOf(rawId);
        const int i = m ? m->signalIndex(signalName) : -1;
        return i < 0 ? nullptr : &m->signalList[std::size_t(i)];
    }

    // Reads raw-text pairs up to ';'. The stable sort keeps file order among equal raw values, so
    // the pass below keeps the last text written. Example: 1 "a", 0 "b", 1 "c" sorts to
    // (0,b),(1,a),(1,c) and yields (0,b),(1,c).
    ValueTable valuePairs()
    {
        ValueTable table;
        while (!optionalSymbol(';')) {
            const std::int64_t raw = signedNumber("a raw value or ';'");
            table.emplace_back(raw, quoted("the value's text in quotes"));
        }
        std::stable_sort(table.begin(), table.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        // A raw value named twice keeps its last text.
        ValueTable unique;
        for (auto &entry : table) {
            if (!unique.empty() && unique.back().first == entry.first)
                unique.back() = std::move(entry);
            else
                unique.push_back(std::move(entry));
        }
        return unique;
    }

    // A leading digit means "message id, signal"; anything else is an environment variable. Tables
    // for unknown signals are read and dropped.
    void values()
    {
        skipSpace();
        if (peek() >= '0' && peek() <= '9') {
            const auto rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
            const std::string signalName = name("the signal name");
            ValueTable table = valuePairs();
            if (DbcSignal *s = signalOf(rawId, signalName))
                s->values = std::move(table);
        } else {
            name("an environment variable name"); // its values describe no frame
            valuePairs();
        }
    }

    // Only BO_ and SG_ comments are stored; network, node and environment variable comments are
    // read for syntax and discarded.
    void comment()
    {
        skipSpace();
        const std::string object(peekWord());
        std::string text;
        if (object.empty()) {
            quoted("the comment in quotes");
        } else if (object == "BO_") {
            // Each object keyword is three characters long.
            advance(3);
            const auto rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
            text = quoted("the comment in quotes");
            if (DbcMessage *m = messageOf(rawId))
                m->comment = text;
        } else if (object == "SG_") {
            advance(3);
            const auto rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
            const std::string signalName = name("the signal name");
            text = quoted("the comment in quotes");
            if (DbcSignal *s = signalOf(rawId, signalName))
                s->comment = text;
        } else if (object == "BU_" || object == "EV_") {
            advance(3);
            name(object == "BU_" ? "the node name" : "the environment variable name");
            quoted("the comment in quotes");
        } else {
            // Any other word here, such as "SIG_", fails.
            expected("BU_, BO_, SG_, EV_ or a comment in quotes");
        }
        symbol(';');
    }

    // An optional object word, then the quoted name and a checked type, then everything up to ';'
    // (ranges, enum lists) is skipped. The definition itself is not kept; only defaults and
    // assignments are used.
    void attributeDefinition(Place at)
    {
        skipSpace();
        const std::string_view object = peekWord();
        if (!object.empty())
            advance(object.size());
        quoted("the attribute name in quotes");
        const std::string type = name("the attribute type (INT, HEX, FLOAT, STRING or ENUM)");
        if (type != "INT" && type != "HEX" && type != "FLOAT" && type != "STRING" && type != "ENUM")
            fail(place(), "expected the attribute type INT, HEX, FLOAT, STRING or ENUM, found \"" +
                              type + '"');
        skipStatement("BA_DEF_", at);
    }

    // A quoted (string or enum text) value gives nullopt and is ignored later; an unquoted value
    // is returned as a number.
    std::optional<double> attributeValue()
    {
        skipSpace();
        if (peek() == '"') {
            quoted("the attribute value");
            return std::nullopt;
        }
        return number("the attribute value");
    }

    // Stores only numeric defaults; a later one for the same name overwrites the earlier.
    void attributeDefault()
    {
        const std::string attributeName = quoted("the attribute name in quotes");
        if (const auto v = attributeValue())
            attributeDefaults_[attributeName] = *v;
        symbol(';');
    }

    // Example: BA_ "GenMsgCycleTime" BO_ 256 100; gives object BO_, rawId 256 and number 100.
    void attribute()
    {
        const std::string attributeName = quoted("the attribute name in quotes");
        Attribute a;
        skipSpace();
        a.object = std::string(peekWord());
        if (a.object == "BO_" || a.object == "SG_") {
            advance(3);
            a.rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
            if (a.object == "SG_")
                a.signal = name("the signal name");
        } else if (a.object == "BU_" || a.object == "EV_") {
            advance(3);
            name(a.object == "BU_" ? "the node name" : "the environment variable name");
        } else if (!a.object.empty() && !(a.object.front() >= '0' && a.object.front() <= '9')) {
            expected("BU_, BO_, SG_, EV_ or the attribute value");
        } else {
            a.object.clear();
        }
        a.number = attributeValue();
        symbol(';');
        attributes_.emplace_back(attributeName, std::move(a));
    }

    // The value type is capped at 2 by unsignedNumber; the ':' after the signal name may be left
    // out.
    void valueType(Place at)
    {
        const auto rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
        std::string signalName = name("the signal name");
        optionalSymbol(':');
        const int type = int(unsignedNumber("the value type (0 integer, 1 float, 2 double)", 2));
        symbol(';');
        valueTypes_.push_back({at, rawId, std::move(signalName), type});
    }

    // Example: SG_MUL_VAL_ 256 Sig Sw 3-5, 7-7; gives ranges (3,5) and (7,7).
    void multiplexValues(Place at)
    {
        PendingMultiplex p;
        p.at = at;
        p.rawId = std::uint32_t(unsignedNumber("the message identifier", 0xFFFFFFFFu));
        p.signal = name("the signal name");
        p.switchName = name("the multiplexer switch's name");
        do {
            const std::uint64_t low = unsignedNumber("a value range such as 3-5", ~0ull);
            symbol('-');
            const std::uint64_t high = unsignedNumber("the range's upper value", ~0ull);
            p.ranges.emplace_back(low, high);
        } while (optionalSymbol(','));
        symbol(';');
        multiplexes_.push_back(std::move(p));
    }

    // --- checks once everything is read ---
    void applyAttributes()
    {
        auto defaultOf = [&](std::string_view n) -> std::optional<double> {
            const auto it = attributeDefaults_.find(n);
            return it == attributeDefaults_.end() ? std::nullopt : std::optional(it->second);
        };
        // Only these two attributes are applied: defaults first, then each matching assignment in
        // file order, so the last one wins.
        const auto cycle = defaultOf("GenMsgCycleTime");
        const auto start = defaultOf("GenSigStartValue");
        for (DbcMessage &m : db_.messages) {
            m.cycleTimeMs = cycle;
            for (DbcSignal &s : m.signalList)
                s.startRaw = start;
        }
        for (const auto &[attributeName, a] : attributes_) {
            if (!a.number)
                continue;
            if (attributeName == "GenMsgCycleTime" && a.object == "BO_") {
                if (DbcMessage *m = messageOf(a.rawId))
                    m->cycleTimeMs = a.number;
            } else if (attributeName == "GenSigStartValue" && a.object == "SG_") {
                if (DbcSignal *s = signalOf(a.rawId, a.signal))
                    s->startRaw = a.number;
            }
        }
        // A cycle time of zero or less is treated as no cycle time.
        for (DbcMessage &m : db_.messages) {
            if (m.cycleTimeMs && *m.cycleTimeMs <= 0)
                m.cycleTimeMs.reset();
        }
    }

    // Type 0 leaves the signal as an integer; type 1 needs exactly 32 bits and type 2 exactly 64.
    // For example, type 1 on a 16-bit signal fails at the SIG_VALTYPE_ line. Unknown signals are
    // skipped.
    void applyValueTypes()
    {
        for (const PendingValueType &v : valueTypes_) {
            DbcSignal *s = signalOf(v.rawId, v.signal);
            if (!s || v.type == 0)
                continue;
            const unsigned bits = v.type == 1 ? 32 : 64;
            if (s->length != bits)
                fail(v.at, "signal " + s->name + " is " + std::to_string(s->length) +
                               " bits long; a " + (v.type == 1 ? "float" : "double") + " takes " +
                               std::to_string(bits));
            s->valueType = v.type == 1 ? SignalValueType::Float32 : SignalValueType::Float64;
        }
    }

    // First links each mN signal to its message's main switch. Then SG_MUL_VAL_ links replace
    // those links. Last, it rejects switch loops and orders decoding so each switch comes before
    // the signals it selects.
    void resolveMultiplexing()
    {
        for (std::size_t mi = 0; mi < db_.messages.size(); ++mi) {
            DbcMessage &m = db_.messages[mi];
            int mainSwitch = -1;
            // The main switch is the first plain "M" signal; an "mNM" signal still holds -2 at
            // this point and is not chosen.
            for (std::size_t i = 0; i < m.signalList.size() && mainSwitch < 0; ++i) {
                if (m.signalList[i].isMultiplexer && m.signalList[i].multiplexer == -1)
                    mainSwitch = int(i);
            }
            for (std::size_t i = 0; i < m.signalList.size(); ++i) {
                DbcSignal &s = m.signalList[i];
                if (s.multiplexer != -2)
                    continue;
                // The independent holder may have multiplexed signals with no switch, since it is
                // dropped afterwards.
                if (mainSwitch < 0 && !skipMessage_[mi])
                    fail(signalPlaces_[mi][i], "signal " + s.name + " is multiplexed but message " +
                                                   m.name + " has no multiplexer switch (M)");
                s.multiplexer = mainSwitch;
            }
        }
        for (const PendingMultiplex &p : multiplexes_) {
            DbcMessage *m = messageOf(p.rawId);
            const int i = m ? m->signalIndex(p.signal) : -1;
            if (i < 0)
                continue;
            const int sw = m->signalIndex(p.switchName);
            // The named switch must exist, be marked as a switch, and not be the signal itself.
            if (sw < 0 || !m->signalList[std::size_t(sw)].isMultiplexer || sw == i)
                fail(p.at, p.switchName + " is not a multiplexer switch of message " + m->name);
            m->signalList[std::size_t(i)].multiplexer = sw;
            // These ranges replace the single {N,N} range taken from mN.
            m->signalList[std::size_t(i)].multiplexRanges = p.ranges;
        }
        for (std::size_t mi = 0; mi < db_.messages.size(); ++mi) {
            DbcMessage &m = db_.messages[mi];
            // depth counts the switch links above each signal. A chain longer than the signal
            // count must revisit a signal, which means a loop. Example: A is M (depth 0), B is m1M
            // under A (depth 1), C is m2 under B (depth 2), so decodeOrder is A, B, C; the stable
            // sort keeps file order within a depth.
            std::vector<std::size_t> depth(m.signalList.size(), 0);
            for (std::size_t i = 0; i < m.signalList.size(); ++i) {
                int at = m.signalList[i].multiplexer;
                while (at >= 0) {
                    if (++depth[i] > m.signalList.size())
                        fail(signalPlaces_[mi][i], "the multiplexer switches of message " + m.name +
                                                       " choose each other in a loop");
                    at = m.signalList[std::size_t(at)].multiplexer;
                }
            }
            m.decodeOrder.resize(m.signalList.size());
            for (std::size_t i = 0; i < m.signalList.size(); ++i)
                m.decodeOrder[i] = i;
            std::stable_sort(m.decodeOrder.begin(), m.decodeOrder.end(),
                             [&](std::size_t a, std::size_t b) { return depth[a] < depth[b]; });
        }
    }

    // The order matters: the three passes use messageOf's indexes, which are valid only before the
    // skipped messages are removed; db_.index() runs on the final list.
    CanDatabase finish()
    {
        applyAttributes();
        applyValueTypes();
        resolveMultiplexing();
        // The list is rebuilt only when some message is marked to be skipped.
        if (std::find(skipMessage_.begin(), skipMessage_.end(), true) != skipMessage_.end()) {
            std::vector<DbcMessage> kept;
            for (std::size_t i = 0; i < db_.messages.size(); ++i) {
                if (!skipMessage_[i])
                    kept.push_back(std::move(db_.messages[i]));
            }
            db_.messages = std::move(kept);
        }
        db_.index();
        return std::move(db_);
    }
};

} // namespace

// Intel start bits name the least significant bit. Motorola start bits name the most significant
// bit in per-byte numbering, which msb turns into a running count where byte 0's bit 7 is 0.
// Example: Motorola start 7, length 16 gives msb 0, last 15, shift 48 and bytesNeeded 2; Intel
// start 8, length 4 gives last 11, shift 8 and bytesNeeded 2.
bool layoutSignal(DbcSignal &signal, unsigned messageBytes)
{
    const unsigned totalBits = 8 * messageBytes;
    if (signal.length < 1 || signal.length > 64)
        return false;
    // A 64-bit length gets all ones, because 1ull << 64 is undefined; length 12 gives 0xFFF.
    signal.mask = signal.length == 64 ? ~0ull : (1ull << signal.length) - 1;
    unsigned last = 0; // the highest bit position the signal touches, in its own order's counting
    if (signal.byteOrder == ByteOrder::Intel) {
        last = signal.startBit + signal.length - 1;
        signal.shift = last < 64 ? signal.startBit : 0;
    } else {
        const unsigned msb = signal.startBit / 8 * 8 + (7 - signal.startBit % 8);
        last = msb + signal.length - 1;
        signal.shift = last < 64 ? 63 - last : 0;
    }
    // totalBits is 64 for an 8-byte message, so the last bit touched must be below it.
    if (last >= totalBits)
        return false;
    // A signal beyond the eighth byte is kept but never found in a classic frame.
    signal.bytesNeeded = last / 8 + 1;
    return true;
}

// Drops a UTF-8 byte-order mark and returns valid UTF-8 unchanged. Otherwise each byte is read as
// Windows-1252: 0x80-0x9F go through the table and every other byte keeps its own code point.
// Example: 0xE9 becomes C3 A9 and 0x80 becomes E2 82 AC.
std::string dbcTextAsUtf8(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (isUtf8(bytes))
        return std::string(bytes);
    std::string out;
    // Only a size hint; each byte can grow to as many as three.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? char32_t(kCp1252High[b - 0x80]) : char32_t(b));
    }
    return out;
}

// The mark is stripped here as well, so the UTF-8 test and the conversion both start after it.
// converted owns the bytes that text views, so it lives in this scope until parsing ends. Only a
// Failure is turned into load.error; other exceptions pass on.
DbcLoad readDbc(std::string_view bytes, std::string_view fileName)
{
    DbcLoad load;
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::string converted;
    if (!isUtf8(text)) {
        converted = dbcTextAsUtf8(text);
        text = converted;
    }
    try {
        load.database = Parser(text).run();
    } catch (const Failure &f) {
        load.error = {std::string(fileName), f.line, f.column, f.message};
    }
    return load;
}

// Opens in binary mode, so carriage returns reach the parser unchanged and it skips them there.
// Open and read errors carry line and column 0, and an empty file reaches readDbc as empty text.
DbcLoad loadDbcFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        DbcLoad load;
        load.error = {path, 0, 0, "cannot open the file"};
        return load;
    }
    std::string bytes;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        bytes.resize(std::size_t(size));
        in.read(bytes.data(), size);
    }
    // tellg returns -1 on failure, and a short read leaves gcount below size; either gives the
    // read error.
    if (size < 0 || in.bad() || (size > 0 && in.gcount() != size)) {
        DbcLoad load;
        load.error = {path, 0, 0, "cannot read the file"};
        return load;
    }
    return readDbc(bytes, path);
}

} // namespace talvex::protocol
