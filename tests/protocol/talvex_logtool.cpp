// SPDX-License-Identifier: MIT
// Test helper for the log interop checks: lists, writes and converts candump and ASC logs with
// the protocol library's readers and writers, so that scripts can hold them against other tools.
#include "protocol/asc_log.h"
#include "protocol/candump_log.h"
#include "protocol/frame_stream.h"
#include "protocol/text.h"

#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

using namespace talvex::protocol;

namespace {

// Offers three modes, picked by main from the argument count and the first word. list prints each
// frame and the counts of dropped entry kinds. write builds records from standard-input lines.
// convert rereads one log and writes it in the other format. readLog and writeLog serve all modes:
// the file extension alone chooses ASC or candump on both sides. readLog counts FD, error and
// other entries instead of keeping them, and writeLog builds the whole text in memory before
// opening the output.
constexpr const char *kUsage =
    "usage: talvex-logtool list FILE\n"
    "         one line per frame: TIME_US Rx|Tx S|X D|R ID DLC DATA (DATA \"-\" when empty),\n"
    "         then \"# fd N\", \"# error N\", \"# other N\"; an ASC log also gives \"# date US\"\n"
    "         and \"# trigger US\" (its dates as microseconds since the epoch, local time)\n"
    "       talvex-logtool write OUT.log|OUT.asc   (stdin: TIME_US R|T GATEWAY_FRAME_TEXT)\n"
    "       talvex-logtool convert IN OUT          (candump .log <-> ASC .asc)\n"
    "exit 0 on success, 1 on an unreadable input line or file, 2 on a usage error\n";

bool isAsc(const std::string &path)
{
    // Case-sensitive check of the last four characters; ".ASC" or any other name is treated as
    // candump.
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".asc") == 0;
}

// Frames that are kept, tallies of the entry kinds dropped while reading, and the ASC header dates
// as epoch microseconds.
struct ReadLog {
    std::vector<LogRecord> frames;
    int fd = 0, error = 0, other = 0;
    std::optional<std::int64_t> dateUs, triggerUs;
};

std::optional<ReadLog> readLog(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    ReadLog log;
    // The ASC reader keeps state across lines, so dates from the header are still there after the
    // loop; candump input never passes through it.
    AscReader asc;
    std::string line;
    while (std::getline(in, line)) {
        const LogEntry entry = isAsc(path) ? asc.readLine(line) : parseCandumpLine(line);
        switch (entry.kind) {
        case LogEntryKind::Frame:
            log.frames.push_back(entry.record);
            break;
        case LogEntryKind::FdFrame:
            ++log.fd;
            break;
        case LogEntryKind::ErrorFrame:
            ++log.error;
            break;
        case LogEntryKind::Other:
            ++log.other;
            break;
        case LogEntryKind::Meta:
            break;
        }
    }
    // Header dates are read as local time, as the usage text states.
    if (asc.date())
        log.dateUs = epochUsFromLocal(*asc.date());
    if (asc.triggerDate())
        log.triggerUs = epochUsFromLocal(*asc.triggerDate());
    return log;
}

int list(const std::string &path)
{
    const auto log = readLog(path);
    if (!log) {
        std::cerr << "cannot read " << path << '\n';
        return 1;
    }
    for (const LogRecord &r : log->frames) {
        std::string line = std::to_string(r.timeUs);
        line += r.direction == Direction::Tx ? " Tx " : " Rx ";
        line += r.frame.extended ? "X " : "S ";
        line += r.frame.remote ? "R " : "D ";
        // The id is padded to 8 hex digits when extended and 3 when standard, so standard 0x12
        // prints as 012.
        appendHexUpper(line, r.frame.id, r.frame.extended ? 8 : 3);
        line += ' ' + std::to_string(r.frame.dlc) + ' ';
        // Remote and zero-length frames print '-' for DATA; for remote frames the loop prints no
        // bytes even when dlc is not zero.
        if (r.frame.remote || r.frame.dlc == 0)
            line += '-';
        for (std::size_t i = 0; !r.frame.remote && i < r.frame.dlc; ++i)
            appendHexUpper(line, r.frame.data[i], 2);
        std::cout << line << '\n';
    }
    std::cout << "# fd " << log->fd << "\n# error " << log->error << "\n# other " << log->other
              << '\n';
    if (log->dateUs)
        std::cout << "# date " << *log->dateUs << '\n';
    if (log->triggerUs)
        std::cout << "# trigger " << *log->triggerUs << '\n';
    return 0;
}

std::optional<std::int64_t> microseconds(std::string_view text)
{
    // Only 1 to 18 decimal digits are accepted; 18 nines stay below the int64 maximum of about
    // 9.22e18, so the sum cannot overflow. Signs, spaces and 19-digit values are rejected.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

int writeLog(const std::string &path, const std::vector<LogRecord> &records)
{
    std::string text;
    if (isAsc(path)) {
        // The writer is given the first record's time as its start, or 0 when there are no
        // records, in which case only the header and footer are written.
        const AscWriter writer(records.empty() ? 0 : records.front().timeUs);
        text = writer.header();
        for (const LogRecord &r : records)
            writer.appendFrame(text, r);
        text += AscWriter::footer();
    } else {
        for (const LogRecord &r : records)
            appendCandumpLine(text, r);
    }
    // The file is opened only after the whole text is built; status 1 means the stream failed on
    // open or on write.
    std::ofstream out(path, std::ios::binary);
    out << text;
    return out ? 0 : 1;
}

int write(const std::string &path)
{
    std::vector<LogRecord> records;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto words = logWords(line);
        // Blank lines are skipped; every other line must be three valid words, or the run stops
        // with status 1 and no file is written.
        if (words.empty())
            continue;
        LogRecord record;
        const auto time = words.size() == 3 ? microseconds(words[0]) : std::nullopt;
        const auto frame = words.size() == 3 ? parseGatewayFrameLine(words[2]) : std::nullopt;
        if (!time || !frame || (words[1] != "R" && words[1] != "T")) {
            std::cerr << "not TIME_US R|T FRAME: " << line << '\n';
            return 1;
        }
        record.timeUs = *time;
        // Only "T" means Tx; "R" gives Rx.
        record.direction = words[1] == "T" ? Direction::Tx : Direction::Rx;
        record.frame = frame->frame;
        records.push_back(record);
    }
    return writeLog(path, records);
}

int convert(const std::string &from, const std::string &to)
{
    auto log = readLog(from);
    if (!log) {
        std::cerr << "cannot read " << from << '\n';
        return 1;
    }
    // ASC times count from the measurement start; candump's from the epoch.
    const std::int64_t base = log->triggerUs.value_or(log->dateUs.value_or(0));
    // For example, a trigger of 1,000,000 us and a record at 2,500 give 1,002,500; the trigger
    // date wins over the header date, and with neither the times stay as they are. Channels are
    // cleared so that no channel name from the input reaches the output.
    for (LogRecord &r : log->frames) {
        r.timeUs += isAsc(from) ? base : 0;
        r.channel.clear();
    }
    return writeLog(to, log->frames);
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Any other shape, including a correct mode with the wrong number of arguments, prints the
    // usage and returns 2.
    if (args.size() == 2 && args[0] == "list")
        return list(args[1]);
    if (args.size() == 2 && args[0] == "write")
        return write(args[1]);
    if (args.size() == 3 && args[0] == "convert")
        return convert(args[1], args[2]);
    std::cerr << kUsage;
    return 2;
}
