// The chat's device identity: where its file lies, how it is written (owner-only from the first
// byte), which stored files are replaced, and signed device blocks checked by an independent
// implementation (python3-cryptography, tests/support/verify_chat_device_signature.py).

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "Platform/Files.hpp"
#include "support/PythonVerifier.hpp"
#include "ZorvAI/Chat/ZorvAIDeviceAuthPayload.hpp"

namespace zorv {
namespace {

namespace fs = std::filesystem;
namespace Store = ZorvAIDeviceIdentityStore;
namespace Payload = ZorvAIDeviceAuthPayload;
using json = nlohmann::json;

// A private folder, and the environment the store reads, for one test.
class IdentityStoreTest : public ::testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("zorv-identity-" + makeUuidString());
    std::optional<std::string> savedDir, savedData;

    void SetUp() override {
        fs::create_directories(root);
        if (const char* v = std::getenv(Store::directoryEnvironmentKey)) savedDir = v;
        if (const char* v = std::getenv("XDG_DATA_HOME")) savedData = v;
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv(Store::directoryEnvironmentKey, (root / "ids").c_str(), 1);
    }
    void TearDown() override {
        restore(Store::directoryEnvironmentKey, savedDir);
        restore("XDG_DATA_HOME", savedData);
        fs::remove_all(root);
    }
    static void restore(const char* key, const std::optional<std::string>& value) {
        if (value)
            ::setenv(key, value->c_str(), 1);
        else
            ::unsetenv(key);
    }
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    }
    fs::path file() const { return root / "ids" / "device.json"; }
};

TEST_F(IdentityStoreTest, DirectoryRule) {
    EXPECT_EQ(Store::directory(), root / "ids");
    ::setenv(Store::directoryEnvironmentKey, "", 1);
    EXPECT_EQ(Store::directory(), root / "data" / "Zorv" / "zorvai-identity");
    ::unsetenv(Store::directoryEnvironmentKey);
    EXPECT_EQ(Store::directory(), root / "data" / "Zorv" / "zorvai-identity");
}

TEST_F(IdentityStoreTest, NewIdentityIsStoredOwnerOnlyAndReused) {
    const auto identity = Store::loadOrCreate();
    EXPECT_EQ(identity.deviceId.size(), 64u);
    EXPECT_EQ(identity.deviceId, hexEncode(sha256Bytes(*base64Decode(identity.publicKey))));
    EXPECT_EQ(identity.publicKey.size(), 44u);
    EXPECT_EQ(identity.privateKey.size(), 44u);
    EXPECT_GT(identity.createdAtMs, 1'600'000'000'000);
    EXPECT_EQ(mode(file()), 0600u);
    EXPECT_EQ(mode(root / "ids"), 0700u);
    auto stored = json::parse(*readWholeFile(file(), 1 << 16));
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored["deviceId"], identity.deviceId);
    EXPECT_EQ(Store::loadOrCreate(), identity);
}

TEST_F(IdentityStoreTest, UnusableFilesAreReplaced) {
    const auto original = Store::loadOrCreate();
    const std::string good = *readWholeFile(file(), 1 << 16);
    auto withKey = [&](const std::string& key, json value) {
        auto j = json::parse(good);
        j[key] = std::move(value);
        return j.dump();
    };
    const std::vector<std::pair<std::string, std::string>> replaced = {
        {"not json", "{{{"},
        {"empty private key", withKey("privateKey", "")},
        {"empty device id", withKey("deviceId", "")},
        {"missing member",
         [&] {
             auto j = json::parse(good);
             j.erase("createdAtMs");
             return j.dump();
         }()},
        {"wrong type", withKey("createdAtMs", "soon")},
        {"larger than 64 KiB", withKey("padding", std::string(70'000, 'x'))},
    };
    for (const auto& [name, content] : replaced) {
        SCOPED_TRACE(name);
        std::ofstream(file(), std::ios::trunc) << content;
        const auto fresh = Store::loadOrCreate();
        EXPECT_NE(fresh.deviceId, original.deviceId);
        EXPECT_EQ(Store::loadOrCreate(), fresh);  // and stored
        EXPECT_EQ(mode(file()), 0600u);
    }
    // Extra members are ignored; a key that does not decode stays in use but signs nothing.
    std::ofstream(file(), std::ios::trunc) << withKey("extra", 1);
    EXPECT_EQ(Store::loadOrCreate().deviceId, original.deviceId);
    std::ofstream(file(), std::ios::trunc) << withKey("privateKey", "%%%");
    const auto broken = Store::loadOrCreate();
    EXPECT_EQ(broken.deviceId, original.deviceId);
    EXPECT_EQ(Store::signPayload("x", broken), std::nullopt);
    EXPECT_EQ(Payload::signedDevice(broken, "c", "m", "r", {}, std::nullopt, "n", std::nullopt, std::nullopt),
              std::nullopt);
}

TEST_F(IdentityStoreTest, UnwritableFolderGivesAnUnsavedIdentity) {
    std::ofstream(root / "blocker") << "a file, not a folder";
    const auto identity = Store::loadOrCreate(root / "blocker" / "ids");
    EXPECT_EQ(identity.deviceId.size(), 64u);
    EXPECT_NE(Store::loadOrCreate(root / "blocker" / "ids").deviceId, identity.deviceId);
    EXPECT_NE(Store::loadOrCreate(std::nullopt).deviceId, identity.deviceId);
    // Nothing went to the shared temporary folder.
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "Zorv" / "zorvai-identity" / "device.json"));
}

TEST(ZorvAIDeviceAuthPayload, NormalisesMetadata) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"  iPhone \n", "iphone"},
        {std::nullopt, ""},
        {"   ", ""},
        {"\xC3\x89"
         "CRAN",
         "\xC3\x89"
         "cran"},
        {"\u00a0Mac\u2003", "mac"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Payload::normalizeMetadataField(in), out) << in.value_or("<absent>");
}

