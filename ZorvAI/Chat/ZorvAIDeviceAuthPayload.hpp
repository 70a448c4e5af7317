#pragma once
// The text a chat device signs to answer a gateway's connect challenge (its third version: eleven
// fields joined by "|", unescaped), and the signed device block that carries the signature in the
// connect request. Free functions; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZorvAI/Chat/ZorvAIChatWireFormat.hpp"
#include "ZorvAI/Chat/ZorvAIDeviceIdentityStore.hpp"

namespace zorv::ZorvAIDeviceAuthPayload {

std::string buildV3(std::string_view deviceId, std::string_view clientId, std::string_view clientMode,
                    std::string_view role, const std::vector<std::string>& scopes, std::int64_t signedAtMs,
                    const std::optional<std::string>& token, std::string_view nonce,
                    const std::optional<std::string>& platform,
                    const std::optional<std::string>& deviceFamily);

// Trimmed of white space and line breaks, with only the letters A to Z lower-cased; "" for nothing.
std::string normalizeMetadataField(const std::optional<std::string>& value);

// The device block signed now; nothing when the identity's keys are unusable.
std::optional<ZorvAIChatWireFormat::DeviceBlock> signedDevice(
    const ZorvAIDeviceIdentity& identity, std::string_view clientId, std::string_view clientMode,
    std::string_view role, const std::vector<std::string>& scopes, const std::optional<std::string>& token,
    std::string_view nonce, const std::optional<std::string>& platform,
    const std::optional<std::string>& deviceFamily);
// The same with a given signing time (milliseconds since 1970), for a caller that reads the time once.
std::optional<ZorvAIChatWireFormat::DeviceBlock> signedDevice(
    const ZorvAIDeviceIdentity& identity, std::string_view clientId, std::string_view clientMode,
    std::string_view role, const std::vector<std::string>& scopes, const std::optional<std::string>& token,
    std::string_view nonce, const std::optional<std::string>& platform,
    const std::optional<std::string>& deviceFamily, std::int64_t signedAtMs);

}  // namespace zorv::ZorvAIDeviceAuthPayload
