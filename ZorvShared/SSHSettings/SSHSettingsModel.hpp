#pragma once
// The SSH settings page without widgets: the two defaults forms (connection defaults, terminal
// display) that edit the shared record "ssh_terminal_default" as typed text, and the identity and
// known-host changes. The widgets in Views/ bind their controls to these forms and run the changes on
// the vault's executor.
//
// The forms keep what the user typed; a save reads it leniently (text that is not a number falls back
// to the field's default, numbers out of range are limited) and writes only its own fields into the
// record, so the two sections never overwrite each other. Records arriving from other devices are
// read as stored and limited only when saved.
//
// Plain values and functions; the vault functions run on the vault's executor.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Connections/SSHTerminalDefaults.hpp"
#include "ZorvShared/Connections/SSHVault.hpp"

namespace zorv {

class CredentialVault;

// A floating-point number typed by the user, read the same in every locale: trimmed of blanks and
// line breaks, an optional sign, digits with a point as the decimal separator, an optional exponent;
// the whole text must be the number. Infinity, not-a-number and values too large to hold give
// nothing, since the vault cannot store them.
std::optional<double> parseSettingsDecimal(std::string_view text);
// A stored floating-point number as the form shows it: shortest round-trip text, whole numbers with
// ".0" (13 -> "13.0", 14.5 -> "14.5").
std::string settingsDecimalText(double value);

// The record both defaults sections write: the first with this id, else a new one at the front.
SSHTerminalDefaults& sshTerminalDefaultRecord(SSHVault& vault, wire::Date now);

struct SSHConnectionDefaultsForm {
    static constexpr std::int64_t fallbackPort = 22;
    static constexpr std::int64_t fallbackKeepAlive = 60;
    static constexpr std::int64_t fallbackConnectTimeout = 15;

    std::string defaultUsername;
    std::string defaultPort = "22";
    std::string keepAliveSeconds = "60";
    std::string connectTimeoutSeconds = "15";
    bool agentForwardingDefault = false;
    bool autoReconnect = false;

    // The first terminal-defaults record, whatever its id; the initial values without one.
    static SSHConnectionDefaultsForm load(const SSHVault& vault);

    // What a save stores.
    struct Values {
        std::optional<std::string> defaultUsername;
        std::int64_t defaultPort = fallbackPort;
        std::int64_t keepAliveSeconds = fallbackKeepAlive;
        std::int64_t connectTimeoutSeconds = fallbackConnectTimeout;
        bool agentForwardingDefault = false;
        bool autoReconnect = false;
        bool operator==(const Values&) const = default;
    };
    Values values() const;
    // Writes the values into "ssh_terminal_default" (version kept, updatedAt now).
    void saveInto(SSHVault& vault, wire::Date now) const;
    bool operator==(const SSHConnectionDefaultsForm&) const = default;
};

struct SSHTerminalDisplayForm {
    static constexpr double fallbackFontSize = 13;
    static constexpr std::int64_t fallbackScrollback = 4000;
    static constexpr std::int64_t minimumScrollback = 100;

    std::string fontSize = "13";
    std::string scrollbackLines = "4000";
    SSHTerminalColorScheme colorScheme = SSHTerminalColorScheme::zorvDark;
    SSHTerminalCursorStyle cursorStyle = SSHTerminalCursorStyle::block;
    bool cursorBlink = true;
    SSHTerminalBell bell = SSHTerminalBell::off;

    static SSHTerminalDisplayForm load(const SSHVault& vault);

    struct Values {
        double fontSize = fallbackFontSize;
        std::int64_t scrollbackLines = fallbackScrollback;
        bool operator==(const Values&) const = default;
    };
    Values values() const;
    void saveInto(SSHVault& vault, wire::Date now) const;
    bool operator==(const SSHTerminalDisplayForm&) const = default;
};

// ---- identities

// The add sheet's four fields.
struct SSHNewIdentityFields {
    std::string displayName;
    std::string username;
    std::string privateKeyPEM;
    std::string passphrase;

    // A non-blank name and a non-blank key text.
    bool canSave() const;
};

// A new identity and the credential holding its private key, under ids of their own.
struct SSHNewIdentity {
    ConnectionCredential credential;
    SSHIdentity identity;  // credentialId names the credential

    // makeUuid: an upper-case canonical UUID per call.
    static SSHNewIdentity make(const SSHNewIdentityFields& fields, wire::Date now,
                               const std::function<std::string()>& makeUuid);
};

// Stores the credential, then appends the identity (two saves).
void addSSHIdentity(CredentialVault& vault, const SSHNewIdentity& added);
// The first identity with this id takes the trimmed name and user name (blank: none), version + 1
// (kept at the largest value) and updatedAt now. False when no identity has the id.
bool renameSSHIdentity(SSHVault& vault, std::string_view id, std::string_view displayName,
                       std::string_view username, wire::Date now);
// Removes every identity with this id and the keys named by the first one's keyId, in one change.
// Its credential goes too unless a profile has that id or names it, or another identity or key
// names it; a connection profile's own credential therefore stays.
void removeSSHIdentity(CredentialVault& vault, std::string_view id);

// ---- known hosts

// Removes every known host with this id, in one change; nothing else is touched.
void removeSSHKnownHost(CredentialVault& vault, std::string_view id);
// The host as the list shows it: "host:port".
std::string sshKnownHostAddress(const SSHKnownHost& host);
// The trust state with each word's first letter upper-cased and the rest lower-cased.
std::string sshTrustLabel(std::string_view trustState);
inline bool isTrustedSSHHost(std::string_view trustState) {
    return trustState == "trusted";
}

}  // namespace zorv
