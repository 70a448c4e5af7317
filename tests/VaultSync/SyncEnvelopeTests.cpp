#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "Platform/Encoding.hpp"
#include "ZorvShared/VaultSync/SyncEnvelope.hpp"
#include "ZorvShared/VaultSync/VaultSyncProvider.hpp"
#include "http/RunTask.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

SyncEnvelope sampleEnvelope() {
    SyncEnvelope e;
    e.schemaVersion = SyncEnvelope::currentSchemaVersion;
    e.uploadedAt = std::chrono::system_clock::time_point(1'700'000'000'123ms);
    e.deviceId = "6F1C2D3E-0000-4000-8000-000000000001";
    e.vault = std::string("\x00\xff sealed\n", 10);
    e.vaultBytes = static_cast<std::int64_t>(e.vault.size());
    e.payloadScope = SyncPayloadScope::metadataOnly;
    return e;
}

TEST(SyncEnvelopeTest, EncodesEveryFieldInOrderAndRoundTrips) {
    SyncEnvelope e = sampleEnvelope();
    auto json = e.toJson();
    ASSERT_TRUE(json.ok());
    // The JSON writer orders keys by name; readers take any order.
    EXPECT_EQ(*json, R"({"deviceId":"6F1C2D3E-0000-4000-8000-000000000001","payloadScope":"metadataOnly",)"
                     R"("schemaVersion":1,"uploadedAt":"2023-11-14T22:13:20.123Z","vault":"AP8gc2VhbGVkCg==",)"
                     R"("vaultBytes":10})");

    e.passphraseSalt = std::string("\x01\x02\x03\x04", 4);
    auto withSalt = e.toJson();
    ASSERT_TRUE(withSalt.ok());
    EXPECT_NE(withSalt->find(R"("passphraseSalt":"AQIDBA==")"), std::string::npos);

    auto back = SyncEnvelope::fromJson(*withSalt);
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->schemaVersion, 1);
    EXPECT_EQ(back->uploadedAt, e.uploadedAt);
    EXPECT_EQ(back->deviceId, e.deviceId);
    EXPECT_EQ(back->vaultBytes, 10);
    EXPECT_EQ(back->vault, e.vault);
    EXPECT_EQ(back->passphraseSalt, e.passphraseSalt);
    EXPECT_EQ(back->payloadScope, SyncPayloadScope::metadataOnly);
}

