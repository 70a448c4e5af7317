#include <optional>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

#include "ZorvShared/API/BackendCoding.hpp"
#include "ZorvShared/Connections/SSHProfileSettings.hpp"

namespace zorv {
namespace {

TEST(SSHProfileSettings, LegacyValuesFillOnlyAbsentFields) {
    SSHProfileSettings agent;
    agent.authenticationMethod = "agent";
    SSHProfileSettings owned;
    owned.credentialId = "other";
    struct Row {
        const char* name;
        SSHProfileSettings base;
        std::optional<bool> usePrivateKey;
        std::optional<std::string> command;
        std::optional<std::string> fingerprint;
        std::optional<std::string> credentialId;
        std::optional<std::string> method;
        std::optional<std::string> initialCommand;
        std::optional<std::string> knownHostFingerprint;
    };
    const Row rows[] = {
        {"nothing given",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"password", {}, false, std::nullopt, std::nullopt, "p1", "password", std::nullopt, std::nullopt},
        {"private key", {}, true, std::nullopt, std::nullopt, "p1", "privateKey", std::nullopt, std::nullopt},
        {"empty command counts", {}, std::nullopt, "", std::nullopt, "p1", std::nullopt, "", std::nullopt},
        {"fingerprint only",
         {},
         std::nullopt,
         std::nullopt,
         "SHA256:x",
         "p1",
         std::nullopt,
         std::nullopt,
         "SHA256:x"},
        {"method kept", agent, true, std::nullopt, std::nullopt, "p1", "agent", std::nullopt, std::nullopt},
        {"credential kept", owned, false, "ls", std::nullopt, "other", "password", "ls", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const SSHProfileSettings before = row.base;
        const auto out =
            row.base.applyingLegacyDefaults("p1", row.usePrivateKey, row.command, row.fingerprint);
        EXPECT_EQ(row.base, before);  // the receiver is untouched
        EXPECT_EQ(out.credentialId, row.credentialId);
        EXPECT_EQ(out.authenticationMethod, row.method);
        EXPECT_EQ(out.initialCommand, row.initialCommand);
        EXPECT_EQ(out.knownHostFingerprint, row.knownHostFingerprint);
        EXPECT_EQ(out.schemaVersion, 1);
    }
    SSHProfileSettings withCommand;
    withCommand.initialCommand = "top";
    EXPECT_EQ(withCommand.applyingLegacyDefaults("p1", std::nullopt, "ls", std::nullopt).initialCommand,
              "top");
}

TEST(SSHProfileSettings, JsonDefaultsAndStrictTypes) {
    auto empty = wire::decodeJson<SSHProfileSettings>("{}", backendCoding);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(*empty, SSHProfileSettings{});
    EXPECT_EQ(*wire::encodeJson(SSHProfileSettings{}, backendCoding),
              R"({"portForwardRuleIds":[],"schemaVersion":1,"snippetPackageIds":[]})");

    auto nulls = wire::decodeJson<SSHProfileSettings>(
        R"({"schemaVersion":null,"portForwardRuleIds":null,"StrictHostKeyChecking":true,"extra":1})");
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, SSHProfileSettings{});  // capitalised key and unknown keys are ignored

    auto future =
        wire::decodeJson<SSHProfileSettings>(R"({"schemaVersion":7,"agentForwardingEnabled":false})");
    ASSERT_TRUE(future.ok());
    EXPECT_EQ(future->schemaVersion, 7);
    EXPECT_EQ(future->agentForwardingEnabled, false);

    auto wrong = wire::decodeJson<SSHProfileSettings>(R"({"strictHostKeyChecking":"yes"})");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, wire::DecodeError::Kind::typeMismatch);
    EXPECT_EQ(wrong.error().pathText(), "strictHostKeyChecking");
    EXPECT_FALSE(wire::decodeJson<SSHProfileSettings>(R"({"snippetPackageIds":[1]})").ok());

    SSHProfileSettings full;
    full.groupId = "g";
    full.portForwardRuleIds = {"a", "b"};
    full.strictHostKeyChecking = true;
    auto back = wire::decodeJson<SSHProfileSettings>(*wire::encodeJson(full));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, full);
}

TEST(SSHProfileSettings, AbsentIsNotFalseInEqualityOrHashing) {
    SSHProfileSettings absent;
    SSHProfileSettings off;
    off.agentForwardingEnabled = false;
    EXPECT_NE(absent, off);
    EXPECT_NE(std::hash<SSHProfileSettings>{}(absent), std::hash<SSHProfileSettings>{}(off));
    std::unordered_set<SSHProfileSettings> set{absent, off, SSHProfileSettings{}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(SSHAuthenticationMethod, ReadsSynonymsLeniently) {
    using Method = SSHAuthenticationMethod;
    const std::pair<std::optional<std::string>, Method> rows[] = {
        {std::nullopt, Method::password},
        {"", Method::password},
        {" PrivateKey\n", Method::privateKey},
        {"public-key", Method::privateKey},
        {"key", Method::privateKey},
        {"KBD-Interactive", Method::keyboardInteractive},
        {"keyboardinteractive", Method::keyboardInteractive},
        {"\u00a0ssh-agent\u2028", Method::agent},
        {"sshagent", Method::agent},
        {"keys", Method::password},
        {"publickey,password", Method::password},
        {"gssapi-with-mic", Method::password},
    };
    for (const auto& [raw, method] : rows) {
        SCOPED_TRACE(raw.value_or("<absent>"));
        EXPECT_EQ(sshAuthenticationMethod(raw), method);
    }
    EXPECT_EQ(*wire::encodeJson(Method::keyboardInteractive), "\"keyboardInteractive\"");
    // The exact form accepts only the four names.
    EXPECT_EQ(enumFromString<Method>("privateKey"), Method::privateKey);
    EXPECT_EQ(enumFromString<Method>("privatekey"), std::nullopt);
}

TEST(SSHRuntimePolicy, NamesBlockedFeaturesInOrder) {
    SSHProfileSettings s;
    EXPECT_TRUE(SSHRuntimePolicy::stableReleaseBlockedFeatures(s).empty());
    s.agentForwardingEnabled = false;
    EXPECT_TRUE(SSHRuntimePolicy::stableReleaseBlockedFeatures(s).empty());
    s.certificateId = "c";
    s.snippetPackageIds = {"p"};
    s.portForwardRuleIds = {"f"};
    s.proxyId = "x";
    s.jumpHostChainId = "j";
    s.agentForwardingEnabled = true;
    EXPECT_EQ(SSHRuntimePolicy::stableReleaseBlockedFeatures(s),
              (std::vector<std::string>{"agent forwarding", "jump hosts", "proxy routing", "port forwarding",
                                        "snippets", "SSH certificates"}));
}

}  // namespace
}  // namespace zorv
