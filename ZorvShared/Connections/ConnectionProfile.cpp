#include "ZorvShared/Connections/ConnectionProfile.hpp"

#include "ZorvShared/Text/UnicodeText.hpp"

namespace zorv {

SSHProfileSettings ConnectionProfile::Options::resolvedSSHSettings(const std::string& profileId) const {
    const SSHProfileSettings base = ssh.value_or(SSHProfileSettings{});
    return base.applyingLegacyDefaults(profileId, sshUsePrivateKey, sshInitialCommand,
                                       sshKnownHostFingerprint);
}

ConnectionProfile::ConnectionProfile(std::string id_, std::string name_, Kind kind_, std::string host_,
                                     std::int64_t port_, std::optional<std::string> username_,
                                     Options options_, std::int64_t version_, wire::Date updatedAt_,
                                     UnknownJSONFields unknownFields_)
    : id(std::move(id_)),
      name(std::move(name_)),
      kind(kind_),
      host(std::move(host_)),
      port(port_),
      username(std::move(username_)),
      options(std::move(options_)),
      version(version_),
      updatedAt(updatedAt_),
      unknownFields(std::move(unknownFields_)) {
    if (kind == Kind::ssh) options.ssh = options.resolvedSSHSettings(id);
}

void zorvRecordDidDecode(ConnectionProfile& profile) {
    if (profile.kind == ConnectionProfile::Kind::ssh)
        profile.options.ssh = profile.options.resolvedSSHSettings(profile.id);
}

bool ConnectionProfile::usesUnverifiedRDPCertificate() const {
    return kind == Kind::rdp && options.rdpIgnoreCert == true;
}

std::string ConnectionProfile::endpointKey(Kind kind, std::string_view host, std::int64_t port) {
    std::string key(enumName(kind));
    key += '|';
    key += unicode::lowercased(unicode::trimBlanksAndLineBreaks(host));
    key += '|';
    key += std::to_string(port);
    return key;
}

std::string ConnectionProfile::endpointKey() const {
    return endpointKey(kind, host, port);
}

std::string ConnectionProfile::identityKey(Kind kind, std::string_view host, std::int64_t port,
                                           const std::optional<std::string>& username) {
    std::string key = endpointKey(kind, host, port);
    key += '|';
    if (username) key += unicode::lowercased(unicode::trimBlanksAndLineBreaks(*username));
    return key;
}

std::string ConnectionProfile::identityKey() const {
    return identityKey(kind, host, port, username);
}

namespace {
struct KindTexts {
    std::int64_t defaultPort;
    std::string_view displayName;
    std::string_view subtitle;
    SymbolName systemImage;
    std::string_view shortName;  // spoken name and card badge alike
};

const KindTexts& texts(ConnectionProfile::Kind kind) {
    static const KindTexts rdp{3389, "Windows (RDP — legacy)",
                               "Windows Server 2019 / Linux xrdp / older Windows", "square.grid.2x2.fill",
                               "RDP"};
    static const KindTexts ssh{22, "SSH Terminal",
                               "Command-line terminal for Macs, Linux, and other SSH servers",
                               "terminal.fill", "SSH"};
    static const KindTexts vnc{5900, "VNC", "VNC server (macOS Screen Sharing, TigerVNC, RealVNC…)",
                               "rectangle.inset.filled", "VNC"};
    switch (kind) {
        case ConnectionProfile::Kind::rdp:
            return rdp;
        case ConnectionProfile::Kind::ssh:
            return ssh;
        case ConnectionProfile::Kind::vnc:
            return vnc;
    }
    return rdp;
}
}  // namespace

std::int64_t defaultPort(ConnectionProfile::Kind kind) {
    return texts(kind).defaultPort;
}
std::string_view displayName(ConnectionProfile::Kind kind) {
    return texts(kind).displayName;
}
std::optional<std::string_view> subtitle(ConnectionProfile::Kind kind) {
    return texts(kind).subtitle;
}
SymbolName systemImage(ConnectionProfile::Kind kind) {
    return texts(kind).systemImage;
}
std::string_view voiceOverName(ConnectionProfile::Kind kind) {
    return texts(kind).shortName;
}
std::string_view cardBadgeLabel(ConnectionProfile::Kind kind) {
    return texts(kind).shortName;
}

}  // namespace zorv
