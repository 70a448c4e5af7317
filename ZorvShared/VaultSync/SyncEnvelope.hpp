#pragma once
// SyncEnvelope: what travels between a user's devices: the vault's sealed sync snapshot (never
// plaintext) with the few facts a receiving device needs before it opens and merges it. No key of
// any kind is part of it. RemoteSnapshot pairs a fetched envelope with the provider's opaque
// revision tag of that stored version.
//
// Providers map the fields into their own storage; the JSON form (toJson / fromJson) is for any
// component that carries an envelope as one document: dates as ISO-8601 text with milliseconds,
// bytes as standard Base64, "passphraseSalt" left out when absent, a missing or null
// "payloadScope" read as credentialsIncluded. Plain values; any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Result.hpp"
#include "ZorvShared/Vault/SyncPayloadScope.hpp"
#include "ZorvShared/Wire/Coding.hpp"

namespace zorv {

struct SyncEnvelope {
    static constexpr std::int64_t currentSchemaVersion = 1;
    // A salt is 16 bytes; anything read from outside beyond this is not a salt and reads as none.
    static constexpr std::size_t maxPassphraseSaltBytes = 1024;
    // A salt as read from outside: none when empty or longer than any salt.
    static std::optional<std::string> receivedSalt(std::string bytes);

    std::int64_t schemaVersion = currentSchemaVersion;
    std::chrono::system_clock::time_point uploadedAt;
    std::string deviceId;
    std::int64_t vaultBytes = 0;  // the writer's length of `vault`; never recounted by a reader
    std::string vault;            // sealed bytes, opaque to every provider
    std::optional<std::string> passphraseSalt;
    SyncPayloadScope payloadScope = SyncPayloadScope::credentialsIncluded;

    Result<std::string, wire::EncodeError> toJson() const;
    static Result<SyncEnvelope, wire::DecodeError> fromJson(std::string_view text);
};

// The scope a stored raw value names: "metadataOnly" only when it says so, credentialsIncluded for
// anything else (what a writer that predates the scope stored).
SyncPayloadScope payloadScopeOrIncluded(std::optional<std::string_view> raw);

struct RemoteSnapshot {
    SyncEnvelope envelope;
    std::string revision;
};

}  // namespace zorv
