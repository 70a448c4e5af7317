#include "ZorvShared/Connections/ConnectionCredential.hpp"

namespace zorv {

bool ConnectionCredential::hasAuthMaterial() const {
    const auto filled = [](const std::optional<SecretBytes>& s) { return s && !s->empty(); };
    return filled(password) || filled(sshPrivateKeyPEM) || filled(sshCertificatePEM) || filled(vncPassword);
}

}  // namespace zorv
