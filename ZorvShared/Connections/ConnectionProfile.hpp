#pragma once
// ConnectionProfile: one saved, manually entered RDP, SSH or VNC connection, in the one JSON form
// that the vault, the host lists, the viewers and the sync share. Its secrets live apart, in a
// ConnectionCredential that the vault keys by the profile's id.
//
// A plain value; any thread may create, read and pass it. Every JSON object of it (the profile
// and its options) keeps the keys it does not know and writes them back, so a record written by
// another version of the product loses nothing here. Dates take the form of the coder in use: the
// vault codes with backendCoding (ISO-8601 text).
//
// Reading resolves the SSH settings of an SSH profile (older flat options folded into "ssh");
// assigning a field afterwards resolves nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ZorvShared/Connections/SSHProfileSettings.hpp"
#include "ZorvShared/DesignSystem/SymbolName.hpp"
#include "ZorvShared/Wire/Enum.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

struct ConnectionCredential;
struct SSHAuthenticationPlan;
struct SSHVault;

struct ConnectionProfile {
    enum class Kind { rdp, ssh, vnc };

    struct Options {
        std::optional<std::string> rdpDomain;
        std::optional<std::int64_t> rdpColorDepth;
        std::optional<bool> rdpIgnoreCert;
        // Pin key ("host in lower case:port") -> SHA-256 fingerprint of an accepted certificate.
        std::optional<std::map<std::string, std::string>> rdpAcceptedCertFingerprints;
        // The older flat form of the SSH settings; read through resolvedSSHSettings.
        std::optional<bool> sshUsePrivateKey;
        std::optional<std::string> sshInitialCommand;
        std::optional<std::string> sshKnownHostFingerprint;
        std::optional<SSHProfileSettings> ssh;
        std::optional<bool> vncOverSSH;
        std::optional<std::string> vncSSHProfileId;
        std::optional<bool> vncViewOnly;
        std::optional<std::int64_t> vncCompressionLevel;
        UnknownJSONFields unknownFields;

        // `ssh` (or the empty settings record) with the flat fields folded in; this value is
        // not changed.
        SSHProfileSettings resolvedSSHSettings(const std::string& profileId) const;
    };

    std::string id;
    std::string name;
    Kind kind = Kind::rdp;
    std::string host;
    std::int64_t port = 0;
    std::optional<std::string> username;
    Options options;
    std::int64_t version = 1;
    wire::Date updatedAt{};  // the 1970 epoch
    UnknownJSONFields unknownFields;

    ConnectionProfile() = default;
    // Stores the fields; for an SSH profile, options.ssh then becomes the resolved settings.
    ConnectionProfile(std::string id, std::string name, Kind kind, std::string host, std::int64_t port,
                      std::optional<std::string> username, Options options, std::int64_t version,
                      wire::Date updatedAt, UnknownJSONFields unknownFields);

    // The SSH settings to use: options.resolvedSSHSettings(id).
    SSHProfileSettings resolvedSSHSettings() const;
    // How this SSH profile signs in, from its settings, the vault's identity and key they name,
    // and the credential the caller holds for it (null: none). `fallbackUsername` serves when
    // neither the identity nor the profile names a user. Reads nothing else; never fails.
    SSHAuthenticationPlan sshAuthenticationPlan(const ConnectionCredential* credential, const SSHVault& vault,
                                                const std::string& fallbackUsername) const;

    // An RDP profile that accepts the server's certificate without verifying it.
    bool usesUnverifiedRDPCertificate() const;

    // "kind|host|port": the host trimmed of blanks and line breaks and lower-cased.
    std::string endpointKey() const;
    static std::string endpointKey(Kind kind, std::string_view host, std::int64_t port);
    // The endpoint key, "|" and the user name trimmed and lower-cased (nothing when absent).
    std::string identityKey() const;
    static std::string identityKey(Kind kind, std::string_view host, std::int64_t port,
                                   const std::optional<std::string>& username);
};

ZORV_ENUM(ConnectionProfile::Kind, rdp, ssh, vnc)

// What the connection editor, the saved-connection cards and the viewers show for a protocol.
std::int64_t defaultPort(ConnectionProfile::Kind kind);
std::string_view displayName(ConnectionProfile::Kind kind);
std::optional<std::string_view> subtitle(ConnectionProfile::Kind kind);
SymbolName systemImage(ConnectionProfile::Kind kind);
std::string_view voiceOverName(ConnectionProfile::Kind kind);
std::string_view cardBadgeLabel(ConnectionProfile::Kind kind);

#define ZORV_OPTIONS_FIELD_(name) ::zorv::wire::field(#name, &ConnectionProfile::Options::name)
ZORV_RECORD_FIELDS(ConnectionProfile::Options, ZORV_OPTIONS_FIELD_(rdpDomain),
                   ZORV_OPTIONS_FIELD_(rdpColorDepth), ZORV_OPTIONS_FIELD_(rdpIgnoreCert),
                   ZORV_OPTIONS_FIELD_(rdpAcceptedCertFingerprints), ZORV_OPTIONS_FIELD_(sshUsePrivateKey),
                   ZORV_OPTIONS_FIELD_(sshInitialCommand), ZORV_OPTIONS_FIELD_(sshKnownHostFingerprint),
                   ZORV_OPTIONS_FIELD_(ssh), ZORV_OPTIONS_FIELD_(vncOverSSH),
                   ZORV_OPTIONS_FIELD_(vncSSHProfileId), ZORV_OPTIONS_FIELD_(vncViewOnly),
                   ZORV_OPTIONS_FIELD_(vncCompressionLevel),
                   ::zorv::wire::unknownFields(&ConnectionProfile::Options::unknownFields))
ZORV_RECORD_HASH(ConnectionProfile::Options)
#undef ZORV_OPTIONS_FIELD_

ZORV_RECORD_FIELDS(ConnectionProfile, ::zorv::wire::field("id", &ConnectionProfile::id),
                   ::zorv::wire::field("name", &ConnectionProfile::name),
                   ::zorv::wire::field("kind", &ConnectionProfile::kind),
                   ::zorv::wire::field("host", &ConnectionProfile::host),
                   ::zorv::wire::field("port", &ConnectionProfile::port),
                   ::zorv::wire::field("username", &ConnectionProfile::username),
                   ::zorv::wire::fieldOr("options", &ConnectionProfile::options,
                                         ConnectionProfile::Options{}),
                   ::zorv::wire::fieldOr("version", &ConnectionProfile::version, 1),
                   ::zorv::wire::fieldOr("updatedAt", &ConnectionProfile::updatedAt, wire::Date{}),
                   ::zorv::wire::unknownFields(&ConnectionProfile::unknownFields))
ZORV_RECORD_HASH(ConnectionProfile)

// Keys are read in this order (positions in the list above), so that a record missing several
// keys reports the same one first whichever version reads it: id, kind, options, then the rest.
constexpr std::array<std::size_t, 10> zorvRecordReadOrder(const ConnectionProfile*) {
    return {0, 2, 6, 1, 3, 4, 5, 7, 8, 9};
}
// An SSH profile always carries resolved settings once read.
void zorvRecordDidDecode(ConnectionProfile& profile);

}  // namespace zorv
