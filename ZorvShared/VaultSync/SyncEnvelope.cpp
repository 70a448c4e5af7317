#include "ZorvShared/VaultSync/SyncEnvelope.hpp"

#include "Platform/Encoding.hpp"
#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"

namespace zorv {

namespace {

// The JSON document of an envelope: bytes and dates already as text.
struct SyncEnvelopeDocument {
    std::int64_t schemaVersion = 0;
    std::string uploadedAt;
    std::string deviceId;
    std::int64_t vaultBytes = 0;
    std::string vault;
    std::optional<std::string> passphraseSalt;
    SyncPayloadScope payloadScope = SyncPayloadScope::credentialsIncluded;
};
ZORV_RECORD_FIELDS(SyncEnvelopeDocument, wire::field("schemaVersion", &SyncEnvelopeDocument::schemaVersion),
                   wire::field("uploadedAt", &SyncEnvelopeDocument::uploadedAt),
                   wire::field("deviceId", &SyncEnvelopeDocument::deviceId),
                   wire::field("vaultBytes", &SyncEnvelopeDocument::vaultBytes),
                   wire::field("vault", &SyncEnvelopeDocument::vault),
                   wire::field("passphraseSalt", &SyncEnvelopeDocument::passphraseSalt),
                   wire::fieldOr("payloadScope", &SyncEnvelopeDocument::payloadScope,
                                 SyncPayloadScope::credentialsIncluded))

wire::DecodeError envelopeCorrupted(std::string_view key, std::string description) {
    wire::DecodeError e;
    e.kind = wire::DecodeError::Kind::dataCorrupted;
    e.codingPath = {wire::CodingKey::key(key)};
    e.description = std::move(description);
    return e;
}

}  // namespace

Result<std::string, wire::EncodeError> SyncEnvelope::toJson() const {
    SyncEnvelopeDocument doc;
    doc.schemaVersion = schemaVersion;
    doc.uploadedAt = formatISO8601(uploadedAt, true);
    doc.deviceId = deviceId;
    doc.vaultBytes = vaultBytes;
    doc.vault = base64Encode(vault);
    if (passphraseSalt) doc.passphraseSalt = base64Encode(*passphraseSalt);
    doc.payloadScope = payloadScope;
    return wire::encodeJson(doc);
}

Result<SyncEnvelope, wire::DecodeError> SyncEnvelope::fromJson(std::string_view text) {
    auto decoded = wire::decodeJson<SyncEnvelopeDocument>(text);
    if (!decoded) return fail(decoded.error());
    const SyncEnvelopeDocument& doc = *decoded;
    SyncEnvelope envelope;
    envelope.schemaVersion = doc.schemaVersion;
    auto uploadedAt = parseISO8601(doc.uploadedAt);
    if (!uploadedAt) return fail(envelopeCorrupted("uploadedAt", "Expected ISO-8601 date string."));
    envelope.uploadedAt = *uploadedAt;
    envelope.deviceId = doc.deviceId;
    envelope.vaultBytes = doc.vaultBytes;
    auto vault = base64Decode(doc.vault);
    if (!vault) return fail(envelopeCorrupted("vault", "Expected Base64 data."));
    envelope.vault = std::move(*vault);
    if (doc.passphraseSalt) {
        auto salt = base64Decode(*doc.passphraseSalt);
        if (!salt) return fail(envelopeCorrupted("passphraseSalt", "Expected Base64 data."));
        envelope.passphraseSalt = receivedSalt(std::move(*salt));
    }
    envelope.payloadScope = doc.payloadScope;
    return envelope;
}

std::optional<std::string> SyncEnvelope::receivedSalt(std::string bytes) {
    if (bytes.empty() || bytes.size() > maxPassphraseSaltBytes) return std::nullopt;
    return bytes;
}

SyncPayloadScope payloadScopeOrIncluded(std::optional<std::string_view> raw) {
    return raw && *raw == enumName(SyncPayloadScope::metadataOnly) ? SyncPayloadScope::metadataOnly
                                                                   : SyncPayloadScope::credentialsIncluded;
}

}  // namespace zorv
