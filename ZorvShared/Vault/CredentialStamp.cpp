#include "ZorvShared/Vault/CredentialStamp.hpp"

#include "Platform/Crypto.hpp"
#include "ZorvShared/Connections/RecordVersion.hpp"

namespace zorv {

CredentialStamp CredentialStamp::of(const ConnectionCredential& credential, wire::Date now, std::int64_t version) {
    return CredentialStamp{storedTime(now), version, digestOf(credential)};
}

std::string CredentialStamp::digestOf(const ConnectionCredential& credential) {
    Sha256 hash;
    // Each field tagged, present or not, with its length: no two credentials read alike.
    auto add = [&](char tag, const std::optional<SecretBytes>& secret) {
        if (!secret) {
            hash.update(std::string_view(&tag, 1));
            hash.update("-");
            return;
        }
        const std::string length = std::to_string(secret->view().size());
        hash.update(std::string_view(&tag, 1));
        hash.update(length);
        hash.update(":");
        hash.update(secret->view());
    };
    add('p', credential.password);
    add('k', credential.sshPrivateKeyPEM);
    add('q', credential.sshPrivateKeyPassphrase);
    add('c', credential.sshCertificatePEM);
    add('v', credential.vncPassword);
    return base64Digest(hash.finish());
}

bool CredentialStamp::isSetAfter(const CredentialStamp& other) const {
    if (version != other.version) return version > other.version;
    if (setAt != other.setAt) return setAt > other.setAt;
    return digest > other.digest;
}

}  // namespace zorv
