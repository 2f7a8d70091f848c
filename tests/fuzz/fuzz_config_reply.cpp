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

// Every text an update carries comes from the reply, so it can never be longer.
std::size_t textSize(const FieldUpdate &update)
{
    if (const auto *set = std::get_if<SetText>(&update))
        return set->text.size();
    if (const auto *record = std::get_if<StoreSerialRecord>(&update))
        return record->record.size();
    if (const auto *ip = std::get_if<SetPairRemoteIp>(&update))
        return ip->text.size();
    if (const auto *panel = std::get_if<SetPanel>(&update); panel && panel->panel == Panel::FirVer)
        return panel->text.size();
    return 0;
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
        FUZZ_CHECK(textSize(update) <= text.size());
        if (const auto *select = std::get_if<SelectIndex>(&update))
            FUZZ_CHECK(select->position >= 0 && select->position <= 9);
        if (const auto *check = std::get_if<SetCheck>(&update))
            FUZZ_CHECK(check->state >= 0 && check->state <= 2);
        if (const auto *option = std::get_if<SelectOption>(&update))
            FUZZ_CHECK(option->button == 0 || option->button == 1);
        if (const auto *firmware = std::get_if<SetFirmwareCode>(&update))
            FUZZ_CHECK(ComputeFirmwareVersionCode(text) == firmware->code);
    }
    if (code >= kReplyGateway && code <= kReplyCom2Status)
        FUZZ_CHECK(result.outcome == ReplyOutcome::Accepted && result.updates.size() == 1 &&
                   std::get<SetText>(result.updates[0]).text == trimSpaces(text));

    // A reply worth waiting for is still short of its length and has not been refused yet.
    if (const auto length = incompleteReplyLength(code, text)) {
        FUZZ_CHECK(*length > text.size() && *length <= 0xFF + 2);
        FUZZ_CHECK(text.size() < 2 || result.outcome != ReplyOutcome::Rejected ||
                   code == kReplyWebId || code == kReplyWebPassword);
    }
    return 0;
}