TEST(SyncEnvelopeTest, ReadsOptionalKeysAndAcceptsWhatItDoesNotCheck) {
    const std::string head = R"({"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vault":"AAEC",)";
    struct Row {
        const char* name;
        std::string json;
        std::int64_t schemaVersion;
        std::int64_t vaultBytes;
        SyncPayloadScope scope;
        std::optional<std::string> salt;
    };
    const std::string bigSalt = base64Encode(std::string(SyncEnvelope::maxPassphraseSaltBytes + 1, 'x'));
    const Row rows[] = {
        {"no scope, no salt", head + R"("schemaVersion":1,"vaultBytes":3})", 1, 3,
         SyncPayloadScope::credentialsIncluded, std::nullopt},
        {"null scope and salt", head + R"("schemaVersion":1,"vaultBytes":3,"payloadScope":null,"passphraseSalt":null})",
         1, 3, SyncPayloadScope::credentialsIncluded, std::nullopt},
        {"schema 7 and a wrong length", head + R"("schemaVersion":7,"vaultBytes":99,"payloadScope":"credentialsIncluded"})",
         7, 99, SyncPayloadScope::credentialsIncluded, std::nullopt},
        {"salt", head + R"("schemaVersion":1,"vaultBytes":3,"passphraseSalt":"AQI=","payloadScope":"metadataOnly"})",
         1, 3, SyncPayloadScope::metadataOnly, std::string("\x01\x02", 2)},
        {"salt over the limit reads as none", head + R"("schemaVersion":1,"vaultBytes":3,"passphraseSalt":")" + bigSalt + R"("})",
         1, 3, SyncPayloadScope::credentialsIncluded, std::nullopt},
        {"an empty salt reads as none", head + R"("schemaVersion":1,"vaultBytes":3,"passphraseSalt":""})",
         1, 3, SyncPayloadScope::credentialsIncluded, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto e = SyncEnvelope::fromJson(row.json);
        ASSERT_TRUE(e.ok()) << e.error().message();
        EXPECT_EQ(e->schemaVersion, row.schemaVersion);
        EXPECT_EQ(e->vaultBytes, row.vaultBytes);
        EXPECT_EQ(e->vault, std::string("\x00\x01\x02", 3));
        EXPECT_EQ(e->payloadScope, row.scope);
        EXPECT_EQ(e->passphraseSalt, row.salt);
    }
}

TEST(SyncEnvelopeTest, RefusesMissingMistypedOrUnknownValues) {
    const std::string full =
        R"({"schemaVersion":1,"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vaultBytes":3,"vault":"AAEC"})";
    const std::pair<const char*, std::string> rows[] = {
        {"missing schemaVersion", R"({"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vaultBytes":3,"vault":"AAEC"})"},
        {"missing uploadedAt", R"({"schemaVersion":1,"deviceId":"D","vaultBytes":3,"vault":"AAEC"})"},
        {"missing deviceId", R"({"schemaVersion":1,"uploadedAt":"2024-05-01T12:30:00Z","vaultBytes":3,"vault":"AAEC"})"},
        {"missing vaultBytes", R"({"schemaVersion":1,"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vault":"AAEC"})"},
        {"missing vault", R"({"schemaVersion":1,"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vaultBytes":3})"},
        {"null vault", R"({"schemaVersion":1,"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vaultBytes":3,"vault":null})"},
        {"string schemaVersion", R"({"schemaVersion":"1","uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vaultBytes":3,"vault":"AAEC"})"},
        {"date not a date", R"({"schemaVersion":1,"uploadedAt":"yesterday","deviceId":"D","vaultBytes":3,"vault":"AAEC"})"},
        {"vault not Base64", R"({"schemaVersion":1,"uploadedAt":"2024-05-01T12:30:00Z","deviceId":"D","vaultBytes":3,"vault":"AA*C"})"},
        {"salt not Base64", full.substr(0, full.size() - 1) + R"(,"passphraseSalt":"%%%"})"},
        {"unknown scope", full.substr(0, full.size() - 1) + R"(,"payloadScope":"everything"})"},
        {"scope not a string", full.substr(0, full.size() - 1) + R"(,"payloadScope":1})"},
        {"not an object", "[1,2]"},
        {"not JSON", "{"},
    };
    ASSERT_TRUE(SyncEnvelope::fromJson(full).ok());
    for (const auto& [name, json] : rows) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SyncEnvelope::fromJson(json).ok());
    }
}

TEST(SyncEnvelopeTest, PayloadScopeRawValues) {
    EXPECT_EQ(enumFromString<SyncPayloadScope>("metadataOnly"), SyncPayloadScope::metadataOnly);
    EXPECT_EQ(enumFromString<SyncPayloadScope>("credentialsIncluded"), SyncPayloadScope::credentialsIncluded);
    for (const char* other : {"", "MetadataOnly", "metadataonly ", "none"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(enumFromString<SyncPayloadScope>(other));
        EXPECT_EQ(payloadScopeOrIncluded(std::string_view(other)), SyncPayloadScope::credentialsIncluded);
    }
    EXPECT_EQ(payloadScopeOrIncluded(std::string_view("metadataOnly")), SyncPayloadScope::metadataOnly);
    EXPECT_EQ(payloadScopeOrIncluded(std::nullopt), SyncPayloadScope::credentialsIncluded);
}

TEST(NullSyncProviderTest, StoresNothing) {
    boost::asio::io_context io;
    NullSyncProvider provider;
    EXPECT_TRUE(testing::runTask(io, [&]() -> Task<bool> { co_return (co_await provider.start()).ok(); }()).value());
    auto revision = testing::runTask(io, provider.push(sampleEnvelope()));
    ASSERT_TRUE(revision && revision->ok());
    EXPECT_EQ(**revision, "");
    auto fetched = testing::runTask(io, provider.fetch());
    ASSERT_TRUE(fetched && fetched->ok());
    EXPECT_FALSE(fetched->value().has_value());
    EXPECT_TRUE(testing::runTask(io, provider.stop()));
}

}  // namespace
}  // namespace zorv
