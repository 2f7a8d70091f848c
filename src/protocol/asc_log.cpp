// SPDX-License-Identifier: MIT
// Writing and reading ASC logs: the header and its dates, classic frame lines, and the CANFD,
// error and event lines a reader meets in files from other tools.
#include "protocol/asc_log.h"

#include "protocol/text.h"

#include <array>
#include <ctime>

namespace talvex::protocol {

namespace {

// Indexed by month - 1 when writing; monthNumber compares against it without regard to case, so
// "NOV" and "nov" read as November.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Indexed by the day count since 1970-01-01 modulo 7, shifted in ascDateText so that index 0 falls
// on a Sunday.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Flags of a CANFD line: the frame is a remote frame; the frame is a CAN FD frame.
constexpr std::uint32_t kFdLineRemote = 0x10;
// readFd tests this flag before kFdLineRemote, so a line carrying both counts as an FdFrame.
constexpr std::uint32_t kFdLineFdf = 0x1000;

// Lowercases ASCII only and ignores the C locale, so "PM", "Pm" and "pm" compare equal under any
// locale.
char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool sameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// Accepts plain digits only, with no sign or blanks; the default limit of 9 digits keeps the
// result below 10^9 and so within int, and callers pass 2 or 4 to bound days, lengths and years.
std::optional<int> decimal(std::string_view text, std::size_t maxDigits = 9)
{
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Returns the month as 1 to 12: the English abbreviations are tried first, then the three German
// spellings that differ from them.
std::optional<int> monthNumber(std::string_view name)
{
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (sameText(name, kMonths[i]))
            return int(i) + 1;
    }
    if (sameText(name, "Mai"))
        return 5;
    if (sameText(name, "Okt"))
        return 10;
    if (sameText(name, "Dez"))
        return 12;
    return std::nullopt;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
std::int64_t daysFromCivil(int year, int month, int day)
{
    // Counts years from March so that the leap day ends a year; 1970-01-01 gives year 1969, era 4,
    // yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 * 146097 + 135080 - 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return std::int64_t(era) * 146097 + dayOfEra - 719468;
}

// Writes the last two decimal digits with zero padding: 7 becomes "07" and 123 becomes "23".
void appendTwoDigits(std::string &out, int value)
{
    out += char('0' + value / 10 % 10);
    out += char('0' + value % 10);
}

// Pads on the right with spaces; a text longer than width is kept whole, so the column simply
// grows.
void appendPadded(std::string &out, std::string_view text, std::size_t width)
{
    out += text;
    if (text.size() < width)
        out.append(width - text.size(), ' ');
}

bool isBit(std::string_view word)
{
    return word == "0" || word == "1";
}

} // namespace

std::string ascDateText(const AscDate &date)
{
    const std::int64_t days = daysFromCivil(date.year, date.month, date.day);
    // Day 0 gives (0 + 11) % 7 = 4, "Thu"; the +11 keeps the sum positive for dates before 1970,
    // where the C++ remainder takes the dividend's sign.
    const auto weekday = std::size_t(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    // Hour 0 is written as 12 am, 12 as 12 pm and 13 as 1 pm.
    const int hour12 = date.hour % 12 == 0 ? 12 : date.hour % 12;
    std::string text;
    text += kWeekdays[weekday];
    text += ' ';
    // A month outside 1 to 12 is written as "Jan" rather than read from outside the table.
    text += kMonths[std::size_t(date.month >= 1 && date.month <= 12 ? date.month - 1 : 0)];
    text += ' ';
    appendTwoDigits(text, date.day);
    text += ' ';
    appendTwoDigits(text, hour12);
    text += ':';
    appendTwoDigits(text, date.minute);
    text += ':';
    appendTwoDigits(text, date.second);
    text += '.';
    // Milliseconds always take three digits: 5 is written as "005".
    text += char('0' + date.millisecond / 100 % 10);
    appendTwoDigits(text, date.millisecond % 100);
    text += date.hour < 12 ? " am " : " pm ";
    text += std::to_string(date.year);
    return text;
}

std::optional<AscDate> parseAscDate(std::string_view text)
{
    auto words = logWords(text);
    // A first word that is not a month is taken to be the weekday and is dropped without being
    // checked.
    if (!words.empty() && !monthNumber(words[0]))
        words.erase(words.begin()); // the weekday
    // Four words are month, day, clock and year; a fifth sits before the year and must be am or
    // pm.
    if (words.size() != 4 && words.size() != 5)
        return std::nullopt;
    AscDate date;
    const auto month = monthNumber(words[0]);
    const auto day = decimal(words[1], 2);
    const auto year = decimal(words.back(), 4);
    if (!month || !day || !year)
        return std::nullopt;
    date.month = *month;
    date.day = *day;
    date.year = *year;

    // hh:mm:ss with optional .mmm
    const std::string_view clock = words[2];
    // The clock is fixed-width "hh:mm:ss", so "9:05:00" is refused.
    if (clock.size() < 8 || clock[2] != ':' || clock[5] != ':')
        return std::nullopt;
    const auto hour = decimal(clock.substr(0, 2));
    const auto minute = decimal(clock.substr(3, 2));
    const auto second = decimal(clock.substr(6, 2));
    if (!hour || !minute || !second)
        return std::nullopt;
    // The fraction gives milliseconds from at most its first three digits: ".5" gives 500, ".12"
    // gives 120 and ".123456" gives 123, and longer tails must still be digits, up to nine of
    // them.
    if (clock.size() > 8) {
        const std::string_view fraction = clock.substr(9);
        if (clock[8] != '.' || fraction.empty() || fraction.size() > 9 || !decimal(fraction))
            return std::nullopt;
        const auto millis = decimal(fraction.substr(0, 3));
        date.millisecond = *millis * (fraction.size() == 1 ? 100 : fraction.size() == 2 ? 10 : 1);
    }
    date.hour = *hour;
    date.minute = *minute;
    date.second = *second;
    // On a 12-hour clock the hour must be 1 to 12: 12 am becomes 0, 12 pm stays 12 and 1 pm
    // becomes 13.
    if (words.size() == 5) {
        const bool pm = sameText(words[3], "pm");
        if ((!pm && !sameText(words[3], "am")) || date.hour < 1 || date.hour > 12)
            return std::nullopt;
        date.hour = date.hour % 12 + (pm ? 12 : 0);
    }
    // A second of 60 is let through for a leap second; the day is only held to 1 to 31, whatever
    // the month.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.hour > 23 ||
        date.minute > 59 || date.second > 60 || date.year < 1970)
        return std::nullopt;
    return date;
}

AscDate localAscDate(std::int64_t epochUs)
{
    // Floors instead of truncating so that times before the epoch round down: epochUs -1 gives
    // epochMs -1, seconds -1 and millisecond 999.
    const std::int64_t epochMs = epochUs >= 0 ? epochUs / 1000 : (epochUs - 999) / 1000;
    const std::time_t seconds = std::time_t(epochMs >= 0 ? epochMs / 1000 : (epochMs - 999) / 1000);
    std::tm local{};
    // POSIX's reentrant form, which uses the system time zone.
    localtime_r(&seconds, &local);
    AscDate date;
    date.year = local.tm_year + 1900;
    date.month = local.tm_mon + 1;
    date.day = local.tm_mday;
    date.hour = local.tm_hour;
    date.minute = local.tm_min;
    date.second = local.tm_sec;
    date.millisecond = int(epochMs - std::int64_t(seconds) * 1000);
    return date;
}

std::optional<std::int64_t> epochUsFromLocal(const AscDate &date)
{
    std::tm local{};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_hour = date.hour;
    local.tm_min = date.minute;
    local.tm_sec = date.second;
    // -1 lets mktime decide whether daylight saving time is in force at that local time.
    local.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1))
        return std::nullopt;
    return (std::int64_t(seconds) * 1000 + date.millisecond) * 1000;
}

