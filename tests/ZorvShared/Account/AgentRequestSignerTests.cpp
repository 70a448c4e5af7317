// Agent request signatures: the exact signed text, the nonce and timestamp forms, and verification
// by an independent implementation (python3-cryptography, tests/support/verify_agent_signature.py)
// that rebuilds the signed text from the request parts itself.

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Platform/Clock.hpp"
#include "Platform/Crypto.hpp"
#include "Platform/Encoding.hpp"
#include "support/PythonVerifier.hpp"
#include "ZorvShared/Account/AgentRequestSigner.hpp"

namespace zorv {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kEmptyBodyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

DeviceIdentity newIdentity() {
    auto key = Ed25519PrivateKey::generate();
    std::string publicKey = base64Encode(key.publicKey());
    return DeviceIdentity{std::move(publicKey), std::move(key)};
}

// 1700000000.123 s after 1970: a clock that stands still unless the test moves it.
std::shared_ptr<VirtualClock> fixedClock() {
    return std::make_shared<VirtualClock>(WallTime(std::chrono::milliseconds(1'700'000'000'123)));
}

bool countingRandom(unsigned char* buffer, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<unsigned char>(i);
    return true;
}

struct SignedCase {
    std::string method;
    std::string path;
    std::string body;
    AgentRequestSigner::Signature signature;
};

// Runs the independent verifier over the cases: one verdict per case, or nothing when the machine
// lacks its crypto module.
std::optional<std::vector<bool>> verifyIndependently(const std::vector<SignedCase>& cases, const std::string& publicKey) {
    Json list = Json::array();
    for (const auto& c : cases)
        list.push_back({{"method", c.method}, {"path", c.path}, {"bodyHex", hexEncode(c.body)},
                        {"nonce", c.signature.nonce}, {"timestamp", c.signature.timestamp},
                        {"publicKey", publicKey}, {"signature", c.signature.signature}});
    return testing::runPythonVerifier(ZORV_TEST_SUPPORT_DIR "/verify_agent_signature.py", list.dump());
}

TEST(AgentRequestSigner, SignedTextIsFiveExactLines) {
    EXPECT_EQ(AgentRequestSigner::canonicalText("get", "/v1/Agent/run?B=2&a=%2F", "", "N", "1700000000123"),
              std::string("GET\n/v1/Agent/run?B=2&a=%2F\n") + kEmptyBodyDigest + "\nN\n1700000000123");
    // Full Unicode upper-casing: one lower-case letter may become two capitals.
    EXPECT_EQ(AgentRequestSigner::canonicalText("Stra\xC3\x9F" "e", "/", "abc", "N", "1"),
              "STRASSE\n/\nba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\nN\n1");
}

TEST(AgentRequestSigner, NonceTimestampAndSignatureForms) {
    auto clock = fixedClock();
    AgentRequestSigner signer(newIdentity(), {clock, countingRandom, nullptr});
    auto signature = signer.sign("post", "/v1/agent", "{}");
    EXPECT_EQ(signature.nonce, "AAECAwQFBgcICQoLDA0ODw==");  // the 16 random bytes 0..15
    EXPECT_EQ(signature.timestamp, "1700000000123");
    EXPECT_EQ(signature.signature.size(), 88u);
    EXPECT_EQ(signature.signature.substr(86), "==");
    EXPECT_TRUE(ed25519Verify(signer.identity().publicKey(),
                              AgentRequestSigner::canonicalText("POST", "/v1/agent", "{}", signature.nonce,
                                                                signature.timestamp),
                              *base64Decode(signature.signature)));

    // The system's own sources: a 24-character nonce, fresh for each call within one millisecond.
    AgentRequestSigner systemRandom(signer.identity(), {clock, nullptr, nullptr});
    auto first = systemRandom.sign("GET", "/", "");
    auto second = systemRandom.sign("GET", "/", "");
    EXPECT_EQ(first.nonce.size(), 24u);
    EXPECT_EQ(first.nonce.substr(22), "==");
    EXPECT_EQ(first.timestamp, second.timestamp);
    EXPECT_NE(first.nonce, second.nonce);
    EXPECT_NE(first.signature, second.signature);
}

TEST(AgentRequestSigner, FailingRandomSourceFallsBackToTwoUuids) {
    AgentRequestSigner signer(newIdentity(), {fixedClock(), [](unsigned char*, std::size_t) { return false; }, nullptr});
    auto signature = signer.sign("GET", "/", "");
    EXPECT_TRUE(std::regex_match(signature.nonce,
                                 std::regex("([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}){2}")))
        << signature.nonce;
    EXPECT_NE(signature.nonce.substr(0, 36), signature.nonce.substr(36));
    EXPECT_TRUE(ed25519Verify(signer.identity().publicKey(),
                              AgentRequestSigner::canonicalText("GET", "/", "", signature.nonce, signature.timestamp),
                              *base64Decode(signature.signature)));
}

TEST(AgentRequestSigner, IndependentImplementationVerifiesSignatures) {
    const DeviceIdentity identity = newIdentity();
    AgentRequestSigner signer(identity);
    AgentRequestSigner uuidNonces(identity, {nullptr, [](unsigned char*, std::size_t) { return false; }, nullptr});
    const std::string binaryBody("\x00\x01\xFFzorv\n", 8);
    std::vector<SignedCase> cases = {
        {"post", "/v1/agent/run?x=A%2Fb&Y=1", R"({"prompt":"hi"})", {}},
        {"GET", "/v1/Files", "", {}},
        {"PaTcH", "/path with spaces/and\nline", binaryBody, {}},
        {"stra\xC3\x9F" "e", "/\xC3\xA9t\xC3\xA9", "x", {}},
    };
    for (auto& c : cases) c.signature = signer.sign(c.method, c.path, c.body);
    cases.push_back({"DELETE", "/v1/x", "", uuidNonces.sign("DELETE", "/v1/x", "")});
    // The same signature over a body that differs in one byte, and under a path in another case.
    SignedCase otherBody = cases[0];
    otherBody.body.back() = ']';
    SignedCase otherPath = cases[1];
    otherPath.path = "/v1/files";
    cases.push_back(otherBody);
    cases.push_back(otherPath);

    auto verdicts = verifyIndependently(cases, identity.publicKeyBase64);
    if (!verdicts) GTEST_SKIP() << "python3 with the cryptography module is needed (Debian: python3-cryptography)";
    EXPECT_EQ(*verdicts, (std::vector<bool>{true, true, true, true, true, false, false}));
}

}  // namespace
}  // namespace zorv
