#include "ZorvShared/Connections/SSHVault.hpp"

#include <algorithm>
#include <limits>

#include "Platform/Crypto.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

namespace {

constexpr std::string_view kRevoked = "revoked";
constexpr std::string_view kTrusted = "trusted";

template <class T>
void replaceOrAppendById(std::vector<T>& list, T record) {
    for (auto& stored : list) {
        if (stored.id == record.id) {
            stored = std::move(record);
            return;
        }
    }
    list.push_back(std::move(record));
}

// The record of a host key the profile's server presented, first seen and verified now.
SSHKnownHost presentedKnownHost(std::string id, const ConnectionProfile& profile,
                                const std::string& fingerprintSHA256,
                                const std::optional<std::string>& publicKeyOpenSSH,
                                const std::optional<std::string>& keyTypeText, std::string trustState,
                                wire::Date now) {
    return SSHKnownHost{std::move(id),
                        profile.host,
                        profile.port,
                        keyTypeText,
                        publicKeyOpenSSH,
                        fingerprintSHA256,
                        std::move(trustState),
                        now,
                        now,
                        1,
                        now};
}

std::string scoped(std::string_view prefix, std::string_view profileId) {
    std::string id(prefix);
    id += profileId;
    return id;
}

}  // namespace

const SSHIdentity* SSHVault::identity(std::string_view id) const {
    return firstWithId(identities, id);
}

const SSHKey* SSHVault::key(std::string_view id) const {
    return firstWithId(keys, id);
}

const SSHTerminalDefaults* SSHVault::terminalDefaultsRecord(const std::optional<std::string>& id) const {
    return id ? firstWithId(terminalDefaults, *id) : nullptr;
}

const SSHKnownHost* SSHVault::knownHost(const std::optional<std::string>& id) const {
    return id ? firstWithId(knownHosts, *id) : nullptr;
}

const SSHKnownHost* SSHVault::knownHost(std::string_view host, std::int64_t port) const {
    const std::string wanted = normalizedHost(host);
    for (const auto& record : knownHosts)
        if (record.port == port && normalizedHost(record.host) == wanted) return &record;
    return nullptr;
}

bool SSHVault::namesCredential(std::string_view credentialId) const {
    auto names = [&](const auto& record) { return record.credentialId == credentialId; };
    if (std::any_of(identities.begin(), identities.end(), names) ||
        std::any_of(keys.begin(), keys.end(), names))
        return true;
    // Jump hosts and proxies log in with credentials of their own, often one synced from another
    // client that edits them.
    for (const SSHJumpHostChain& chain : jumpHostChains)
        if (std::any_of(chain.hops.begin(), chain.hops.end(), names)) return true;
    return std::any_of(proxySettings.begin(), proxySettings.end(), names);
}

bool SSHVault::isRevoked(std::string_view trustState) {
    return unicode::lowercased(unicode::trimBlanksAndLineBreaks(trustState)) == kRevoked;
}

std::string SSHVault::normalizedHost(std::string_view host) {
    return unicode::lowercased(unicode::trimBlanksAndLineBreaks(host));
}

std::string SSHVault::stableKnownHostId(std::string_view profileId) {
    return scoped("ssh_known_host_", profileId);
}