// Floors the start to whole milliseconds, so 1'234'567 becomes 1'234'000 and -1 becomes -1000.
// date_ reads startUs_, which is set first only because it is declared before date_.
AscWriter::AscWriter(std::int64_t startUs, int channel)
    : startUs_(startUs - ((startUs % 1000) + 1000) % 1000), channel_(channel),
      date_(localAscDate(startUs_))
{
}

std::string AscWriter::header() const
{
    const std::string date = ascDateText(date_);
    std::string text;
    text += "date " + date + '\n';
    text += "base hex  timestamps absolute\n";
    text += "internal events logged\n";
    text += "Begin Triggerblock " + date + '\n';
    // The start event sits at time 0, since every frame time counts from startUs_.
    appendLogSeconds(text, 0, 4);
    text += " Start of measurement\n";
    return text;
}

void AscWriter::appendFrame(std::string &out, const LogRecord &record) const
{
    const CanFrame &frame = record.frame;
    // A frame older than the start is clamped to 0 so that no negative time is written.
    appendLogSeconds(out, record.timeUs > startUs_ ? record.timeUs - startUs_ : 0, 4);
    out += ' ';
    out += std::to_string(channel_);
    out += "  ";
    std::string id;
    appendHexUpper(id, frame.id, frame.extended ? 8 : 3);
    // Vector writes identifiers without leading zeros.
    id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
    if (frame.extended)
        id += 'x';
    // Fixed widths keep the direction and data columns lined up for any identifier shorter than 15
    // characters.
    appendPadded(out, id, 15);
    out += ' ';
    appendPadded(out, record.direction == Direction::Tx ? "Tx" : "Rx", 4);
    out += frame.remote ? " r " : " d ";
    appendHexUpper(out, frame.dlc, 1);
    // A remote frame lists no data, whatever its DLC; the loop is also bounded by the size of the
    // data array, so a DLC beyond it writes only the bytes the array holds.
    if (!frame.remote) {
        for (std::size_t i = 0; i < frame.dlc && i < frame.data.size(); ++i) {
            out += ' ';
            appendHexUpper(out, frame.data[i], 2);
        }
    }
    out += '\n';
}

