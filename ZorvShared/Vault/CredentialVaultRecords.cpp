// The vault's single-record operations on profiles and on the credentials it keeps by id (profile
// secrets, SSH identity and key credentials, login-window passwords, AI endpoint tokens), and the
// process's shared vault, the default source of code that is given no vault of its own.

#include <algorithm>
#include <mutex>

#include "Platform/AsyncLatch.hpp"
#include "Platform/Keychain.hpp"
#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

// ---- the process's shared vault

namespace {

struct SharedVaultSlot {
    std::mutex lock;
    std::shared_ptr<CredentialVault> vault;
    std::shared_ptr<AsyncLatch> opening;  // set while the first caller opens it
};

SharedVaultSlot& sharedVault() {
    static SharedVaultSlot slot;
    return slot;
}

}  // namespace

void CredentialVault::setShared(std::shared_ptr<CredentialVault> vault) {
    SharedVaultSlot& slot = sharedVault();
    std::lock_guard guard(slot.lock);
    slot.vault = std::move(vault);
}

Task<std::shared_ptr<CredentialVault>> CredentialVault::shared(Executor executor) {
    SharedVaultSlot& slot = sharedVault();
    for (;;) {
        std::shared_ptr<CredentialVault> vault;
        std::shared_ptr<AsyncLatch> opening;
        bool opener = false;
        {
            std::lock_guard guard(slot.lock);
            vault = slot.vault;
            if (!vault) {
                if (!slot.opening) {
                    slot.opening = std::make_shared<AsyncLatch>(executor);
                    opener = true;
                }
                opening = slot.opening;
            }
        }
        if (vault) co_return vault;
        if (!opener) {
            co_await opening->wait();
            continue;
        }
        CredentialVaultEnvironment environment;
        environment.keychain = makeSecretServiceKeychain();
        vault = co_await open(executor, std::move(environment));
        {
            std::lock_guard guard(slot.lock);
            if (!slot.vault) slot.vault = vault;  // one installed meanwhile wins
            vault = slot.vault;
            slot.opening.reset();
        }
        opening->open();
        co_return vault;
    }
}

// ---- reads

ConnectionProfile* CredentialVault::storedProfile(std::string_view id) {
    auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id == id; });
    return it == profiles_.end() ? nullptr : &*it;
}

std::optional<ConnectionProfile> CredentialVault::profile(std::string_view id) const {
    auto it = std::find_if(profiles_.begin(), profiles_.end(), [&](const auto& p) { return p.id == id; });
    if (it == profiles_.end()) return std::nullopt;
    return *it;
}

std::optional<ConnectionCredential> CredentialVault::credential(std::string_view id) const {
    auto it = credentials_.find(std::string(id));
    if (it == credentials_.end()) return std::nullopt;
    return it->second;
}

bool CredentialVault::profileNamesCredential(std::string_view id) const {
    return std::any_of(profiles_.begin(), profiles_.end(), [&](const ConnectionProfile& p) {
        return p.id == id || (p.options.ssh && p.options.ssh->credentialId == id);
    });
}

bool CredentialVault::isCredentialNamed(std::string_view id) const {
    return profileNamesCredential(id) || sshVault_.namesCredential(id);
}

std::optional<ConnectionProfile> CredentialVault::conflictingProfile(
    ConnectionProfile::Kind kind, std::string_view host, std::int64_t port, const std::optional<std::string>& username,
    const std::optional<std::string>& excludingId) const {
    const std::string key = ConnectionProfile::identityKey(kind, host, port, username);
    for (const auto& p : profiles_) {
        if (excludingId && p.id == *excludingId) continue;
        if (p.identityKey() == key) return p;
    }
    return std::nullopt;
}

std::string CredentialVault::zorvAIEndpointCredentialId(std::string_view endpointId,
                                                        std::string_view providerRawValue) {
    std::string id = "zorvAI:";
    id.append(endpointId).append(":").append(providerRawValue);
    return id;
}

std::optional<SecretBytes> CredentialVault::zorvAIEndpointToken(std::string_view endpointId,
                                                                std::string_view providerRawValue) const {
    auto it = credentials_.find(zorvAIEndpointCredentialId(endpointId, providerRawValue));
    if (it == credentials_.end()) return std::nullopt;
    return it->second.password;
}

// ---- profiles

void CredentialVault::upsert(ConnectionProfile profile, std::optional<ConnectionCredential> credential) {
    const std::string id = profile.id;
    if (ConnectionProfile* stored = storedProfile(id)) {
        profile.version = nextRecordVersion(stored->version);
        profile.updatedAt = now();
        *stored = std::move(profile);
    } else {
        profiles_.push_back(std::move(profile));
    }
    notify(Property::profiles);
    if (tombstones_.erase(id) > 0) notify(Property::tombstones);
    if (credential) storeCredential(id, std::move(*credential));
    persist();
}

