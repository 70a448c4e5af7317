#include <chrono>
#include <limits>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {
namespace {

using namespace std::chrono_literals;

const wire::Date kRecordTime(1'700'000'000s);

SSHIdentity identity(const std::string& id, std::optional<std::string> credentialId) {
    return {id, "I", std::nullopt, std::move(credentialId), std::nullopt, std::nullopt, std::nullopt, 1, kRecordTime};
}
SSHKey key(const std::string& id, std::optional<std::string> credentialId) {
    return {id,
            "K",
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            std::move(credentialId),
            1,
            kRecordTime};
}
SSHCertificate cert(const std::string& id, std::optional<std::string> keyId) {
    return {id, "C", std::move(keyId), "cert", std::nullopt, {}, std::nullopt, std::nullopt, 1, kRecordTime};
}
SSHSnippet snippet(const std::string& id, std::optional<std::string> packageId) {
    return {id, "t", "b", std::nullopt, std::move(packageId), 1, kRecordTime};
}
template <class T>
std::vector<std::string> ids(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id);
    return out;
}
using Ids = std::vector<std::string>;

// Records of profile "p", of profile "p2" (whose id starts with "p") and of nobody, in every list.
SSHVault mixedVault() {
    SSHVault v;
    v.groups = {{"ssh_group_p", "G", std::nullopt, std::nullopt, std::nullopt, 1, kRecordTime}};
    v.identities = {identity("ssh_identity_p", "x"), identity("mine", "p"), identity("other", "p2"),
                    identity("ssh_identity_p2", std::nullopt)};
    v.keys = {key("ssh_key_p2", std::nullopt), key("ssh_key_p", std::nullopt), key("k", "p"), key("k2", "P")};
    v.certificates = {cert("ssh_cert_p", std::nullopt), cert("c", "ssh_key_p"), cert("c2", "ssh_key_p2")};
    v.knownHosts = {
        {"ssh_known_host_p", "h", 22, std::nullopt, std::nullopt, "f", "trusted", kRecordTime, std::nullopt, 1, kRecordTime},
        {"named-by-settings", "h", 22, std::nullopt, std::nullopt, "f", "trusted", kRecordTime, std::nullopt, 1, kRecordTime}};
    v.snippets = {snippet("ssh_snippet_p", std::nullopt), snippet("loose", "ssh_package_p"),
                  snippet("listed-only", std::nullopt), snippet("ssh_snippet_p ", std::nullopt)};
    v.packages = {{"ssh_package_p", "P", {"listed-only"}, 1, kRecordTime}, {"ssh_package_p2", "P2", {}, 1, kRecordTime}};
    v.portForwardRules = {
        {"ssh_forward_p", std::nullopt, "local", std::nullopt, 1, std::nullopt, std::nullopt, true, 1, kRecordTime}};
    v.jumpHostChains = {{"ssh_jump_chain_p", "J", {}, 1, kRecordTime}, {"ssh_jump_chain_q", "Q", {}, 1, kRecordTime}};
    v.proxySettings = {
        {"ssh_proxy_p", "X", "socks5", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 1, kRecordTime}};
    v.terminalDefaults = {SSHTerminalDefaults::builtInDefault(kRecordTime), SSHTerminalDefaults::builtInDefault(kRecordTime)};
    v.terminalDefaults[1].id = "ssh_terminal_p";
    v.connectionHistory = {
        {"ssh_history_A", "p", kRecordTime, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, 1, kRecordTime},
        {"ssh_history_B", "p2", kRecordTime, std::nullopt, std::nullopt, 1, std::nullopt, std::nullopt, 1, kRecordTime}};
    return v;
}

TEST(SSHVaultProfileRemoval, RemovesExactlyTheProfilesRecords) {
    SSHVault v = mixedVault();
    const SSHVault before = v;
    v.removeProfileScopedRecords("p");

    EXPECT_EQ(v.groups, before.groups);
    EXPECT_EQ(ids(v.identities), (Ids{"other", "ssh_identity_p2"}));
    EXPECT_EQ(ids(v.keys), (Ids{"ssh_key_p2", "k2"}));
    EXPECT_EQ(ids(v.certificates), (Ids{"c2"}));
    EXPECT_EQ(ids(v.knownHosts), (Ids{"named-by-settings"}));
    EXPECT_EQ(ids(v.snippets), (Ids{"listed-only", "ssh_snippet_p "}));
    EXPECT_EQ(ids(v.packages), (Ids{"ssh_package_p2"}));
    EXPECT_TRUE(v.portForwardRules.empty());
    EXPECT_EQ(ids(v.jumpHostChains), (Ids{"ssh_jump_chain_q"}));
    EXPECT_TRUE(v.proxySettings.empty());
    EXPECT_EQ(ids(v.terminalDefaults), (Ids{"ssh_terminal_default"}));
    EXPECT_EQ(ids(v.connectionHistory), (Ids{"ssh_history_B"}));
    EXPECT_EQ(v.identities[0], before.identities[2]);  // kept records are untouched

    SSHVault certOnly;  // a certificate for the profile's key goes, whether or not the key exists
    certOnly.certificates = {cert("c", "ssh_key_p")};
    certOnly.removeProfileScopedRecords("p");
    EXPECT_TRUE(certOnly.certificates.empty());

    const SSHVault afterFirst = v;
    v.removeProfileScopedRecords("p");
    v.removeProfileScopedRecords("nobody");
    EXPECT_EQ(v, afterFirst);
}

TEST(SSHVaultHistory, StartsAndEndsMoveOneRecordPerProfile) {
    const wire::Date t1 = kRecordTime + 10s, t2 = kRecordTime + 20s, t3 = kRecordTime + 30s, t4 = kRecordTime + 40s;
    SSHVault v;
    v.recordSSHConnectionStart("p", t1);
    ASSERT_EQ(v.connectionHistory.size(), 1u);
    const std::string id = v.connectionHistory[0].id;
    EXPECT_TRUE(std::regex_match(
        id, std::regex("ssh_history_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << id;
    EXPECT_EQ(v.connectionHistory[0], (SSHConnectionHistoryMetadata{id, "p", t1, std::nullopt, std::nullopt,
                                                                    1, std::nullopt, std::nullopt, 1, t1}));

    v.recordSSHConnectionEnd("p", 255, "E_AUTH", "denied", t2);
    v.recordSSHConnectionStart("p", t3);
    EXPECT_EQ(v.connectionHistory[0],
              (SSHConnectionHistoryMetadata{id, "p", t3, t2, 255, 2, std::nullopt, std::nullopt, 1, t3}));

    v.recordSSHConnectionEnd("p", std::nullopt, std::nullopt, std::nullopt, t4);
    EXPECT_EQ(v.connectionHistory[0], (SSHConnectionHistoryMetadata{id, "p", t3, t4, std::nullopt, 2,
                                                                    std::nullopt, std::nullopt, 1, t4}));
    EXPECT_EQ(v.connectionHistory.size(), 1u);
}

TEST(SSHVaultHistory, EndWithoutStartAndSharedProfileIds) {
    SSHVault v;
    v.recordSSHConnectionEnd("q", 0, "E", std::nullopt, kRecordTime);
    ASSERT_EQ(v.connectionHistory.size(), 1u);
    const auto& q = v.connectionHistory[0];
    EXPECT_EQ(q.connectionCount, 0);
    EXPECT_FALSE(q.lastConnectedAt);
    EXPECT_EQ(q.lastExitStatus, 0);
    EXPECT_EQ(q.lastErrorCode, "E");
    EXPECT_EQ(q.version, 1);

    SSHVault shared;
    shared.connectionHistory = {
        {"h1", "p", std::nullopt, std::nullopt, std::nullopt, 5, std::nullopt, std::nullopt, 4, kRecordTime},
        {"h2", "p", std::nullopt, std::nullopt, std::nullopt, 7, std::nullopt, std::nullopt, 1, kRecordTime}};
    const auto second = shared.connectionHistory[1];
    shared.recordSSHConnectionStart("p", kRecordTime + 1s);
    EXPECT_EQ(shared.connectionHistory[0].connectionCount, 6);
    EXPECT_EQ(shared.connectionHistory[0].version, 4);  // never raised by recording
    EXPECT_EQ(shared.connectionHistory[1], second);
}

TEST(SSHVaultHistory, CountFromAnotherDeviceStopsAtTheTopOfTheRange) {
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    SSHVault v;
    v.connectionHistory = {
        {"h", "p", std::nullopt, std::nullopt, std::nullopt, top - 1, std::nullopt, std::nullopt, 1, kRecordTime}};
    v.recordSSHConnectionStart("p", kRecordTime);
    EXPECT_EQ(v.connectionHistory[0].connectionCount, top);
    v.recordSSHConnectionStart("p", kRecordTime + 1s);
    EXPECT_EQ(v.connectionHistory[0].connectionCount, top);
    EXPECT_EQ(v.connectionHistory[0].lastConnectedAt, kRecordTime + 1s);
}

}  // namespace
}  // namespace zorv
