#include "ZorvShared/Connections/ConnectionCredential.hpp"

namespace zorv {

bool ConnectionCredential::hasAuthMaterial() const {
    const auto filled = [](const std::optional<SecretBytes>& s) { return s && !s->empty(); };
    return filled(password) || filled(sshPrivateKeyPEM) || filled(sshCertificatePEM) || filled(vncPassword);
}

namespace {
std::optional<SecretBytes> editedSecret(const std::optional<SecretBytes>& stored, std::string_view input,
                                        bool clear) {
    if (clear) return std::nullopt;
    if (!input.empty()) return SecretBytes(input);
    return stored;
}
}  // namespace

ConnectionCredential ConnectionCredential::sshEditedCredential(const ConnectionCredential* existing,
                                                               std::string_view passwordInput,
                                                               std::string_view privateKeyInput,
                                                               std::string_view privateKeyPassphraseInput,
                                                               bool clearPassword, bool clearPrivateKey,
                                                               bool clearPrivateKeyPassphrase) {
    ConnectionCredential out;
    if (existing) {
        out.sshCertificatePEM = existing->sshCertificatePEM;
        out.vncPassword = existing->vncPassword;
        out.unknownFields = existing->unknownFields;
    }
    const std::optional<SecretBytes> none;
    out.password = editedSecret(existing ? existing->password : none, passwordInput, clearPassword);
    out.sshPrivateKeyPEM =
        editedSecret(existing ? existing->sshPrivateKeyPEM : none, privateKeyInput, clearPrivateKey);
    out.sshPrivateKeyPassphrase = editedSecret(existing ? existing->sshPrivateKeyPassphrase : none,
                                               privateKeyPassphraseInput, clearPrivateKeyPassphrase);
    return out;
}

}  // namespace zorv