void CredentialVault::writeProfileMetadata(ConnectionProfile profile, wire::Date at) {
    const std::string id = profile.id;
    profile.updatedAt = at;
    if (ConnectionProfile* stored = storedProfile(id)) {
        profile.version = nextRecordVersion(stored->version);
        *stored = std::move(profile);
    } else {
        profiles_.push_back(std::move(profile));
    }
    notify(Property::profiles);
    if (tombstones_.erase(id) > 0) notify(Property::tombstones);
    persist();
}

void CredentialVault::remove(std::string_view id) {
    const std::string key(id);
    std::erase_if(profiles_, [&](const auto& p) { return p.id == key; });
    notify(Property::profiles);
    credentials_.erase(key);
    sshVault_.removeProfileScopedRecords(key);
    notify(Property::sshVault);
    tombstones_[key] = now();
    notify(Property::tombstones);
    persist();
}

void CredentialVault::updateCredential(std::string_view id, ConnectionCredential credential,
                                       std::optional<std::string> username, std::optional<std::string> rdpDomain) {
    storeCredential(id, std::move(credential));
    if (ConnectionProfile* stored = storedProfile(id)) {
        ConnectionProfile copy = *stored;
        bool changed = false;
        if (username && copy.username != username) {
            copy.username = std::move(username);
            changed = true;
        }
        if (copy.options.rdpDomain != rdpDomain) {
            copy.options.rdpDomain = std::move(rdpDomain);
            changed = true;
        }
        if (changed) {
            // A new revision, so that the change wins over older copies on the user's other devices.
            copy.version = nextRecordVersion(copy.version);
            copy.updatedAt = now();
            *stored = std::move(copy);
            notify(Property::profiles);
        }
    }
    // Sync listens to the counter: the credential change is announced even when no save follows.
    ++changeCounter_;
    notify(Property::changeCounter);
    persist();
}

void CredentialVault::updateCertFingerprint(std::string_view profileId, std::string_view pinKey,
                                            std::string_view fingerprint) {
    ConnectionProfile* stored = storedProfile(profileId);
    if (stored == nullptr) return;
    auto accepted = stored->options.rdpAcceptedCertFingerprints.value_or(std::map<std::string, std::string>{});
    auto it = accepted.find(std::string(pinKey));
    if (it != accepted.end() && it->second == fingerprint) return;
    accepted[std::string(pinKey)] = std::string(fingerprint);
    stored->options.rdpAcceptedCertFingerprints = std::move(accepted);
    stored->version = nextRecordVersion(stored->version);
    stored->updatedAt = now();
    notify(Property::profiles);
    ++changeCounter_;
    notify(Property::changeCounter);
    persist();
}

// ---- credentials kept by id

void CredentialVault::storeCredential(std::string_view id, ConnectionCredential credential) {
    std::string key(id);
    credentialChangedAt_[key] = now();
    auto held = credentials_.find(key);
    // The editor saves a connection with its credential also when only the name changed: the same
    // secret was not set again, and keeps its time (or its lack of one).
    if (held == credentials_.end() || !(held->second == credential)) {
        const ConnectionProfile* owner = storedProfile(key);
        std::int64_t knew = owner ? owner->version : 0;
        // Set after the secret it replaces, also where the connection keeps its revision.
        if (const CredentialStamp* replaced = stampFor(key)) knew = std::max(knew, replaced->version + 1);
        credentialStamps_.insert_or_assign(key, CredentialStamp::of(credential, now(), knew));
    }
    credentials_.insert_or_assign(std::move(key), std::move(credential));
}

const CredentialStamp* CredentialVault::stampFor(const std::string& id) const {
    auto stamp = credentialStamps_.find(id);
    auto held = credentials_.find(id);
    if (stamp == credentialStamps_.end() || held == credentials_.end() || !stamp->second.isFor(held->second))
        return nullptr;
    return &stamp->second;
}

std::optional<std::map<std::string, CredentialStamp>> CredentialVault::stampsInForce() const {
    std::map<std::string, CredentialStamp> out;
    for (const auto& [id, stamp] : credentialStamps_)
        if (stampFor(id)) out.emplace(id, stamp);
    if (out.empty()) return std::nullopt;
    return out;
}

void CredentialVault::setLoginWindowCredential(std::string_view id, SecretBytes password) {
    ConnectionCredential credential;
    credential.vncPassword = std::move(password);
    storeCredential(id, std::move(credential));
    persist();
}

void CredentialVault::removeLoginWindowCredential(std::string_view id) {
    if (credentials_.erase(std::string(id)) > 0) persist();
}

void CredentialVault::upsertSSHKeyCredential(std::string_view id, ConnectionCredential credential) {
    storeCredential(id, std::move(credential));
    persist();
}

void CredentialVault::removeSSHKeyCredential(std::string_view id) {
    credentials_.erase(std::string(id));
    persist();
}

void CredentialVault::setZorvAIEndpointToken(std::optional<SecretBytes> token, std::string_view endpointId,
                                             std::string_view providerRawValue) {
    const std::string id = zorvAIEndpointCredentialId(endpointId, providerRawValue);
    if (token && !token->empty()) {
        ConnectionCredential credential;
        credential.password = std::move(*token);
        storeCredential(id, std::move(credential));
    } else {
        credentials_.erase(id);
    }
    persist();
}

}  // namespace zorv