std::optional<std::string> SSHVault::keyType(const std::optional<std::string>& publicKeyOpenSSH) {
    if (!publicKeyOpenSSH) return std::nullopt;
    const std::string_view line = *publicKeyOpenSSH;
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t end = line.find(' ', start);
    return std::string(
        line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::optional<SSHKnownHost> SSHVault::resolvedKnownHost(const ConnectionProfile& profile) const {
    const SSHProfileSettings settings = profile.resolvedSSHSettings();
    if (const SSHKnownHost* byId = knownHost(settings.knownHostId)) return *byId;
    if (const SSHKnownHost* byEndpoint = knownHost(profile.host, profile.port)) return *byEndpoint;
    if (settings.knownHostFingerprint && !settings.knownHostFingerprint->empty()) {
        // An older profile pinned its host key in a flat fingerprint: it stands for a record.
        return SSHKnownHost{stableKnownHostId(profile.id),
                            profile.host,
                            profile.port,
                            std::nullopt,
                            std::nullopt,
                            *settings.knownHostFingerprint,
                            std::string(kTrusted),
                            profile.updatedAt,
                            std::nullopt,
                            1,
                            profile.updatedAt};
    }
    return std::nullopt;
}

SSHKnownHost SSHVault::upsertKnownHost(const ConnectionProfile& profile, const std::string& fingerprintSHA256,
                                       const std::optional<std::string>& publicKeyOpenSSH,
                                       const std::optional<std::string>& keyTypeText,
                                       const std::string& trustState, wire::Date now) {
    const SSHProfileSettings settings = profile.resolvedSSHSettings();
    SSHKnownHost record =
        presentedKnownHost(settings.knownHostId.value_or(stableKnownHostId(profile.id)), profile,
                           fingerprintSHA256, publicKeyOpenSSH, keyTypeText, trustState, now);
    const std::string host = normalizedHost(profile.host);
    for (auto& existing : knownHosts) {
        if (existing.id == record.id ||
            (existing.port == profile.port && normalizedHost(existing.host) == host)) {
            // The record keeps its place, its id and when it was first seen; the rest is the call's.
            record.id = existing.id;
            record.firstSeenAt = existing.firstSeenAt;
            existing = record;
            return existing;
        }
    }
    knownHosts.push_back(record);
    return knownHosts.back();
}

SSHKnownHostValidation SSHVault::validateKnownHost(const ConnectionProfile& profile,
                                                   const std::string& fingerprintSHA256,
                                                   const std::optional<std::string>& publicKeyOpenSSH,
                                                   const std::optional<std::string>& keyTypeText,
                                                   wire::Date now) const {
    using Kind = SSHKnownHostValidation::Kind;
    const std::optional<SSHKnownHost> saved = resolvedKnownHost(profile);
    SSHKnownHost presented =
        presentedKnownHost(saved ? saved->id : stableKnownHostId(profile.id), profile, fingerprintSHA256,
                           publicKeyOpenSSH, keyTypeText, std::string(kTrusted), now);
    if (!saved) {
        const bool strict = profile.resolvedSSHSettings().strictHostKeyChecking == true;
        return {strict ? Kind::missingRequired : Kind::firstUse, std::move(presented), std::nullopt};
    }
    if (isRevoked(saved->trustState)) return {Kind::revoked, *saved, std::nullopt};
    if (saved->fingerprintSHA256 == fingerprintSHA256) {
        SSHKnownHost refreshed = *saved;
        if (publicKeyOpenSSH) refreshed.publicKeyOpenSSH = publicKeyOpenSSH;
        if (keyTypeText) refreshed.keyType = keyTypeText;
        refreshed.lastVerifiedAt = now;
        refreshed.updatedAt = now;
        return {Kind::trusted, std::move(refreshed), std::nullopt};
    }
    return {Kind::mismatch, *saved, std::move(presented)};
}

void SSHVault::removeProfileScopedRecords(std::string_view profileId) {
    const std::string identityId = scoped("ssh_identity_", profileId);
    const std::string keyId = scoped("ssh_key_", profileId);
    const std::string certId = scoped("ssh_cert_", profileId);
    const std::string knownHostId = stableKnownHostId(profileId);
    const std::string snippetId = scoped("ssh_snippet_", profileId);
    const std::string packageId = scoped("ssh_package_", profileId);
    const std::string forwardId = scoped("ssh_forward_", profileId);
    const std::string chainId = scoped("ssh_jump_chain_", profileId);
    const std::string proxyId = scoped("ssh_proxy_", profileId);
    const std::string terminalId = scoped("ssh_terminal_", profileId);

    std::erase_if(identities,
                  [&](const SSHIdentity& r) { return r.id == identityId || r.credentialId == profileId; });
    std::erase_if(keys, [&](const SSHKey& r) { return r.id == keyId || r.credentialId == profileId; });
    std::erase_if(certificates, [&](const SSHCertificate& r) { return r.id == certId || r.keyId == keyId; });
    std::erase_if(knownHosts, [&](const SSHKnownHost& r) { return r.id == knownHostId; });
    std::erase_if(snippets,
                  [&](const SSHSnippet& r) { return r.id == snippetId || r.packageId == packageId; });
    std::erase_if(packages, [&](const SSHSnippetPackage& r) { return r.id == packageId; });
    std::erase_if(portForwardRules, [&](const SSHPortForwardRule& r) { return r.id == forwardId; });
    std::erase_if(jumpHostChains, [&](const SSHJumpHostChain& r) { return r.id == chainId; });
    std::erase_if(proxySettings, [&](const SSHProxySettings& r) { return r.id == proxyId; });
    std::erase_if(terminalDefaults, [&](const SSHTerminalDefaults& r) { return r.id == terminalId; });
    std::erase_if(connectionHistory,
                  [&](const SSHConnectionHistoryMetadata& r) { return r.profileId == profileId; });
}

SSHConnectionHistoryMetadata SSHVault::historyRecord(std::string_view profileId) const {
    for (const auto& record : connectionHistory)
        if (record.profileId == profileId) return record;
    SSHConnectionHistoryMetadata fresh;
    fresh.id = "ssh_history_" + makeUuidString();
    fresh.profileId = std::string(profileId);
    fresh.connectionCount = 0;
    fresh.version = 1;
    return fresh;
}

void SSHVault::upsertConnectionHistory(SSHConnectionHistoryMetadata record) {
    for (auto& existing : connectionHistory) {
        if (existing.id == record.id || existing.profileId == record.profileId) {
            existing = std::move(record);
            return;
        }
    }
    connectionHistory.push_back(std::move(record));
}

void SSHVault::recordSSHConnectionStart(std::string_view profileId, wire::Date now) {
    SSHConnectionHistoryMetadata record = historyRecord(profileId);
    record.lastConnectedAt = now;
    // A count read from another device may already stand at the top of the range: it stays there
    // rather than overflow.
    if (record.connectionCount < std::numeric_limits<std::int64_t>::max()) ++record.connectionCount;
    record.lastErrorCode.reset();
    record.lastErrorMessage.reset();
    record.updatedAt = now;
    upsertConnectionHistory(std::move(record));
}

void SSHVault::recordSSHConnectionEnd(std::string_view profileId, std::optional<std::int64_t> exitStatus,
                                      std::optional<std::string> errorCode,
                                      std::optional<std::string> errorMessage, wire::Date now) {
    SSHConnectionHistoryMetadata record = historyRecord(profileId);
    record.lastDisconnectedAt = now;
    record.lastExitStatus = exitStatus;
    record.lastErrorCode = std::move(errorCode);
    record.lastErrorMessage = std::move(errorMessage);
    record.updatedAt = now;
    upsertConnectionHistory(std::move(record));
}

// ---- the connection editor's records

void SSHVault::upsertJumpHostChain(SSHJumpHostChain chain) {
    replaceOrAppendById(jumpHostChains, std::move(chain));
}

void SSHVault::upsertProxy(SSHProxySettings proxy) {
    replaceOrAppendById(proxySettings, std::move(proxy));
}

void SSHVault::upsertPackage(SSHSnippetPackage package) {
    replaceOrAppendById(packages, std::move(package));
}

void SSHVault::upsertSnippet(SSHSnippet snippet) {
    replaceOrAppendById(snippets, std::move(snippet));
}

void SSHVault::upsertPortForward(SSHPortForwardRule rule) {
    replaceOrAppendById(portForwardRules, std::move(rule));
}

}  // namespace zorv
