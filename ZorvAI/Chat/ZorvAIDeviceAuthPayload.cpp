#include "ZorvAI/Chat/ZorvAIDeviceAuthPayload.hpp"

#include <chrono>

#include "Platform/Encoding.hpp"

namespace zorv::ZorvAIDeviceAuthPayload {

std::string buildV3(std::string_view deviceId, std::string_view clientId, std::string_view clientMode,
                    std::string_view role, const std::vector<std::string>& scopes, std::int64_t signedAtMs,
                    const std::optional<std::string>& token, std::string_view nonce,
                    const std::optional<std::string>& platform,
                    const std::optional<std::string>& deviceFamily) {
    std::string joinedScopes;
    for (std::size_t i = 0; i < scopes.size(); ++i) joinedScopes += (i ? "," : "") + scopes[i];
    std::string text = "v3";
    for (std::string_view field : {deviceId, clientId, clientMode, role, std::string_view(joinedScopes)}) {
        text += '|';
        text += field;
    }
    text += '|' + std::to_string(signedAtMs) + '|' + token.value_or("") + '|';
    text += nonce;
    text += '|' + normalizeMetadataField(platform) + '|' + normalizeMetadataField(deviceFamily);
    return text;
}

std::string normalizeMetadataField(const std::optional<std::string>& value) {
    if (!value) return {};
    std::string text(trimWhitespaceAndNewlines(*value));
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<ZorvAIChatWireFormat::DeviceBlock> signedDevice(
    const ZorvAIDeviceIdentity& identity, std::string_view clientId, std::string_view clientMode,
    std::string_view role, const std::vector<std::string>& scopes, const std::optional<std::string>& token,
    std::string_view nonce, const std::optional<std::string>& platform,
    const std::optional<std::string>& deviceFamily) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    return signedDevice(identity, clientId, clientMode, role, scopes, token, nonce, platform, deviceFamily,
                        now);
}

std::optional<ZorvAIChatWireFormat::DeviceBlock> signedDevice(
    const ZorvAIDeviceIdentity& identity, std::string_view clientId, std::string_view clientMode,
    std::string_view role, const std::vector<std::string>& scopes, const std::optional<std::string>& token,
    std::string_view nonce, const std::optional<std::string>& platform,
    const std::optional<std::string>& deviceFamily, std::int64_t signedAtMs) {
    const auto payload = buildV3(identity.deviceId, clientId, clientMode, role, scopes, signedAtMs, token,
                                 nonce, platform, deviceFamily);
    auto signature = ZorvAIDeviceIdentityStore::signPayload(payload, identity);
    if (!signature) return std::nullopt;
    auto publicKey = ZorvAIDeviceIdentityStore::publicKeyBase64Url(identity);
    if (!publicKey) return std::nullopt;
    return ZorvAIChatWireFormat::DeviceBlock{identity.deviceId, std::move(*publicKey), std::move(*signature),
                                             signedAtMs, std::string(nonce)};
}

}  // namespace zorv::ZorvAIDeviceAuthPayload
