// SPDX-License-Identifier: MIT
// Parsing dotted quads, host names and scan targets.
#include "protocol/address_target.h"

#include <algorithm>
#include <cctype>

namespace talvex::protocol {

namespace {

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// A decimal number from 0 to max without leading zeros.
std::optional<unsigned> decimal(std::string_view text, unsigned max)
{
    // At most five digits are taken, so the value cannot overflow before it is compared with max.
    // A leading zero is refused, so "08" fails while "0" passes.
    if (!allDigits(text) || text.size() > 5 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text)
        value = value * 10 + unsigned(c - '0');
    if (value > max)
        return std::nullopt;
    return value;
}

bool isHexNumber(std::string_view text)
{
    if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    return std::all_of(text.begin() + 2, text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

bool isLabel(std::string_view label)
{
    // A label has 1 to 63 characters, uses only letters, digits and hyphens, and neither starts
    // nor ends with a hyphen.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    });
}

std::string quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

} // namespace

std::optional<Ipv4> parseDottedQuad(std::string_view text)
{
    Ipv4 address = 0;
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        // The first three parts must end in a dot and the fourth must not. "1.2.3" fails at the
        // third part, and "1.2.3.4.5" fails at the fourth.
        if ((part < 3) != (dot != std::string_view::npos))
            return std::nullopt;
        const auto value = decimal(text.substr(0, dot), 255);
        if (!value)
            return std::nullopt;
        address = address << 8 | *value;
        text = part < 3 ? text.substr(dot + 1) : std::string_view();
    }
    return address;
}

std::string formatIpv4(Ipv4 address)
{
    return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 0xFF) + '.' +
           std::to_string(address >> 8 & 0xFF) + '.' + std::to_string(address & 0xFF);
}

bool isAcceptedHost(std::string_view text)
{
    if (parseDottedQuad(text))
        return true;
    std::string_view name = text;
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1); // a fully qualified name
    // The length check applies after any final dot is removed. An empty name, or one of 254 or
    // more characters, is refused.
    if (name.empty() || name.size() > 253)
        return false;
    std::string_view last;
    while (!name.empty()) {
        const std::size_t dot = name.find('.');
        last = name.substr(0, dot);
        // An empty label between two dots, as in "a..b", fails this check.
        if (!isLabel(last))
            return false;
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    // A numeric last label makes the C library read the whole text as an address.
    return !allDigits(last) && !isHexNumber(last);
}

// A slash makes the text a CIDR block, even if it also contains a dash. Otherwise a dash makes it
// a range, and anything else must be a single address.
TargetParse parseTarget(std::string_view text)
{
    const auto fail = [&](const std::string &why) {
        return TargetParse{std::nullopt, quoted(text) + ": " + why};
    };
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const auto base = parseDottedQuad(text.substr(0, slash));
        const auto prefix = decimal(text.substr(slash + 1), 32);
        if (!base)
            return fail("not an address in dotted-quad form before the \"/\"");
        if (!prefix)
            return fail("the prefix length after \"/\" must be 0 to 32");
        const std::uint64_t size = std::uint64_t(1) << (32 - *prefix);
        const Ipv4 first = Ipv4(*base & ~Ipv4(size - 1));
        const Ipv4 last = Ipv4(first + (size - 1));
        if (size >= 4)
            return {AddressRange{first + 1, last - 1}, {}};
        return {AddressRange{first, last}, {}};
    }
    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        const auto first = parseDottedQuad(text.substr(0, dash));
        if (!first)
            return fail("not an address in dotted-quad form before the \"-\"");
        const std::string_view end = text.substr(dash + 1);
        std::optional<Ipv4> last = parseDottedQuad(end);
        if (!last) {
            const auto lastPart = decimal(end, 255);
            if (!lastPart)
                return fail("the range must end in an address or a last part of 0 to 255");
            last = (*first & 0xFFFFFF00u) | *lastPart;
        }
        if (*last < *first)
            return fail("the range ends before it starts");
        return {AddressRange{*first, *last}, {}};
    }
    if (const auto address = parseDottedQuad(text))
        return {AddressRange{*address, *address}, {}};
    return fail("not an address in dotted-quad form, a range or a CIDR block");
}

// The first bad target ends the parse with its error. The rest are sorted, merged and then
// expanded into single addresses.
TargetListParse parseTargets(const std::vector<std::string> &targets)
{
    std::vector<AddressRange> ranges;
    for (const std::string &target : targets) {
        TargetParse parse = parseTarget(target);
        if (!parse.range)
            return {{}, parse.error};
        ranges.push_back(*parse.range);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange &a, const AddressRange &b) { return a.first < b.first; });
    // Overlapping targets count each address once.
    std::vector<AddressRange> merged;
    for (const AddressRange &r : ranges) {
        if (!merged.empty() && std::uint64_t(r.first) <= std::uint64_t(merged.back().last) + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    std::uint64_t count = 0;
    for (const AddressRange &r : merged)
        count += r.size();
    // The count is checked before any memory is reserved.
    if (count > kMaxTargetAddresses)
        return {{}, "more than " + std::to_string(kMaxTargetAddresses) + " addresses in one run"};
    TargetListParse result;
    result.addresses.reserve(std::size_t(count));
    // The 64-bit counter lets the loop stop even when a range ends at 255.255.255.255.
    for (const AddressRange &r : merged)
        for (std::uint64_t a = r.first; a <= r.last; ++a)
            result.addresses.push_back(Ipv4(a));
    return result;
}

} // namespace talvex::protocol
