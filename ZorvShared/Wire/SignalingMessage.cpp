#include "ZorvShared/Wire/SignalingMessage.hpp"

#include <concepts>
#include <type_traits>

#include "ZorvShared/Wire/WholeMessage.hpp"

namespace zorv {

namespace {

// The signaling socket writes and reads dates as ISO-8601 text. No message has a date field today;
// the options are kept so that one added later is coded the way the other end expects.
constexpr wire::CodingOptions kSignalingCoding{wire::DateCoding::iso8601};

// Payloads addressed to one device carry toDeviceId; a few carry it only sometimes.
template <class P>
concept AddressedPayload = std::same_as<decltype(P::toDeviceId), std::string>;
template <class P>
concept MaybeAddressedPayload = std::same_as<decltype(P::toDeviceId), std::optional<std::string>>;

}  // namespace

std::string_view SignalingMessage::typeName() const { return wire::caseName(*this); }

std::optional<std::string> SignalingMessage::routingTarget() const {
    return std::visit(
        [](const auto& payload) -> std::optional<std::string> {
            using P = std::decay_t<decltype(payload)>;
            if constexpr (AddressedPayload<P>) {
                return payload.toDeviceId;
            } else if constexpr (MaybeAddressedPayload<P>) {
                return payload.toDeviceId;
            } else {
                return std::nullopt;
            }
        },
        value);
}

Result<SignalingMessage, wire::DecodeError> decodeSignalingMessage(std::string_view utf8) {
    return wire::decodeWholeMessage<SignalingMessage>(utf8, kSignalingCoding);
}

Result<SignalingMessage, wire::DecodeError> decodeSignalingMessage(std::span<const std::uint8_t> bytes) {
    return decodeSignalingMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::string, wire::EncodeError> encodeSignalingMessage(const SignalingMessage& message) {
    return wire::encodeJson(message, kSignalingCoding);
}

}  // namespace zorv
