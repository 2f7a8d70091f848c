// SPDX-License-Identifier: MIT
// IPv4 addresses as a user types them: strict dotted quads, host names, and the targets of a scan
// or a provisioning run (an address, a range, a CIDR block).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvex::protocol {

using Ipv4 = std::uint32_t;

// "a.b.c.d" with four decimal parts of 0 to 255, no leading zeros (the C library would read "010"
// as octal), nothing else.
std::optional<Ipv4> parseDottedQuad(std::string_view text);
std::string formatIpv4(Ipv4 address);

// Whether text may name a gateway: a strict dotted quad, or a host name whose last label is not a
// number. The C library's short and numeric forms ("127.1", "500", "10.1.2", "0x7f000001")
// silently aim at another address, so they are refused.
bool isAcceptedHost(std::string_view text);

// Inclusive range of addresses.
struct AddressRange {
    Ipv4 first = 0;
    Ipv4 last = 0;
    std::uint64_t size() const { return std::uint64_t(last) - first + 1; }
    bool contains(Ipv4 address) const { return address >= first && address <= last; }
    friend bool operator==(const AddressRange &, const AddressRange &) = default;
};

struct TargetParse {
    std::optional<AddressRange> range;
    std::string error; // why text is not a target, when range is empty
};

// "10.0.0.5", "10.0.0.5-10.0.0.40", "10.0.0.5-40" or "10.0.0.0/24". A block's network and
// broadcast addresses are left out up to a /30, as no host answers there.
TargetParse parseTarget(std::string_view text);

constexpr std::uint64_t kMaxTargetAddresses = 65536;

struct TargetListParse {
    std::vector<Ipv4> addresses; // ascending, each once
    std::string error;           // the first target that is wrong, or a list that is too long
};

// Every address of the targets, each once, in ascending order; more than kMaxTargetAddresses in
// all is an error.
TargetListParse parseTargets(const std::vector<std::string> &targets);

} // namespace talvex::protocol