LogEntry AscReader::readLine(std::string_view line)
{
    LogEntry entry;
    line = trimBlanks(line);
    const auto words = logWords(line);
    entry.kind = LogEntryKind::Meta;
    // Blank lines and "//" comments are returned as Meta.
    if (words.empty() || line.substr(0, 2) == "//")
        return entry;
    if (sameText(words[0], "date")) {
        // The rest of the line after "date" is parsed; a date that cannot be read leaves date_
        // empty.
        date_ = parseAscDate(line.substr(words[0].size()));
        return entry;
    }
    if (sameText(words[0], "base")) {
        // In "base hex  timestamps absolute" the second word gives the radix and the fourth the
        // time mode.
        decimal_ = words.size() > 1 && sameText(words[1], "dec");
        relativeTimes_ = words.size() > 3 && sameText(words[3], "relative");
        return entry;
    }
    if (sameText(words[0], "internal") ||
        (sameText(words[0], "no") && words.size() > 1 && sameText(words[1], "internal")))
        return entry;
    // "Begin" resets lastTimeUs_, so relative times are summed afresh in each trigger block. The
    // date is cut out by pointer offset because the words are views into line.
    if (words.size() >= 2 && sameText(words[1], "triggerblock")) {
        if (sameText(words[0], "begin")) {
            const auto rest =
                line.substr(std::size_t(words[1].data() - line.data()) + words[1].size());
            triggerDate_ = parseAscDate(rest);
            lastTimeUs_ = 0;
            return entry;
        }
        if (sameText(words[0], "end"))
            return entry;
    }

    entry.kind = LogEntryKind::Other;
    // From here on a line must start with a time, and a line without a time or a second word stays
    // Other.
    const auto time = parseLogSeconds(words[0]);
    if (!time || words.size() < 2)
        return entry;
    // Summing relative times stops at the latest time a log line can hold, on a hostile file.
    constexpr std::int64_t kLatest = 999'999'999'999'999'999;
    // Relative times saturate: with lastTimeUs_ = kLatest - 5 and a time of 10 the result is
    // kLatest.
    entry.record.timeUs = !relativeTimes_                 ? *time
                          : lastTimeUs_ > kLatest - *time ? kLatest
                                                          : lastTimeUs_ + *time;
    // Updated before the line is checked further, so in relative files a malformed or meta line
    // still moves the running time.
    lastTimeUs_ = entry.record.timeUs;
    // "Start of measurement" becomes Meta with an empty record, but its time has already been
    // taken into lastTimeUs_.
    if (words.size() == 4 && sameText(words[1], "start") && sameText(words[2], "of") &&
        sameText(words[3], "measurement")) {
        entry.kind = LogEntryKind::Meta;
        entry.record = {};
        return entry;
    }
    if (sameText(words[1], "CANFD"))
        return readFd(words, std::move(entry));
    // A second word that is not a decimal channel number gives a default entry.
    if (!decimal(words[1]))
        return LogEntry{};
    entry.record.channel = std::string(words[1]);
    if (words.size() == 3 && sameText(words[2], "ErrorFrame")) {
        entry.kind = LogEntryKind::ErrorFrame;
        return entry;
    }
    return readClassic(words, std::move(entry));
}

