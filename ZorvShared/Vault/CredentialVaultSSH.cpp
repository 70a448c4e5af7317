// The vault's operations on its SSH records: the whole SSHVault, the global terminal defaults, the
// credential an SSH connection uses, and the known host of an SSH profile.

#include <algorithm>

#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

void CredentialVault::updateSSHVault(const std::function<void(SSHVault&)>& change) {
    change(sshVault_);
    notify(Property::sshVault);
    persist();
}

void CredentialVault::replaceSSHVault(SSHVault vault) {
    sshVault_ = std::move(vault);
    notify(Property::sshVault);
    persist();
}

SSHTerminalDefaults CredentialVault::globalSSHDefaults() const {
    if (!sshVault_.terminalDefaults.empty()) return sshVault_.terminalDefaults.front();
    return SSHTerminalDefaults::builtInDefault(now());
}

void CredentialVault::updateGlobalSSHDefaults(const std::function<void(SSHTerminalDefaults&)>& change) {
    SSHTerminalDefaults record = globalSSHDefaults();
    change(record);
    record.version = nextRecordVersion(record.version);
    record.updatedAt = now();
    auto& list = sshVault_.terminalDefaults;
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& d) { return d.id == record.id; });
    if (it != list.end()) {
        *it = std::move(record);
    } else {
        list.insert(list.begin(), std::move(record));
    }
    notify(Property::sshVault);
    persist();
}

std::optional<ConnectionCredential> CredentialVault::sshCredential(const ConnectionProfile& profile) const {
    const SSHProfileSettings settings = profile.resolvedSSHSettings();
    const SSHIdentity* identity = settings.identityId ? sshVault_.identity(*settings.identityId) : nullptr;
    const SSHKey* key = settings.keyId ? sshVault_.key(*settings.keyId) : nullptr;
    if (key == nullptr && identity != nullptr && identity->keyId) key = sshVault_.key(*identity->keyId);

    const std::optional<std::string>* candidates[] = {
        &settings.credentialId,
        identity ? &identity->credentialId : nullptr,
        key ? &key->credentialId : nullptr,
    };
    for (const auto* candidate : candidates) {
        if (candidate == nullptr || !*candidate) continue;
        if (auto found = credential(**candidate)) return found;
    }
    return credential(profile.id);
}

std::optional<SSHKnownHost> CredentialVault::sshKnownHost(const ConnectionProfile& profile) const {
    return sshVault_.resolvedKnownHost(profile);
}

ConnectionProfile CredentialVault::writeKnownHost(const ConnectionProfile& profile,
                                                  const std::string& fingerprintSHA256,
                                                  const std::optional<std::string>& publicKeyOpenSSH,
                                                  wire::Date at) {
    SSHProfileSettings settings = profile.resolvedSSHSettings();
    const SSHKnownHost stored = sshVault_.upsertKnownHost(profile, fingerprintSHA256, publicKeyOpenSSH,
                                                          SSHVault::keyType(publicKeyOpenSSH), "trusted", at);
    notify(Property::sshVault);

    ConnectionProfile pointed = profile;
    settings.knownHostId = stored.id;
    settings.knownHostFingerprint = stored.fingerprintSHA256;
    pointed.options.ssh = std::move(settings);
    pointed.options.sshKnownHostFingerprint = stored.fingerprintSHA256;
    // As every reader of the saved profile resolves it (the flat fingerprint names the profile's own
    // credential when the settings name none), so that this copy equals the one other devices get.
    pointed.options.ssh = pointed.options.resolvedSSHSettings(pointed.id);
    writeProfileMetadata(pointed, at);  // the same save carries the known-host record
    return pointed;
}

ConnectionProfile CredentialVault::rememberSSHKnownHost(const ConnectionProfile& profile,
                                                        const std::string& fingerprintSHA256,
                                                        const std::optional<std::string>& publicKeyOpenSSH,
                                                        wire::Date at) {
    if (profile.kind != ConnectionProfile::Kind::ssh) return profile;
    return writeKnownHost(profile, fingerprintSHA256, publicKeyOpenSSH, at);
}

ConnectionProfile CredentialVault::migrateLegacySSHKnownHostIfNeeded(const ConnectionProfile& profile,
                                                                     wire::Date at) {
    if (profile.kind != ConnectionProfile::Kind::ssh) return profile;
    const SSHProfileSettings settings = profile.resolvedSSHSettings();
    if (settings.knownHostId || !settings.knownHostFingerprint || settings.knownHostFingerprint->empty())
        return profile;
    return writeKnownHost(profile, *settings.knownHostFingerprint, std::nullopt, at);
}

}  // namespace zorv
