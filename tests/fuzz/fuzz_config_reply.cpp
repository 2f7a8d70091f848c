// SPDX-License-Identifier: MIT
// Fuzzes the configuration reply parser: first byte picks the expected code, the rest is the reply.
#include "fuzz_check.h"
#include "protocol/config_replies.h"
#include "protocol/firmware.h"
#include "protocol/text.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace talvex::protocol;

namespace {

// The highest value each number field can take; -1 for a text field.
int highestNumber(GatewayField field)
{
    switch (field) {
    case GatewayField::CanSpecification:
    case GatewayField::CanBaudRate:
    case GatewayField::PairEnabled:
    case GatewayField::PairProtocol:
    case GatewayField::PairRole:
        return 9; // one decimal digit
    case GatewayField::ErrorResponse:
    case GatewayField::TimestampResponse:
    case GatewayField::Mode:
        return 1;
    default:
        return -1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // -4 .. 21 covers the console, every code and a few codes beyond the last.
    const int code = int(data[0] % 26) - 4;
    const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

    const ReplyResult result = parseConfigReply(code, text);
    if (code <= 0)
        FUZZ_CHECK(result.outcome == ReplyOutcome::Console);
    else if (code > kReplyCodeMax)
        FUZZ_CHECK(result.outcome == ReplyOutcome::Rejected);
    else
        FUZZ_CHECK(result.outcome != ReplyOutcome::Console);
    if (result.outcome == ReplyOutcome::Console || result.outcome == ReplyOutcome::Rejected)
        FUZZ_CHECK(result.updates.empty());

    for (const auto &update : result.updates) {
        // Every text a field carries comes from the reply, so it can never be longer.
        FUZZ_CHECK(update.text.size() <= text.size());
        if (const int highest = highestNumber(update.field); highest >= 0)
            FUZZ_CHECK(update.number >= 0 && update.number <= highest && update.text.empty());
        if (update.field == GatewayField::FirmwareCode)
            FUZZ_CHECK(ComputeFirmwareVersionCode(text) == update.number);
    }
    // A value beyond what its field can hold ends the reply: nothing follows it.
    for (std::size_t i = 0; i + 1 < result.updates.size(); ++i) {
        const FieldUpdate &update = result.updates[i];
        if (update.field == GatewayField::PairEnabled)
            FUZZ_CHECK(update.number <= 2);
        if (update.field == GatewayField::PairProtocol)
            FUZZ_CHECK(update.number <= 1);
    }
    if (code >= kReplyGateway && code <= kReplyCom2Status)
        FUZZ_CHECK(result.outcome == ReplyOutcome::Accepted && result.updates.size() == 1 &&
                   result.updates[0].text == trimSpaces(text));

    // A reply worth waiting for is still short of its length and has not been refused yet.
    if (const auto length = incompleteReplyLength(code, text)) {
        FUZZ_CHECK(*length > text.size() && *length <= 0xFF + 2);
        FUZZ_CHECK(text.size() < 2 || result.outcome != ReplyOutcome::Rejected ||
                   code == kReplyWebId || code == kReplyWebPassword);
    }
    return 0;
}