// <time> <channel> <id>[x] Rx|Tx d <dlc> <data...> | r [<dlc>], perhaps with more fields after.
LogEntry AscReader::readClassic(const std::vector<std::string_view> &words, LogEntry entry) const
{
    // At least the time, channel, identifier, direction and "d" or "r".
    if (words.size() < 5)
        return {};
    LogRecord &record = entry.record;
    CanFrame &frame = record.frame;
    if (!readId(words[2], frame))
        return {};
    if (words[3] == "Tx")
        record.direction = Direction::Tx;
    else if (words[3] != "Rx")
        return {};
    if (sameText(words[4], "r")) {
        frame.remote = true;
        // Files from before version 8.5 give no DLC, perhaps named fields ("Length = 0"). Any
        // other word there is a DLC: one that is not one (or beyond the field's 4 bits) makes the
        // line unreadable rather than a remote frame of DLC 0.
        const bool namedField = words.size() > 6 && words[6] == "=";
        if (words.size() > 5 && !namedField) {
            const auto dlc = number(words[5]);
            // A remote DLC may be up to 15 and up to two characters long, so both "F" in hex and
            // "15" in decimal fit.
            if (!dlc || *dlc > 15 || words[5].size() > 2)
                return {};
            frame.dlc = std::uint8_t(*dlc);
        }
        entry.kind = LogEntryKind::Frame;
        return entry;
    }
    if (!sameText(words[4], "d") || words.size() < 6)
        return {};
    const auto dlc = number(words[5]);
    // The DLC must be a single character of at most 8, with a word for each data byte: DLC 2 needs
    // 8 words. Words after the data are ignored.
    if (!dlc || words[5].size() != 1 || *dlc > 8 || words.size() < 6 + std::size_t(*dlc))
        return {};
    frame.dlc = std::uint8_t(*dlc);
    for (std::size_t i = 0; i < frame.dlc; ++i) {
        const auto byte = number(words[6 + i]);
        // Up to three characters allow decimal "255"; any value above 0xFF is refused.
        if (!byte || *byte > 0xFF || words[6 + i].size() > 3)
            return {};
        frame.data[i] = std::uint8_t(*byte);
    }
    entry.kind = LogEntryKind::Frame;
    return entry;
}

