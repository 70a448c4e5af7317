#pragma once
// The records of the SSH vault: who a saved SSH connection logs in as (identity, key, certificate),
// which server keys it trusts (known hosts), what it brings along (snippets, snippet packages, port
// forwards), how it would be routed (jump-host chains, proxies), how saved connections are filed
// (host groups) and how each was last used (connection history). Terminal defaults have a header
// of their own; SSHVault holds them all.
//
// None of them holds a secret: a record names the credential that does through `credentialId`.
// Plain values; any thread may create and pass them. JSON: the keys are the member names, a
// required member that is missing, null or of the wrong type fails the record (and with it the
// whole vault), absent optionals are left out, keys a record does not define are dropped on the
// next write. Equality and hashing cover every member in declaration order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

// A login identity: user name plus the credential, key and certificate it uses.
struct SSHIdentity {
    std::string id;
    std::string displayName;
    std::optional<std::string> username;
    std::optional<std::string> credentialId;
    std::optional<std::string> keyId;
    std::optional<std::string> certificateId;
    std::optional<bool> agentForwardingEnabled;  // absent is not false
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHIdentity, id, displayName, username, credentialId, keyId, certificateId,
            agentForwardingEnabled, version, updatedAt)
ZORV_RECORD_HASH(SSHIdentity)

// The public description of a key pair; the private half lives in the named credential.
struct SSHKey {
    std::string id;
    std::string displayName;
    std::optional<std::string> publicKeyOpenSSH;
    std::optional<std::string> fingerprintSHA256;
    std::optional<std::string> algorithm;
    std::optional<std::int64_t> bitLength;
    std::optional<std::string> comment;
    std::optional<std::string> credentialId;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHKey, id, displayName, publicKeyOpenSSH, fingerprintSHA256, algorithm, bitLength, comment,
            credentialId, version, updatedAt)
ZORV_RECORD_HASH(SSHKey)

// An OpenSSH certificate for a key.
struct SSHCertificate {
    std::string id;
    std::string displayName;
    std::optional<std::string> keyId;
    std::string certificateOpenSSH;
    std::optional<std::string> serial;
    std::vector<std::string> principals;  // required in JSON, also when empty
    std::optional<wire::Date> validAfter;
    std::optional<wire::Date> validBefore;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHCertificate, id, displayName, keyId, certificateOpenSSH, serial, principals, validAfter,
            validBefore, version, updatedAt)
ZORV_RECORD_HASH(SSHCertificate)

// A pinned host key of one server. `trustState` is "trusted" or "revoked"; the host-key check
// treats any other text as a trusted pin.
struct SSHKnownHost {
    std::string id;
    std::string host;  // as entered; compared normalised
    std::int64_t port = 0;
    std::optional<std::string> keyType;
    std::optional<std::string> publicKeyOpenSSH;
    std::string fingerprintSHA256;  // compared as exact text
    std::string trustState;
    wire::Date firstSeenAt{};
    std::optional<wire::Date> lastVerifiedAt;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHKnownHost, id, host, port, keyType, publicKeyOpenSSH, fingerprintSHA256, trustState,
            firstSeenAt, lastVerifiedAt, version, updatedAt)
ZORV_RECORD_HASH(SSHKnownHost)

// A saved command text.
struct SSHSnippet {
    std::string id;
    std::string title;
    std::string body;
    std::optional<std::string> language;
    std::optional<std::string> packageId;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHSnippet, id, title, body, language, packageId, version, updatedAt)
ZORV_RECORD_HASH(SSHSnippet)

// A named, ordered set of snippets. Its `snippetIds` and its snippets' `packageId` need not agree.
struct SSHSnippetPackage {
    std::string id;
    std::string name;
    std::vector<std::string> snippetIds;  // required in JSON, also when empty
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHSnippetPackage, id, name, snippetIds, version, updatedAt)
ZORV_RECORD_HASH(SSHSnippetPackage)

// A port forward to open with the connection. Only "local" is written here; other directions
// are stored as they came.
struct SSHPortForwardRule {
    std::string id;
    std::optional<std::string> label;
    std::string direction;
    std::optional<std::string> bindHost;
    std::int64_t bindPort = 0;
    std::optional<std::string> targetHost;
    std::optional<std::int64_t> targetPort;
    bool enabled = false;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHPortForwardRule, id, label, direction, bindHost, bindPort, targetHost, targetPort, enabled,
            version, updatedAt)
ZORV_RECORD_HASH(SSHPortForwardRule)

// A folder of saved SSH connections. Written only by other devices: carried through unchanged.
struct SSHHostGroup {
    std::string id;
    std::string name;
    std::optional<std::string> parentGroupId;
    std::optional<std::string> colorName;
    std::optional<std::int64_t> sortOrder;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHHostGroup, id, name, parentGroupId, colorName, sortOrder, version, updatedAt)
ZORV_RECORD_HASH(SSHHostGroup)

// One intermediate host of a jump-host chain; every member may be absent.
struct SSHJumpHostHop {
    std::optional<std::string> profileId;
    std::optional<std::string> host;
    std::optional<std::int64_t> port;
    std::optional<std::string> username;
    std::optional<std::string> identityId;
    std::optional<std::string> credentialId;
    std::optional<std::string> proxyId;
};
ZORV_RECORD(SSHJumpHostHop, profileId, host, port, username, identityId, credentialId, proxyId)
ZORV_RECORD_HASH(SSHJumpHostHop)

// An ordered list of intermediate SSH hosts.
struct SSHJumpHostChain {
    std::string id;
    std::string name;
    std::vector<SSHJumpHostHop> hops;  // required in JSON, also when empty
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHJumpHostChain, id, name, hops, version, updatedAt)
ZORV_RECORD_HASH(SSHJumpHostChain)

// A SOCKS5 or HTTP proxy; `kind` is stored as it came.
struct SSHProxySettings {
    std::string id;
    std::string name;
    std::string kind;
    std::optional<std::string> host;
    std::optional<std::int64_t> port;
    std::optional<std::string> username;
    std::optional<std::string> credentialId;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHProxySettings, id, name, kind, host, port, username, credentialId, version, updatedAt)
ZORV_RECORD_HASH(SSHProxySettings)

// How one saved SSH connection was last used. Found by `profileId`; its id carries no profile id.
struct SSHConnectionHistoryMetadata {
    std::string id;
    std::string profileId;
    std::optional<wire::Date> lastConnectedAt;
    std::optional<wire::Date> lastDisconnectedAt;
    std::optional<std::int64_t> lastExitStatus;
    std::int64_t connectionCount = 0;
    std::optional<std::string> lastErrorCode;
    std::optional<std::string> lastErrorMessage;
    std::int64_t version = 0;
    wire::Date updatedAt{};
};
ZORV_RECORD(SSHConnectionHistoryMetadata, id, profileId, lastConnectedAt, lastDisconnectedAt, lastExitStatus,
            connectionCount, lastErrorCode, lastErrorMessage, version, updatedAt)
ZORV_RECORD_HASH(SSHConnectionHistoryMetadata)

}  // namespace zorv
