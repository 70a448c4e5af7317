#pragma once
// SSHProfileSettings: the per-connection SSH record that an SSH profile carries in its options
// under "ssh". It holds no secrets: it names, by id, the SSH vault's records the connection uses
// (identity, key, certificate, known host, forwards, jump hosts, proxy, terminal defaults, snippet
// packages, host group), the stored credential, the sign-in method and the initial command.
//
// A plain value; any thread may create and pass it. JSON: missing or null keys take their
// defaults, keys it does not define are dropped on the next write, absent optionals are left out.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

struct SSHProfileSettings {
    static constexpr std::int64_t currentSchemaVersion = 1;

    std::int64_t schemaVersion = currentSchemaVersion;
    std::optional<std::string> groupId;
    std::optional<std::string> identityId;
    std::optional<std::string> credentialId;
    std::optional<std::string> keyId;
    std::optional<std::string> certificateId;
    // The raw text of an SSHAuthenticationMethod or one of its synonyms.
    std::optional<std::string> authenticationMethod;
    std::optional<std::string> knownHostId;
    std::optional<std::string> knownHostFingerprint;
    std::optional<std::string> initialCommand;
    std::vector<std::string> portForwardRuleIds;
    std::optional<std::string> jumpHostChainId;
    std::optional<std::string> proxyId;
    std::optional<std::string> terminalDefaultsId;
    std::vector<std::string> snippetPackageIds;
    std::optional<bool> agentForwardingEnabled;
    std::optional<bool> strictHostKeyChecking;

    // Folds the older flat SSH options of a profile into a copy of this record, filling only the
    // fields that are absent here. A value counts as given when it is present, the empty text too.
    SSHProfileSettings applyingLegacyDefaults(const std::string& profileId, std::optional<bool> usePrivateKey,
                                              const std::optional<std::string>& initialCommand,
                                              const std::optional<std::string>& knownHostFingerprint) const;
};

#define ZORV_SSH_SETTINGS_FIELD_(name) ::zorv::wire::field(#name, &SSHProfileSettings::name)
ZORV_RECORD_FIELDS(SSHProfileSettings,
                   ::zorv::wire::fieldOr("schemaVersion", &SSHProfileSettings::schemaVersion,
                                         SSHProfileSettings::currentSchemaVersion),
                   ZORV_SSH_SETTINGS_FIELD_(groupId), ZORV_SSH_SETTINGS_FIELD_(identityId),
                   ZORV_SSH_SETTINGS_FIELD_(credentialId), ZORV_SSH_SETTINGS_FIELD_(keyId),
                   ZORV_SSH_SETTINGS_FIELD_(certificateId), ZORV_SSH_SETTINGS_FIELD_(authenticationMethod),
                   ZORV_SSH_SETTINGS_FIELD_(knownHostId), ZORV_SSH_SETTINGS_FIELD_(knownHostFingerprint),
                   ZORV_SSH_SETTINGS_FIELD_(initialCommand),
                   ::zorv::wire::fieldOr("portForwardRuleIds", &SSHProfileSettings::portForwardRuleIds,
                                         std::vector<std::string>{}),
                   ZORV_SSH_SETTINGS_FIELD_(jumpHostChainId), ZORV_SSH_SETTINGS_FIELD_(proxyId),
                   ZORV_SSH_SETTINGS_FIELD_(terminalDefaultsId),
                   ::zorv::wire::fieldOr("snippetPackageIds", &SSHProfileSettings::snippetPackageIds,
                                         std::vector<std::string>{}),
                   ZORV_SSH_SETTINGS_FIELD_(agentForwardingEnabled),
                   ZORV_SSH_SETTINGS_FIELD_(strictHostKeyChecking))
ZORV_RECORD_HASH(SSHProfileSettings)
#undef ZORV_SSH_SETTINGS_FIELD_

// The SSH sign-in methods, each written as its own name.
enum class SSHAuthenticationMethod { password, privateKey, keyboardInteractive, agent };
ZORV_ENUM(SSHAuthenticationMethod, password, privateKey, keyboardInteractive, agent)

// Reads a stored method text leniently: trimmed, lower-cased, synonyms accepted; anything else,
// and no text at all, is password.
SSHAuthenticationMethod sshAuthenticationMethod(const std::optional<std::string>& rawMethod);

// What the stable release of the SSH client offers: direct terminal sessions only. The switches
// say so; the operations below treat every advanced feature as off whatever they say.
struct SSHRuntimePolicy {
    static constexpr bool stableReleaseSFTPEnabled = false;
    static constexpr bool stableReleasePortForwardingEnabled = false;
    static constexpr bool stableReleaseJumpProxyRoutingEnabled = false;
    static constexpr bool stableReleaseSnippetsEnabled = false;
    static constexpr bool stableReleaseAgentForwardingEnabled = false;

    // The features these settings ask for that the release cannot honour, named for the user in
    // a fixed order, each once.
    static std::vector<std::string> stableReleaseBlockedFeatures(const SSHProfileSettings& settings);
    // The text that tells the user, for the features in the order given; none for none.
    static std::optional<std::string> stableReleaseBlockedMessage(const std::vector<std::string>& features);
    // A copy of the settings with the blocked features taken out (agent forwarding set to false);
    // every other field unchanged.
    static SSHProfileSettings p0SanitizedSettings(const SSHProfileSettings& settings);
};

}  // namespace zorv
