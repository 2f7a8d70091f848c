// SPDX-License-Identifier: MIT
// Filling a GatewayStatus from the gateway fields of accepted configuration replies.
#include "gateway/gateway_status.h"

#include "protocol/gateway_identity.h"

namespace talvex::gateway {

namespace {

// Each byte becomes one character of the same code (Latin-1), and the explicit length keeps any
// zero bytes inside the text instead of ending it there.
QString text(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// The element `index` of an array field, or null when the reply named none of it.
template<typename T, std::size_t N> T *element(std::array<T, N> &array, int index)
{
    // A negative index or one past the end gives null. For example, with N = 2 an index of 2
    // yields nullptr, so the caller's fill reports nothing and writes nothing.
    return index >= 0 && std::size_t(index) < N ? &array[std::size_t(index)] : nullptr;
}

} // namespace

std::optional<StatusField> GatewayStatus::apply(const protocol::FieldUpdate &update)
{
    using protocol::GatewayField;
    // Creates the CAN part with its -1 defaults on the first CAN field of a reply. Later CAN
    // fields reuse and fill in that same object.
    const auto canStatus = [this]() -> CanStatus & {
        return can ? *can : can.emplace();
    };
    const auto pairStatus = [this]() -> PairStatus & {
        return pair ? *pair : pair.emplace();
    };
    // Generic over the target and value types, so one helper serves both the optional texts and
    // the plain ints. A null target leaves the status unchanged and returns no field.
    const auto fill = [](auto *target, auto value, StatusField filled) {
        if (!target)
            return std::optional<StatusField>();
        *target = value;
        return std::optional<StatusField>(filled);
    };
    // Every listed field returns from its own case; several fields can report the same
    // StatusField, such as all CAN settings reporting CanParameters.
    switch (update.field) {
    case GatewayField::Gateway:
        return fill(&gateway, text(update.text), StatusField::Gateway);
    case GatewayField::Mask:
        return fill(&mask, text(update.text), StatusField::Mask);
    case GatewayField::Mac:
        return fill(&mac, text(update.text), StatusField::Mac);
    case GatewayField::ComStatus:
        return fill(element(comStatus, update.index), text(update.text), StatusField::ComStatus);
    case GatewayField::CanSpecification:
        return fill(&canStatus().specification, update.number, StatusField::CanParameters);
    case GatewayField::CanBaudRate:
        return fill(&canStatus().baudRate, update.number, StatusField::CanParameters);
    case GatewayField::AcceptanceCode:
        return fill(element(canStatus().acceptanceCode, update.index), text(update.text),
                    StatusField::CanParameters);
    case GatewayField::AcceptanceMask:
        return fill(element(canStatus().acceptanceMask, update.index), text(update.text),
                    StatusField::CanParameters);
    case GatewayField::ErrorResponse:
        return fill(&canStatus().errorResponse, update.number, StatusField::CanParameters);
    case GatewayField::TimestampResponse:
        return fill(&canStatus().timestampResponse, update.number, StatusField::CanParameters);
    case GatewayField::BitTiming:
        // The first BTR element creates both timing texts as empty strings; the other element
        // stays empty until its own update arrives.
        return fill(element(bitTiming ? *bitTiming : bitTiming.emplace(), update.index),
                    text(update.text), StatusField::BitTiming);
    case GatewayField::Firmware:
        return fill(&firmware, text(update.text), StatusField::Firmware);
    case GatewayField::FirmwareCode:
        // The firmware text and its numeric code both report StatusField::Firmware, so the window
        // treats them as one part.
        return fill(&firmwareCode, update.number, StatusField::Firmware);
    case GatewayField::Mode:
        return fill(&mode, int(update.number), StatusField::Mode);
    case GatewayField::SerialRecord:
        return fill(element(comRecord, update.index), text(update.text), StatusField::ComRecord);
    case GatewayField::WebId:
        return fill(&webId, text(update.text), StatusField::WebId);
    case GatewayField::WebPassword:
        return fill(&webPassword, text(update.text), StatusField::WebPassword);
    case GatewayField::PairEnabled:
        return fill(&pairStatus().enabled, int(update.number), StatusField::PairLink);
    case GatewayField::PairProtocol:
        return fill(&pairStatus().protocol, int(update.number), StatusField::PairLink);
    case GatewayField::PairRole:
        return fill(&pairStatus().role, int(update.number), StatusField::PairLink);
    case GatewayField::PairRemoteIp:
        return fill(&pairRemoteIp, text(update.text), StatusField::PairRemoteIp);
    }
    // Reached only for a field value outside the listed enumerators; such an update fills nothing.
    return std::nullopt;
}

QString modeWord(int mode)
{
    // The protocol key is converted byte for byte as Latin-1.
    return QString::fromLatin1(protocol::modeKey(mode));
}

QString modeWord(const GatewayStatus &status)
{
    // A mode not read yet counts as 0, so it gets the same word as mode 0.
    return modeWord(status.mode.value_or(0));
}

} // namespace talvex::gateway
