#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/SSHAuthenticationPlan.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;
using AuthMethod = SSHAuthenticationMethod;
using Methods = std::vector<AuthMethod>;

const wire::Date kPlanTime(1'700'000'000s);

ConnectionProfile profile(std::optional<SSHProfileSettings> ssh,
                          std::optional<std::string> username = "bob") {
    ConnectionProfile::Options options;
    options.ssh = std::move(ssh);
    return ConnectionProfile("p", "S", ConnectionProfile::Kind::ssh, "h", 22, std::move(username), options, 1,
                             kPlanTime, {});
}

SSHProfileSettings wishing(std::optional<std::string> method) {
    SSHProfileSettings s;
    s.authenticationMethod = std::move(method);
    return s;
}

ConnectionCredential secrets(std::optional<std::string> password, std::optional<std::string> privateKey) {
    ConnectionCredential c;
    if (password) c.password = SecretBytes(*password);
    if (privateKey) c.sshPrivateKeyPEM = SecretBytes(*privateKey);
    return c;
}

TEST(SSHAuthenticationPlanMethods, WishedMethodAndSecretsAtHand) {
    const auto pw = secrets("pw", std::nullopt);
    const auto pk = secrets(std::nullopt, "PEM");
    const auto both = secrets("pw", "PEM");
    const auto emptyPw = secrets("", "");
    const std::string kbdWarning =
        "keyboard-interactive auth requires server support; Apple runtime can only answer "
        "password-compatible "
        "challenges today";
    const std::string agentWarning =
        "ssh-agent auth is recorded in the profile but is not implemented in the Apple runtime yet";
    struct Row {
        const char* name;
        std::optional<std::string> wished;
        const ConnectionCredential* credential;
        Methods methods;
        std::optional<std::string> warning;
    };
    const Row rows[] = {
        {"nothing wished, nothing stored", std::nullopt, nullptr, {AuthMethod::password}, std::nullopt},
        {"nothing wished, key and password", std::nullopt, &both, {AuthMethod::privateKey, AuthMethod::password}, std::nullopt},
        {"nothing wished, empty secrets", std::nullopt, &emptyPw, {AuthMethod::password}, std::nullopt},
        {"password without one",
         "password",
         &emptyPw,
         {AuthMethod::password},
         "password auth selected but no password is stored for p"},
        {"password with one", "password", &pw, {AuthMethod::password}, std::nullopt},
        {"key without one",
         "privateKey",
         &pw,
         {AuthMethod::privateKey, AuthMethod::password},
         "private-key auth selected but no private key is stored for p"},
        {"key with one", "key", &pk, {AuthMethod::privateKey}, std::nullopt},
        {"keyboard-interactive", "keyboardInteractive", nullptr, {AuthMethod::keyboardInteractive}, kbdWarning},
        {"keyboard-interactive and password",
         "kbdinteractive",
         &pw,
         {AuthMethod::keyboardInteractive, AuthMethod::password},
         kbdWarning},
        {"agent with both", "agent", &both, {AuthMethod::agent, AuthMethod::privateKey, AuthMethod::password}, agentWarning},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto plan =
            profile(wishing(row.wished)).sshAuthenticationPlan(row.credential, SSHVault{}, "fallback");
        EXPECT_EQ(plan.methods, row.methods);
        EXPECT_EQ(plan.warnings,
                  row.warning ? std::vector<std::string>{*row.warning} : std::vector<std::string>{});
        EXPECT_EQ(plan.prefersPrivateKey(), row.methods.front() == AuthMethod::privateKey);
    }
    const auto agent = profile(wishing("agent")).sshAuthenticationPlan(&both, SSHVault{}, "");
    EXPECT_TRUE(agent.allowsPassword());
    EXPECT_FALSE(agent.prefersPrivateKey());
    EXPECT_TRUE(
        profile(wishing("kbd-interactive")).sshAuthenticationPlan(nullptr, SSHVault{}, "").allowsPassword());
    EXPECT_FALSE(profile(wishing("key")).sshAuthenticationPlan(&pk, SSHVault{}, "").allowsPassword());
}

TEST(SSHAuthenticationPlanIds, IdentityKeyAndCredentialFallbacks) {
    SSHVault vault;
    vault.identities = {
        {"ident", "I", "", std::nullopt, "ssh_key_ident", "cert-of-identity", std::nullopt, 1, kPlanTime}};
    vault.keys = {{"ssh_key_ident", "K", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   "cred-of-key", 1, kPlanTime}};

    SSHProfileSettings s;
    s.identityId = "ident";
    s.keyId = "missing-key";
    const auto plan = profile(s).sshAuthenticationPlan(nullptr, vault, "fallback");
    EXPECT_EQ(plan.username, "");  // the identity's empty name wins over the profile's
    EXPECT_EQ(plan.keyId, "missing-key");
    EXPECT_EQ(plan.credentialId, "cred-of-key");
    EXPECT_EQ(plan.certificateId, "cert-of-identity");

    SSHProfileSettings named = s;
    named.credentialId = "";
    EXPECT_EQ(profile(named).sshAuthenticationPlan(nullptr, vault, "").credentialId, "");

    SSHProfileSettings unknownIdentity;
    unknownIdentity.identityId = "nobody";
    const auto bare = profile(unknownIdentity).sshAuthenticationPlan(nullptr, vault, "fallback");
    EXPECT_EQ(bare, (SSHAuthenticationPlan{"bob", "p", std::nullopt, std::nullopt, {AuthMethod::password}, {}}));
    EXPECT_EQ(profile(std::nullopt, std::nullopt).sshAuthenticationPlan(nullptr, vault, "fallback").username,
              "fallback");
}

TEST(SSHEditedCredential, TypedSecretsReplaceClearFlagsWinEmptyInputsKeep) {
    ConnectionCredential stored;
    stored.password = SecretBytes("old");
    stored.sshPrivateKeyPEM = SecretBytes("OLD PEM");
    stored.sshPrivateKeyPassphrase = SecretBytes("phrase");
    stored.sshCertificatePEM = SecretBytes("CERT");
    stored.vncPassword = SecretBytes("vnc");
    stored.unknownFields["future"] = LosslessJSONValue::string("kept");

    const auto blank = ConnectionCredential::sshEditedCredential(nullptr, "", "", "", false, false, false);
    EXPECT_EQ(blank, ConnectionCredential{});

    const auto edited =
        ConnectionCredential::sshEditedCredential(&stored, "new", " ", "", true, false, false);
    EXPECT_FALSE(edited.password);  // the flag wins over the typed text
    EXPECT_EQ(edited.sshPrivateKeyPEM->view(), " ");
    EXPECT_EQ(edited.sshPrivateKeyPassphrase->view(), "phrase");
    EXPECT_EQ(edited.sshCertificatePEM->view(), "CERT");
    EXPECT_EQ(edited.vncPassword->view(), "vnc");
    EXPECT_EQ(edited.unknownFields, stored.unknownFields);

    const auto cleared = ConnectionCredential::sshEditedCredential(&stored, "", "", "x", false, true, true);
    EXPECT_EQ(cleared.password->view(), "old");
    EXPECT_FALSE(cleared.sshPrivateKeyPEM);
    EXPECT_FALSE(cleared.sshPrivateKeyPassphrase);
}

TEST(SSHRuntimePolicyRules, BlockedFeaturesMessageAndSanitisedCopy) {
    SSHProfileSettings none;
    none.agentForwardingEnabled = false;
    EXPECT_TRUE(SSHRuntimePolicy::stableReleaseBlockedFeatures(none).empty());
    EXPECT_EQ(SSHRuntimePolicy::stableReleaseBlockedMessage({}), std::nullopt);

    SSHProfileSettings all;
    all.agentForwardingEnabled = true;
    all.jumpHostChainId = "c";
    all.proxyId = "";
    all.portForwardRuleIds = {"f"};
    all.snippetPackageIds = {"s"};
    all.certificateId = "cert";
    all.identityId = "i";
    all.keyId = "k";
    all.credentialId = "cred";
    all.knownHostId = "kh";
    all.knownHostFingerprint = "fp";
    all.strictHostKeyChecking = true;
    const auto features = SSHRuntimePolicy::stableReleaseBlockedFeatures(all);
    EXPECT_EQ(features, (std::vector<std::string>{"agent forwarding", "jump hosts", "proxy routing",
                                                  "port forwarding", "snippets", "SSH certificates"}));
    EXPECT_EQ(
        SSHRuntimePolicy::stableReleaseBlockedMessage(features),
        "Apple SSH P0 supports direct terminal sessions only. Disabled for stable release: agent forwarding, "
        "jump hosts, proxy routing, port forwarding, snippets, SSH certificates.");
    EXPECT_EQ(SSHRuntimePolicy::stableReleaseBlockedMessage({"snippets"}),
              "Apple SSH P0 supports direct terminal sessions only. Disabled for stable release: snippets.");

    const auto clean = SSHRuntimePolicy::p0SanitizedSettings(all);
    EXPECT_TRUE(SSHRuntimePolicy::stableReleaseBlockedFeatures(clean).empty());
    SSHProfileSettings expected = all;
    expected.agentForwardingEnabled = false;
    expected.jumpHostChainId.reset();
    expected.proxyId.reset();
    expected.portForwardRuleIds.clear();
    expected.snippetPackageIds.clear();
    expected.certificateId.reset();
    EXPECT_EQ(clean, expected);
    EXPECT_EQ(SSHRuntimePolicy::p0SanitizedSettings(SSHProfileSettings{}).agentForwardingEnabled, false);
}

}  // namespace
}  // namespace zorv