// <time> CANFD <channel> Rx|Tx <id>[x] [<name>] <brs> <esi> <dlc> <length> <data...>
// <duration> <bits> <flags> ...: an FD frame when the flags say so, else a classic one.
LogEntry AscReader::readFd(const std::vector<std::string_view> &words, LogEntry entry) const
{
    // Nine words are needed because words[5] to words[8] are tested below, before it is known
    // whether a name is present.
    if (words.size() < 9 || !decimal(words[2]))
        return {};
    LogRecord &record = entry.record;
    record.channel = std::string(words[2]);
    if (words[3] == "Tx")
        record.direction = Direction::Tx;
    else if (words[3] != "Rx")
        return {};
    CanFrame &frame = record.frame;
    if (!readId(words[4], frame))
        return {};
    std::size_t at = 5;
    // The line counts as unnamed when words[5] to words[8] look like BRS, ESI, a one-hex-digit DLC
    // and a length of up to two decimal digits; otherwise words[5] is taken as a name and every
    // later field moves one word along.
    const bool named = !(isBit(words[5]) && isBit(words[6]) && words[7].size() == 1 &&
                         hexDigitValue(words[7][0]) >= 0 && decimal(words[8], 2));
    if (named)
        at = 6;
    if (words.size() < at + 4 || !isBit(words[at]) || !isBit(words[at + 1]))
        return {};
    const auto dlc = hexNumber(words[at + 2]);
    const auto length = decimal(words[at + 3], 2);
    if (!dlc || words[at + 2].size() != 1 || !length || *length > 64)
        return {};
    const std::size_t dataAt = at + 4;
    // Skips the data, the duration and the bit count: unnamed with length 8 gives dataAt 9, data
    // in words 9 to 16, and flags at 19, so the line needs 20 words.
    const std::size_t flagsAt = dataAt + std::size_t(*length) + 2;
    if (words.size() <= flagsAt)
        return {};
    const auto flags = hexNumber(words[flagsAt]);
    if (!flags)
        return {};
    // An FD frame keeps its time, channel and direction, but its frame is reset to the default.
    if ((*flags & kFdLineFdf) != 0) {
        entry.kind = LogEntryKind::FdFrame;
        frame = {};
        return entry;
    }
    // A remote frame takes its DLC from the DLC field and ignores any data words.
    if ((*flags & kFdLineRemote) != 0) {
        frame.remote = true;
        frame.dlc = std::uint8_t(*dlc);
        entry.kind = LogEntryKind::Frame;
        return entry;
    }
    // Data bytes are read as two hex digits whatever the "base" line said; a classic frame needs a
    // length of at most 8 that equals its DLC.
    if (*length > 8 || *dlc != std::uint32_t(*length))
        return {};
    frame.dlc = std::uint8_t(*length);
    for (std::size_t i = 0; i < frame.dlc; ++i) {
        const auto byte = hexNumber(words[dataAt + i]);
        if (!byte || words[dataAt + i].size() != 2)
            return {};
        frame.data[i] = std::uint8_t(*byte);
    }
    entry.kind = LogEntryKind::Frame;
    return entry;
}

std::optional<std::uint32_t> AscReader::number(std::string_view text) const
{
    // Hex by default; "base dec" switches identifiers, classic DLCs and classic data to decimal.
    if (!decimal_)
        return hexNumber(text);
    const auto value = decimal(text);
    return value ? std::optional<std::uint32_t>(std::uint32_t(*value)) : std::nullopt;
}

bool AscReader::readId(std::string_view text, CanFrame &frame) const
{
    // A trailing "x" or "X" marks an extended identifier, which may then go up to kMaxExtendedId
    // instead of kMaxStandardId.
    frame.extended = !text.empty() && lower(text.back()) == 'x';
    if (frame.extended)
        text.remove_suffix(1);
    const auto id = number(text);
    if (!id || *id > (frame.extended ? kMaxExtendedId : kMaxStandardId))
        return false;
    frame.id = *id;
    return true;
}

} // namespace talvex::protocol
