// SPDX-License-Identifier: MIT
// Filling a GatewayStatus from the field updates of accepted configuration replies.
#include "gateway/gateway_status.h"

#include "protocol/gateway_identity.h"

#include <type_traits>

namespace talvex::gateway {

namespace {

using protocol::Control;

QString text(const std::string &bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

template<typename T> bool inRange(int index, const T &array)
{
    return index >= 0 && std::size_t(index) < array.size();
}

} // namespace

std::optional<StatusField> GatewayStatus::apply(const protocol::FieldUpdate &update)
{
    return std::visit(
        [this](const auto &u) -> std::optional<StatusField> {
            using T = std::decay_t<decltype(u)>;
            if constexpr (std::is_same_v<T, protocol::SetText>) {
                switch (u.control) {
                case Control::GatewayText:
                    gateway = text(u.text);
                    return StatusField::Gateway;
                case Control::MaskText:
                    mask = text(u.text);
                    return StatusField::Mask;
                case Control::MACText:
                    mac = text(u.text);
                    return StatusField::Mac;
                case Control::ComText:
                    if (!inRange(u.index, comStatus))
                        return std::nullopt;
                    comStatus[std::size_t(u.index)] = text(u.text);
                    return StatusField::ComStatus;
                case Control::ACCText:
                case Control::ACMText: {
                    if (u.index < 0 || u.index > 3)
                        return std::nullopt;
                    CanStatus &c = can ? *can : can.emplace();
                    auto &bytes =
                        u.control == Control::ACCText ? c.acceptanceCode : c.acceptanceMask;
                    bytes[std::size_t(u.index)] = text(u.text);
                    return StatusField::CanParameters;
                }
                case Control::BTRText: {
                    if (u.index < 0 || u.index > 1)
                        return std::nullopt;
                    auto &timing = bitTiming ? *bitTiming : bitTiming.emplace();
                    timing[std::size_t(u.index)] = text(u.text);
                    return StatusField::BitTiming;
                }
                case Control::WebIDText:
                    webId = text(u.text);
                    return StatusField::WebId;
                case Control::WebPasswdText:
                    webPassword = text(u.text);
                    return StatusField::WebPassword;
                case Control::TextPairDestIP:
                    pairRemoteIp = text(u.text);
                    return StatusField::PairRemoteIp;
                default:
                    return std::nullopt;
                }
            } else if constexpr (std::is_same_v<T, protocol::SelectIndex>) {
                CanStatus &c = can ? *can : can.emplace();
                switch (u.control) {
                case Control::CANSpecText:
                    c.specification = u.position;
                    break;
                case Control::CANBaudText:
                    c.baudRate = u.position;
                    break;
                case Control::ErrorResp:
                    c.errorResponse = u.position;
                    break;
                case Control::TimestampResp:
                    c.timestampResponse = u.position;
                    break;
                default:
                    return std::nullopt;
                }
                return StatusField::CanParameters;
            } else if constexpr (std::is_same_v<T, protocol::SetPanel>) {
                if (u.panel == protocol::Panel::FirVer) {
                    firmware = text(u.text);
                    return StatusField::Firmware;
                }
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, protocol::SelectTab>) {
                // The mode reply selects the tab of its mode.
                mode = u.tab;
                return StatusField::Mode;
            } else if constexpr (std::is_same_v<T, protocol::SetFirmwareCode>) {
                firmwareCode = u.code;
                return StatusField::Firmware;
            } else if constexpr (std::is_same_v<T, protocol::StoreSerialRecord>) {
                if (!inRange(u.port, comRecord))
                    return std::nullopt;
                comRecord[std::size_t(u.port)] = text(u.record);
                return StatusField::ComRecord;
            } else if constexpr (std::is_same_v<T, protocol::SetPairValue>) {
                PairStatus &p = pair ? *pair : pair.emplace();
                switch (u.which) {
                case protocol::PairValue::Enabled:
                    p.enabled = u.value;
                    break;
                case protocol::PairValue::Protocol:
                    p.protocol = u.value;
                    break;
                case protocol::PairValue::Role:
                    p.role = u.value;
                    break;
                }
                return StatusField::PairLink;
            } else if constexpr (std::is_same_v<T, protocol::SetPairRemoteIp>) {
                pairRemoteIp = text(u.text);
                return StatusField::PairRemoteIp;
            } else {
                // Check box and option groups mirror the pair values already taken.
                return std::nullopt;
            }
        },
        update);
}

QString modeWord(int mode)
{
    return QString::fromLatin1(protocol::modeKey(mode));
}

QString modeWord(const GatewayStatus &status)
{
    return modeWord(status.mode.value_or(0));
}

} // namespace talvex::gateway
