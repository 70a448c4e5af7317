#include "ZorvShared/Connections/SSHProfileSettings.hpp"

#include <string_view>

#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

SSHProfileSettings SSHProfileSettings::applyingLegacyDefaults(
    const std::string& profileId, std::optional<bool> usePrivateKey,
    const std::optional<std::string>& legacyCommand,
    const std::optional<std::string>& legacyFingerprint) const {
    SSHProfileSettings out = *this;
    if (!out.credentialId && (usePrivateKey || legacyCommand || legacyFingerprint))
        out.credentialId = profileId;
    if (!out.initialCommand) out.initialCommand = legacyCommand;
    if (!out.knownHostFingerprint) out.knownHostFingerprint = legacyFingerprint;
    if (!out.authenticationMethod && usePrivateKey)
        out.authenticationMethod = *usePrivateKey ? "privateKey" : "password";
    return out;
}

SSHAuthenticationMethod sshAuthenticationMethod(const std::optional<std::string>& rawMethod) {
    if (!rawMethod) return SSHAuthenticationMethod::password;
    const std::string text = unicode::lowercased(unicode::trimBlanksAndLineBreaks(*rawMethod));
    for (std::string_view s : {"privatekey", "private-key", "publickey", "public-key", "key"})
        if (text == s) return SSHAuthenticationMethod::privateKey;
    for (std::string_view s :
         {"keyboardinteractive", "keyboard-interactive", "kbdinteractive", "kbd-interactive"})
        if (text == s) return SSHAuthenticationMethod::keyboardInteractive;
    for (std::string_view s : {"agent", "ssh-agent", "sshagent"})
        if (text == s) return SSHAuthenticationMethod::agent;
    return SSHAuthenticationMethod::password;
}

std::vector<std::string> SSHRuntimePolicy::stableReleaseBlockedFeatures(const SSHProfileSettings& s) {
    std::vector<std::string> out;
    if (s.agentForwardingEnabled == true) out.emplace_back("agent forwarding");
    if (s.jumpHostChainId) out.emplace_back("jump hosts");
    if (s.proxyId) out.emplace_back("proxy routing");
    if (!s.portForwardRuleIds.empty()) out.emplace_back("port forwarding");
    if (!s.snippetPackageIds.empty()) out.emplace_back("snippets");
    if (s.certificateId) out.emplace_back("SSH certificates");
    return out;
}

std::optional<std::string> SSHRuntimePolicy::stableReleaseBlockedMessage(
    const std::vector<std::string>& features) {
    if (features.empty()) return std::nullopt;
    std::string text = "Apple SSH P0 supports direct terminal sessions only. Disabled for stable release: ";
    for (std::size_t i = 0; i < features.size(); ++i) {
        if (i) text += ", ";
        text += features[i];
    }
    return text + ".";
}

SSHProfileSettings SSHRuntimePolicy::p0SanitizedSettings(const SSHProfileSettings& settings) {
    SSHProfileSettings out = settings;
    out.certificateId.reset();
    out.portForwardRuleIds.clear();
    out.jumpHostChainId.reset();
    out.proxyId.reset();
    out.snippetPackageIds.clear();
    out.agentForwardingEnabled = false;
    return out;
}

}  // namespace zorv
