#include "ZorvShared/Vault/AddConnectionSheetModel.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "Platform/Crypto.hpp"
#include "Platform/SecretBytes.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

namespace {

std::string editorTrimmed(std::string_view text) {
    return std::string(unicode::trimBlanksAndLineBreaks(text));
}

bool editorBlank(std::string_view text) {
    return unicode::trimBlanksAndLineBreaks(text).empty();
}

// Replaces the first record with the same id in place, or appends it.
template <class Record>
void editorReplaceOrAppend(std::vector<Record>& list, Record record) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Record& r) { return r.id == record.id; });
    if (it != list.end()) *it = std::move(record);
    else list.push_back(std::move(record));
}

template <class Record, class Pred>
void editorRemoveWhere(std::vector<Record>& list, Pred pred) {
    list.erase(std::remove_if(list.begin(), list.end(), pred), list.end());
}

std::string decimalText(std::int64_t value) {
    return std::to_string(value);
}

}  // namespace

std::optional<std::int64_t> parseEditorDecimal(std::string_view text) {
    text = unicode::trimBlanksAndLineBreaks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate the magnitude; the negative side reaches one further than the positive.
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (!negative) return static_cast<std::int64_t>(magnitude);
    if (magnitude == limit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

ManualConnectionValidation::ManualConnectionValidation(std::string_view name, std::string_view host,
                                                       std::string_view port, std::int64_t defaultPort) {
    if (editorBlank(name)) nameError = std::string(nameMissing);
    if (editorBlank(host)) hostError = std::string(hostMissing);
    if (editorBlank(port)) {
        validPort = defaultPort;
    } else if (auto value = parseEditorDecimal(port); value && *value >= 1 && *value <= 65535) {
        validPort = *value;
    } else {
        portError = std::string(portUnusable);
    }
}

// ---- SSH records

void ConnectionEditorSSHRecords::apply(SSHVault& vault, const ConnectionProfile& profile, wire::Date now) const {
    const std::string& p = profile.id;
    const std::string identityId = "ssh_identity_" + p;
    const std::string keyId = "ssh_key_" + p;
    const std::string chainId = "ssh_jump_chain_" + p;
    const std::string proxyId = "ssh_proxy_" + p;
    const std::string packageId = "ssh_package_" + p;
    const std::string snippetId = "ssh_snippet_" + p;
    const std::string forwardId = "ssh_forward_" + p;

    if (!identityName.empty()) {
        SSHIdentity identity{identityId,
                             identityName,
                             profile.username,
                             p,
                             usePrivateKey ? std::optional<std::string>(keyId) : std::nullopt,
                             std::nullopt,
                             agentForwarding,
                             1,
                             now};
        editorReplaceOrAppend(vault.identities, std::move(identity));
    } else {
        editorRemoveWhere(vault.identities, [&](const SSHIdentity& r) { return r.id == identityId || r.credentialId == p; });
    }

    if (usePrivateKey) {
        SSHKey key{keyId, (identityName.empty() ? profile.name : identityName) + " key",
                   std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, p, 1, now};
        editorReplaceOrAppend(vault.keys, std::move(key));
    } else {
        editorRemoveWhere(vault.keys, [&](const SSHKey& r) { return r.id == keyId || r.credentialId == p; });
    }

    if (!jumpHost.empty()) {
        SSHJumpHostHop hop;
        hop.host = jumpHost;
        hop.port = 22;
        if (!jumpUsername.empty()) hop.username = jumpUsername;
        vault.upsertJumpHostChain({chainId, profile.name + " jump host", {hop}, 1, now});
    } else {
        editorRemoveWhere(vault.jumpHostChains, [&](const SSHJumpHostChain& r) { return r.id == chainId; });
    }

    if (proxy) {
        vault.upsertProxy({proxyId, profile.name + " proxy", proxy->kind, proxy->host, proxy->port, std::nullopt,
                           std::nullopt, 1, now});
    } else {
        editorRemoveWhere(vault.proxySettings, [&](const SSHProxySettings& r) { return r.id == proxyId; });
    }

    if (snippet) {
        vault.upsertPackage({packageId, profile.name + " snippets", {snippetId}, 1, now});
        vault.upsertSnippet({snippetId, snippet->title, snippet->body, std::nullopt, packageId, 1, now});
    } else {
        editorRemoveWhere(vault.packages, [&](const SSHSnippetPackage& r) { return r.id == packageId; });
        editorRemoveWhere(vault.snippets,
                          [&](const SSHSnippet& r) { return r.id == snippetId || r.packageId == packageId; });
    }

    if (forward) {
        vault.upsertPortForward({forwardId, forward->label.empty() ? profile.name + " local forward" : forward->label,
                                 "local", std::string("127.0.0.1"), forward->localPort, forward->targetHost,
                                 forward->targetPort, true, 1, now});
    } else {
        editorRemoveWhere(vault.portForwardRules, [&](const SSHPortForwardRule& r) { return r.id == forwardId; });
    }
}

void persistSSHResources(CredentialVault& vault, const ConnectionEditorPendingSave& save) {
    if (save.profile.kind != ConnectionProfile::Kind::ssh) return;
    vault.updateSSHVault(
        [&](SSHVault& ssh) { save.sshRecords.apply(ssh, save.profile, save.profile.updatedAt); });
}

std::optional<ConnectionProfile> commitConnectionSave(CredentialVault& vault, const ConnectionEditorPendingSave& save) {
    const auto& p = save.profile;
    if (auto conflict = vault.conflictingProfile(p.kind, p.host, p.port, p.username, p.id)) return conflict;
    persistSSHResources(vault, save);
    return std::nullopt;
}

// ---- the model

AddConnectionSheetModel::AddConnectionSheetModel(std::optional<ConnectionProfile> existing,
                                                 std::optional<ConnectionCredential> existingCredential,
                                                 OnSave onSave, OnCancel onCancel, const SSHVault& sshVault,
                                                 Environment environment)
    : existing_(std::move(existing)),
      existingCredential_(std::move(existingCredential)),
      onSave_(std::move(onSave)),
      onCancel_(std::move(onCancel)),
      env_(std::move(environment)),
      self_(std::make_shared<AddConnectionSheetModel*>(this)) {
    if (!env_.now) env_.now = [] { return std::chrono::system_clock::now(); };
    if (!env_.makeUuid) env_.makeUuid = [] { return makeUuidString(); };

    if (existing_) {
        const ConnectionProfile& p = *existing_;
        const ConnectionProfile::Options& o = p.options;
        const SSHProfileSettings settings = o.resolvedSSHSettings(p.id);
        kind_ = p.kind;
        name_ = p.name;
        host_ = p.host;
        port_ = decimalText(p.port);
        username = p.username.value_or("");
        sshUsePrivateKey = o.sshUsePrivateKey ? *o.sshUsePrivateKey : settings.authenticationMethod == "privateKey";
        sshInitialCommand = settings.initialCommand ? *settings.initialCommand : o.sshInitialCommand.value_or("");
        if (settings.identityId) {
            if (const SSHIdentity* identity = sshVault.identity(*settings.identityId)) sshIdentityName = identity->displayName;
        }
        sshStrictHostKeyChecking = settings.strictHostKeyChecking.value_or(false);
        sshAgentForwardingEnabled = settings.agentForwardingEnabled.value_or(false);
        if (settings.jumpHostChainId) {
            const auto& chains = sshVault.jumpHostChains;
            auto it = std::find_if(chains.begin(), chains.end(),
                                   [&](const SSHJumpHostChain& c) { return c.id == *settings.jumpHostChainId; });
            if (it != chains.end() && !it->hops.empty()) {
                sshJumpHost = it->hops.front().host.value_or("");
                sshJumpUsername = it->hops.front().username.value_or("");
            }
        }
        if (settings.proxyId) {
            const auto& proxies = sshVault.proxySettings;
            auto it = std::find_if(proxies.begin(), proxies.end(),
                                   [&](const SSHProxySettings& x) { return x.id == *settings.proxyId; });
            if (it != proxies.end()) {
                sshProxyKind = it->kind;
                sshProxyHost = it->host.value_or("");
                if (it->port) sshProxyPort = decimalText(*it->port);
            }
        }
        if (!settings.snippetPackageIds.empty()) {
            const auto& snippets = sshVault.snippets;
            auto it = std::find_if(snippets.begin(), snippets.end(), [&](const SSHSnippet& s) {
                return s.packageId == settings.snippetPackageIds.front();
            });
            if (it != snippets.end()) {
                sshSnippetTitle = it->title;
                sshSnippetBody = it->body;
            }
        }
        if (!settings.portForwardRuleIds.empty()) {
            const auto& rules = sshVault.portForwardRules;
            auto it = std::find_if(rules.begin(), rules.end(), [&](const SSHPortForwardRule& r) {
                return r.id == settings.portForwardRuleIds.front();
            });
            if (it != rules.end()) {
                sshForwardLabel = it->label.value_or("");
                sshForwardLocalPort = decimalText(it->bindPort);
                sshForwardTargetHost = it->targetHost.value_or("");
                if (it->targetPort) sshForwardTargetPort = decimalText(*it->targetPort);
            }
        }
        rdpDomain = o.rdpDomain.value_or("");
        rdpIgnoreCert = o.rdpIgnoreCert.value_or(false);
        vncOverSSH = o.vncOverSSH.value_or(false);
        unsafeCertificateExpanded = rdpIgnoreCert;
        hasInteractedWithRequiredFields_ = true;
    }

    // An SSH connection opens with empty secret fields: what is stored shows in the saved-secret rows.
    const bool storedAsSSH = existing_ && existing_->kind == ConnectionProfile::Kind::ssh;
    if (!storedAsSSH && existingCredential_) {
        const ConnectionCredential& c = *existingCredential_;
        if (c.password) password = c.password->copyString();
        else if (c.vncPassword) password = c.vncPassword->copyString();
        if (c.sshPrivateKeyPEM) sshPrivateKeyPEM = c.sshPrivateKeyPEM->copyString();
        if (c.sshPrivateKeyPassphrase) sshPrivateKeyPassphrase = c.sshPrivateKeyPassphrase->copyString();
    }
}

AddConnectionSheetModel::~AddConnectionSheetModel() {
    for (std::string* secret : {&password, &sshPrivateKeyPEM, &sshPrivateKeyPassphrase}) {
        secureWipe(secret->data(), secret->size());
    }
}

void AddConnectionSheetModel::setKind(ConnectionProfile::Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    const std::string before = port_;
    updatePortForProtocolChange(kind);
    if (port_ != before) hasInteractedWithRequiredFields_ = true;
    advancedExpanded = false;
    unsafeCertificateExpanded = false;
}

void AddConnectionSheetModel::setName(std::string text) {
    if (text == name_) return;
    name_ = std::move(text);
    hasInteractedWithRequiredFields_ = true;
}

void AddConnectionSheetModel::setHost(std::string text) {
    if (text == host_) return;
    host_ = std::move(text);
    hasInteractedWithRequiredFields_ = true;
}

void AddConnectionSheetModel::setPort(std::string text) {
    if (text == port_) return;
    port_ = std::move(text);
    hasInteractedWithRequiredFields_ = true;
}

ManualConnectionValidation AddConnectionSheetModel::validation() const {
    return ManualConnectionValidation(name_, host_, port_, defaultPort(kind_));
}

bool AddConnectionSheetModel::saveButtonDisabled() const {
    return !validation().isValid() && !hasInteractedWithRequiredFields_;
}

namespace {
bool editorSecretPresent(const std::optional<SecretBytes>& secret) {
    return secret && !secret->empty();
}
}  // namespace

bool AddConnectionSheetModel::existingCredentialPasswordIsPresent() const {
    return existingCredential_ && editorSecretPresent(existingCredential_->password);
}
bool AddConnectionSheetModel::existingCredentialPrivateKeyIsPresent() const {
    return existingCredential_ && editorSecretPresent(existingCredential_->sshPrivateKeyPEM);
}
bool AddConnectionSheetModel::existingCredentialPrivateKeyPassphraseIsPresent() const {
    return existingCredential_ && editorSecretPresent(existingCredential_->sshPrivateKeyPassphrase);
}
bool AddConnectionSheetModel::existingSSHCredentialHasPassword() const {
    return existing_ && existing_->kind == ConnectionProfile::Kind::ssh && existingCredentialPasswordIsPresent();
}
bool AddConnectionSheetModel::existingSSHCredentialHasPrivateKey() const {
    return existing_ && existing_->kind == ConnectionProfile::Kind::ssh && existingCredentialPrivateKeyIsPresent();
}
bool AddConnectionSheetModel::existingSSHCredentialHasPrivateKeyPassphrase() const {
    return existing_ && existing_->kind == ConnectionProfile::Kind::ssh &&
           existingCredentialPrivateKeyPassphraseIsPresent();
}

bool AddConnectionSheetModel::sshProxyEnabled() const {
    return sshProxyKind != "none" && !editorBlank(sshProxyHost);
}
bool AddConnectionSheetModel::sshSnippetEnabled() const {
    return !editorBlank(sshSnippetTitle) && !editorBlank(sshSnippetBody);
}
bool AddConnectionSheetModel::sshForwardRuleEnabled() const {
    return parseEditorDecimal(sshForwardLocalPort) && !editorBlank(sshForwardTargetHost) &&
           parseEditorDecimal(sshForwardTargetPort);
}

void AddConnectionSheetModel::updatePortForProtocolChange(ConnectionProfile::Kind) {
    // The new protocol plays no part: a port that is any protocol's default becomes that of the new one.
    const auto value = parseEditorDecimal(port_);
    if (!value) return;
    for (auto k : {ConnectionProfile::Kind::rdp, ConnectionProfile::Kind::ssh, ConnectionProfile::Kind::vnc}) {
        if (*value == defaultPort(k)) {
            port_.clear();
            return;
        }
    }
}

SSHProfileSettings AddConnectionSheetModel::buildSSHProfileSettings(const std::string& profileId) const {
    const SSHProfileSettings old = existing_ ? existing_->options.resolvedSSHSettings(existing_->id) : SSHProfileSettings{};
    SSHProfileSettings s;
    s.schemaVersion = 1;
    if (!editorBlank(sshIdentityName)) s.identityId = "ssh_identity_" + profileId;
    s.credentialId = profileId;
    if (sshUsePrivateKey) s.keyId = "ssh_key_" + profileId;
    s.authenticationMethod = sshUsePrivateKey ? "privateKey" : "password";
    s.knownHostId = old.knownHostId;
    s.knownHostFingerprint = old.knownHostFingerprint;
    if (!s.knownHostFingerprint && existing_) s.knownHostFingerprint = existing_->options.sshKnownHostFingerprint;
    if (!editorBlank(sshInitialCommand)) s.initialCommand = editorTrimmed(sshInitialCommand);
    if (sshForwardRuleEnabled()) s.portForwardRuleIds = {"ssh_forward_" + profileId};
    if (!editorBlank(sshJumpHost)) s.jumpHostChainId = "ssh_jump_chain_" + profileId;
    if (sshProxyEnabled()) s.proxyId = "ssh_proxy_" + profileId;
    s.terminalDefaultsId = old.terminalDefaultsId;
    if (sshSnippetEnabled()) s.snippetPackageIds = {"ssh_package_" + profileId};
    s.agentForwardingEnabled = sshAgentForwardingEnabled;
    s.strictHostKeyChecking = sshStrictHostKeyChecking;
    return s;
}

ConnectionEditorSSHRecords AddConnectionSheetModel::sshRecords() const {
    ConnectionEditorSSHRecords r;
    r.identityName = editorTrimmed(sshIdentityName);
    r.usePrivateKey = sshUsePrivateKey;
    r.agentForwarding = sshAgentForwardingEnabled;
    r.jumpHost = editorTrimmed(sshJumpHost);
    r.jumpUsername = editorTrimmed(sshJumpUsername);
    if (sshProxyEnabled()) r.proxy = ConnectionEditorSSHRecords::Proxy{sshProxyKind, editorTrimmed(sshProxyHost),
                                                                        parseEditorDecimal(sshProxyPort)};
    if (sshSnippetEnabled())
        r.snippet = ConnectionEditorSSHRecords::Snippet{editorTrimmed(sshSnippetTitle), editorTrimmed(sshSnippetBody)};
    if (sshForwardRuleEnabled()) {
        r.forward = ConnectionEditorSSHRecords::Forward{editorTrimmed(sshForwardLabel),
                                                        *parseEditorDecimal(sshForwardLocalPort),
                                                        editorTrimmed(sshForwardTargetHost),
                                                        *parseEditorDecimal(sshForwardTargetPort)};
    }
    return r;
}

std::string AddConnectionSheetModel::duplicateMessage(const ConnectionProfile& conflict) {
    std::string text = "A ";
    text.append(voiceOverName(conflict.kind));
    text.append(" profile for ").append(conflict.host).append(":").append(decimalText(conflict.port));
    text.append(" already exists as \"").append(conflict.name).append("\".");
    return text;
}

std::optional<ConnectionEditorPendingSave> AddConnectionSheetModel::prepareSave() {
    using Kind = ConnectionProfile::Kind;
    attemptedSave_ = true;
    const ManualConnectionValidation check = validation();
    if (check.nameError) focusedField = FocusedField::name;
    else if (check.hostError) focusedField = FocusedField::host;
    else if (check.portError) focusedField = FocusedField::port;
    if (!check.isValid()) return std::nullopt;

    const std::string id = existing_ ? existing_->id : "conn_" + env_.makeUuid();
    // What the editor does not show is kept: the unknown keys of an edited profile and of its options
    // (another version of the product wrote them), and, while the protocol stays, the protocol's
    // settings that have no control here and the unknown keys of its credential.
    const bool sameKind = existing_ && existing_->kind == kind_;
    ConnectionProfile::Options options;
    if (existing_) options.unknownFields = existing_->options.unknownFields;
    if (sameKind) {
        options.rdpColorDepth = existing_->options.rdpColorDepth;
        options.vncViewOnly = existing_->options.vncViewOnly;
        options.vncCompressionLevel = existing_->options.vncCompressionLevel;
    }
    switch (kind_) {
        case Kind::rdp:
            if (!editorBlank(rdpDomain)) options.rdpDomain = editorTrimmed(rdpDomain);
            options.rdpIgnoreCert = rdpIgnoreCert;
            if (existing_) options.rdpAcceptedCertFingerprints = existing_->options.rdpAcceptedCertFingerprints;
            break;
        case Kind::ssh:
            options.sshUsePrivateKey = sshUsePrivateKey;
            if (!editorBlank(sshInitialCommand)) options.sshInitialCommand = editorTrimmed(sshInitialCommand);
            if (existing_) options.sshKnownHostFingerprint = existing_->options.sshKnownHostFingerprint;
            options.ssh = buildSSHProfileSettings(id);
            break;
        case Kind::vnc:
            options.vncOverSSH = vncOverSSH;
            if (existing_) options.vncSSHProfileId = existing_->options.vncSSHProfileId;
            break;
    }
    std::optional<std::string> user;
    if (!editorBlank(username)) user = editorTrimmed(username);

    ConnectionEditorPendingSave out{
        ConnectionProfile(id, editorTrimmed(name_), kind_, editorTrimmed(host_), *check.validPort, user,
                          std::move(options), existing_ ? existing_->version : 1, env_.now(),
                          existing_ ? existing_->unknownFields : UnknownJSONFields{}),
        {},
        {}};
    switch (kind_) {
        case Kind::ssh:
            out.credential = ConnectionCredential::sshEditedCredential(
                existingCredential_ ? &*existingCredential_ : nullptr, password, sshPrivateKeyPEM,
                sshPrivateKeyPassphrase, sshClearSavedPassword, sshClearSavedPrivateKey,
                sshClearSavedPrivateKeyPassphrase);
            out.sshRecords = sshRecords();
            break;
        case Kind::rdp:
        case Kind::vnc:
            // Secrets are stored as typed, blanks included.
            if (!password.empty()) {
                (kind_ == Kind::rdp ? out.credential.password : out.credential.vncPassword) = SecretBytes(password);
            }
            if (sameKind && existingCredential_) out.credential.unknownFields = existingCredential_->unknownFields;
            break;
    }
    return out;
}

void AddConnectionSheetModel::save() {
    if (saveInFlight_) return;
    auto pending = prepareSave();
    if (!pending) return;
    saveInFlight_ = true;
    env_.runVaultJob([weak = std::weak_ptr<AddConnectionSheetModel*>(self_),
                      pending = std::move(*pending)](CredentialVault& vault) mutable -> std::function<void()> {
        auto conflict = commitConnectionSave(vault, pending);
        return [weak, pending = std::move(pending), conflict = std::move(conflict)]() mutable {
            if (auto self = weak.lock()) (*self)->applySaveOutcome(std::move(pending), std::move(conflict));
        };
    });
}

void AddConnectionSheetModel::applySaveOutcome(ConnectionEditorPendingSave pending,
                                               std::optional<ConnectionProfile> conflict) {
    saveInFlight_ = false;
    if (conflict) {
        pendingSave_ = std::move(pending);
        duplicateConflict_ = std::move(conflict);
        changed();
        return;
    }
    changed();
    // The caller may remove the sheet from inside onSave: nothing of the model is touched after.
    auto deliver = onSave_;
    if (deliver) deliver(pending.profile, pending.credential);
}

void AddConnectionSheetModel::saveAnyway() {
    auto pending = std::move(pendingSave_);
    pendingSave_.reset();
    duplicateConflict_.reset();
    if (!pending) {
        changed();
        return;
    }
    if (pending->profile.kind != ConnectionProfile::Kind::ssh) {
        changed();
        auto deliver = onSave_;
        if (deliver) deliver(pending->profile, pending->credential);
        return;
    }
    saveInFlight_ = true;
    changed();
    env_.runVaultJob([weak = std::weak_ptr<AddConnectionSheetModel*>(self_),
                      pending = std::move(*pending)](CredentialVault& vault) mutable -> std::function<void()> {
        persistSSHResources(vault, pending);
        return [weak, pending = std::move(pending)] {
            auto self = weak.lock();
            if (!self) return;
            AddConnectionSheetModel& m = **self;
            m.saveInFlight_ = false;
            m.changed();
            auto deliver = m.onSave_;
            if (deliver) deliver(pending.profile, pending.credential);
        };
    });
}

void AddConnectionSheetModel::useExisting() {
    pendingSave_.reset();
    duplicateConflict_.reset();
    changed();
    auto cancelled = onCancel_;
    if (cancelled) cancelled();
}

void AddConnectionSheetModel::dismissDuplicateAlert() {
    pendingSave_.reset();
    duplicateConflict_.reset();
    changed();
}

void AddConnectionSheetModel::cancel() {
    auto cancelled = onCancel_;
    if (cancelled) cancelled();
}

void AddConnectionSheetModel::changed() {
    if (onStateChanged) onStateChanged();
}

}  // namespace zorv
