#include "ZorvShared/SSHSettings/SSHSettingsModel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ZorvShared/Connections/RecordVersion.hpp"
#include "ZorvShared/Text/UnicodeText.hpp"
#include "ZorvShared/Vault/AddConnectionSheetModel.hpp"
#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

namespace {

std::optional<std::string> nonEmptyText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<double> parseSettingsDecimal(std::string_view text) {
    std::string_view number = unicode::trimBlanksAndLineBreaks(text);
    // from_chars takes a leading "-" but not "+"; a "+" may not be followed by another sign.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        if (!number.empty() && (number.front() == '-' || number.front() == '+')) return std::nullopt;
    }
    if (number.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // Infinity and not-a-number cannot be encoded: the vault's every later write would fail.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string settingsDecimalText(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

SSHTerminalDefaults& sshTerminalDefaultRecord(SSHVault& vault, wire::Date now) {
    auto& list = vault.terminalDefaults;
    auto it = std::find_if(list.begin(), list.end(), [](const SSHTerminalDefaults& d) {
        return d.id == SSHTerminalDefaults::globalDefaultId;
    });
    if (it != list.end()) return *it;
    // Every field at its built-in default: the terminal type, scheme, cursor, bell and the
    // connection values; no columns, rows, font, scrollback, environment or startup command.
    list.insert(list.begin(), SSHTerminalDefaults::builtInDefault(now));
    return list.front();
}

// ---- connection defaults

SSHConnectionDefaultsForm SSHConnectionDefaultsForm::load(const SSHVault& vault) {
    SSHConnectionDefaultsForm form;
    if (vault.terminalDefaults.empty()) return form;
    const SSHTerminalDefaults& record = vault.terminalDefaults.front();
    form.defaultUsername = record.defaultUsername.value_or("");
    form.defaultPort = std::to_string(record.defaultPort);
    form.keepAliveSeconds = std::to_string(record.keepAliveSeconds);
    form.connectTimeoutSeconds = std::to_string(record.connectTimeoutSeconds);
    form.agentForwardingDefault = record.agentForwardingDefault;
    form.autoReconnect = record.autoReconnect;
    return form;
}

SSHConnectionDefaultsForm::Values SSHConnectionDefaultsForm::values() const {
    Values v;
    // Line breaks are not blanks: a user name keeps them.
    v.defaultUsername = nonEmptyText(unicode::trimBlanks(defaultUsername));
    v.defaultPort =
        std::clamp<std::int64_t>(parseEditorDecimal(defaultPort).value_or(fallbackPort), 1, 65535);
    v.keepAliveSeconds =
        std::max<std::int64_t>(parseEditorDecimal(keepAliveSeconds).value_or(fallbackKeepAlive), 0);
    v.connectTimeoutSeconds =
        std::max<std::int64_t>(parseEditorDecimal(connectTimeoutSeconds).value_or(fallbackConnectTimeout), 1);
    v.agentForwardingDefault = agentForwardingDefault;
    v.autoReconnect = autoReconnect;
    return v;
}

void SSHConnectionDefaultsForm::saveInto(SSHVault& vault, wire::Date now) const {
    Values v = values();
    SSHTerminalDefaults& record = sshTerminalDefaultRecord(vault, now);
    record.defaultUsername = std::move(v.defaultUsername);
    record.defaultPort = v.defaultPort;
    record.keepAliveSeconds = v.keepAliveSeconds;
    record.connectTimeoutSeconds = v.connectTimeoutSeconds;
    record.agentForwardingDefault = v.agentForwardingDefault;
    record.autoReconnect = v.autoReconnect;
    record.updatedAt = now;
}

// ---- terminal display

SSHTerminalDisplayForm SSHTerminalDisplayForm::load(const SSHVault& vault) {
    SSHTerminalDisplayForm form;
    form.fontSize = settingsDecimalText(fallbackFontSize);
    if (vault.terminalDefaults.empty()) return form;
    const SSHTerminalDefaults& record = vault.terminalDefaults.front();
    if (record.fontSize) form.fontSize = settingsDecimalText(*record.fontSize);
    if (record.scrollbackLines) form.scrollbackLines = std::to_string(*record.scrollbackLines);
    form.colorScheme = record.colorScheme;
    form.cursorStyle = record.cursorStyle;
    form.cursorBlink = record.cursorBlink;
    form.bell = record.bell;
    return form;
}

SSHTerminalDisplayForm::Values SSHTerminalDisplayForm::values() const {
    Values v;
    v.fontSize = parseSettingsDecimal(fontSize).value_or(fallbackFontSize);
    v.scrollbackLines = std::max<std::int64_t>(
        parseEditorDecimal(scrollbackLines).value_or(fallbackScrollback), minimumScrollback);
    return v;
}

void SSHTerminalDisplayForm::saveInto(SSHVault& vault, wire::Date now) const {
    const Values v = values();
    SSHTerminalDefaults& record = sshTerminalDefaultRecord(vault, now);
    record.fontSize = v.fontSize;
    record.scrollbackLines = v.scrollbackLines;
    record.colorScheme = colorScheme;
    record.cursorStyle = cursorStyle;
    record.cursorBlink = cursorBlink;
    record.bell = bell;
    record.updatedAt = now;
}

// ---- identities

bool SSHNewIdentityFields::canSave() const {
    return !unicode::trimBlanks(displayName).empty() &&
           !unicode::trimBlanksAndLineBreaks(privateKeyPEM).empty();
}

SSHNewIdentity SSHNewIdentity::make(const SSHNewIdentityFields& fields, wire::Date now,
                                    const std::function<std::string()>& makeUuid) {
    SSHNewIdentity out;
    const std::string credentialId = "ssh_cred_" + makeUuid();
    out.credential.sshPrivateKeyPEM = SecretBytes(unicode::trimBlanksAndLineBreaks(fields.privateKeyPEM));
    const std::string_view passphrase = unicode::trimBlanks(fields.passphrase);
    if (!passphrase.empty()) out.credential.sshPrivateKeyPassphrase = SecretBytes(passphrase);
    out.identity.id = "ssh_identity_" + makeUuid();
    out.identity.displayName = std::string(unicode::trimBlanks(fields.displayName));
    out.identity.username = nonEmptyText(unicode::trimBlanks(fields.username));
    out.identity.credentialId = credentialId;
    out.identity.version = 1;
    out.identity.updatedAt = now;
    return out;
}

void addSSHIdentity(CredentialVault& vault, const SSHNewIdentity& added) {
    vault.updateCredential(*added.identity.credentialId, added.credential, std::nullopt, std::nullopt);
    vault.updateSSHVault([&](SSHVault& ssh) { ssh.identities.push_back(added.identity); });
}

bool renameSSHIdentity(SSHVault& vault, std::string_view id, std::string_view displayName,
                       std::string_view username, wire::Date now) {
    auto it = std::find_if(vault.identities.begin(), vault.identities.end(),
                           [&](const SSHIdentity& i) { return i.id == id; });
    if (it == vault.identities.end()) return false;
    it->displayName = std::string(unicode::trimBlanks(displayName));
    it->username = nonEmptyText(unicode::trimBlanks(username));
    it->version = nextRecordVersion(it->version);
    it->updatedAt = now;
    return true;
}

void removeSSHIdentity(CredentialVault& vault, std::string_view id) {
    std::optional<std::string> credentialId;
    vault.updateSSHVault([&](SSHVault& ssh) {
        if (const SSHIdentity* identity = ssh.identity(id)) {
            credentialId = identity->credentialId;
            if (const auto keyId = identity->keyId) {
                std::erase_if(ssh.keys, [&](const SSHKey& k) { return k.id == *keyId; });
            }
        }
        std::erase_if(ssh.identities, [&](const SSHIdentity& i) { return i.id == id; });
    });
    // A private key pasted for this identity alone would otherwise stay in the vault for good.
    if (credentialId && vault.credential(*credentialId) && !vault.isCredentialNamed(*credentialId)) {
        vault.removeSSHKeyCredential(*credentialId);
    }
}

// ---- known hosts

void removeSSHKnownHost(CredentialVault& vault, std::string_view id) {
    vault.updateSSHVault([&](SSHVault& ssh) {
        std::erase_if(ssh.knownHosts, [&](const SSHKnownHost& h) { return h.id == id; });
    });
}

std::string sshKnownHostAddress(const SSHKnownHost& host) {
    return host.host + ":" + std::to_string(host.port);
}

std::string sshTrustLabel(std::string_view trustState) {
    std::string out;
    out.reserve(trustState.size());
    bool wordStart = true;
    for (std::size_t at = 0; at < trustState.size();) {
        const unicode::CodePoint cp = unicode::codePointAt(trustState, at);
        const std::string_view piece = trustState.substr(at, cp.length);
        if (unicode::isBlankOrLineBreak(cp.value) && cp.valid) {
            out += piece;
            wordStart = true;
        } else {
            out += wordStart ? unicode::uppercased(piece) : unicode::lowercased(piece);
            wordStart = false;
        }
        at += cp.length;
    }
    return out;
}

}  // namespace zorv