TEST(ZorvAIDeviceAuthPayload, BuildsTheElevenFields) {
    const auto text = Payload::buildV3("dev", "cli", "ui", "operator", {"operator.read", "operator.write"},
                                       1700000000123, std::nullopt, "n|1", std::nullopt, " Desktop ");
    EXPECT_EQ(text, "v3|dev|cli|ui|operator|operator.read,operator.write|1700000000123||n|1||desktop");
    EXPECT_EQ(Payload::buildV3("d", "c", "m", "r", {}, 0, "tok", "n", "macOS", std::nullopt),
              "v3|d|c|m|r||0|tok|n|macos|");
}

TEST_F(IdentityStoreTest, DeviceBlocksVerifyIndependently) {
    const auto identity = Store::loadOrCreate();
    const std::vector<std::string> scopes = {"operator.read", "operator.write"};
    const auto block = Payload::signedDevice(identity, "zorv-chat", "ui", "operator", scopes, "gw-token",
                                             "nonce-1", " Linux ", "Desktop");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->id, identity.deviceId);
    EXPECT_EQ(block->publicKey.size(), 43u);
    EXPECT_EQ(block->signature.size(), 86u);
    EXPECT_EQ(block->nonce, "nonce-1");
    const auto noToken = Payload::signedDevice(identity, "zorv-chat", "ui", "operator", {}, std::nullopt,
                                               "n2", std::nullopt, std::nullopt);
    ASSERT_TRUE(noToken);

    auto deviceJson = [](const ZorvAIChatWireFormat::DeviceBlock& b) {
        return json{{"id", b.id},
                    {"publicKey", b.publicKey},
                    {"signature", b.signature},
                    {"signedAt", b.signedAt},
                    {"nonce", b.nonce}};
    };
    const json client = {{"clientId", "zorv-chat"},  {"clientMode", "ui"},  {"role", "operator"},
                         {"scopes", scopes},         {"token", "gw-token"}, {"platform", " Linux "},
                         {"deviceFamily", "Desktop"}};
    json tampered = deviceJson(*block);
    tampered["nonce"] = "nonce-2";
    const json cases = json::array({
        {{"device", deviceJson(*block)}, {"client", client}},
        {{"device", deviceJson(*noToken)},
         {"client",
          {{"clientId", "zorv-chat"},
           {"clientMode", "ui"},
           {"role", "operator"},
           {"scopes", json::array()},
           {"token", nullptr},
           {"platform", nullptr},
           {"deviceFamily", nullptr}}}},
        {{"device", tampered}, {"client", client}},
    });
    const auto verdicts =
        testing::runPythonVerifier(ZORV_TEST_SUPPORT_DIR "/verify_chat_device_signature.py", cases.dump());
    if (!verdicts) GTEST_SKIP() << "python3-cryptography is not installed";
    EXPECT_EQ(*verdicts, (std::vector<bool>{true, true, false}));
}

}  // namespace
}  // namespace zorv
