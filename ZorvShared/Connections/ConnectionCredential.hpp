#pragma once
// ConnectionCredential: the secrets of one saved connection. It has no id of its own: whoever
// stores it keys it (the vault by profile id; SSH identities, login-window access and AI endpoints
// under their own ids).
//
// A plain value; any thread may create and pass it. Each secret is held in SecretBytes, so it is
// wiped when the credential (or a copy of it) is freed or the field is overwritten, and printing a
// credential names only the fields that are present. The JSON object keeps keys it does not know
// and writes them back.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/SecretBytes.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

struct ConnectionCredential {
    std::optional<SecretBytes> password;
    std::optional<SecretBytes> sshPrivateKeyPEM;
    std::optional<SecretBytes> sshPrivateKeyPassphrase;
    std::optional<SecretBytes> sshCertificatePEM;
    std::optional<SecretBytes> vncPassword;
    UnknownJSONFields unknownFields;

    // Something to sign in with: a non-empty password, private key, certificate or VNC password.
    // A passphrase alone unlocks nothing.
    bool hasAuthMaterial() const;

    // The SSH credential the connection editor saves: each of the three typed secrets replaces the
    // stored one when it has at least one character (nothing is trimmed), its clear flag removes it
    // whatever was typed, and an empty input keeps what was stored. Certificate, VNC password and
    // unknown keys are carried over from `existing` (null: nothing stored yet).
    static ConnectionCredential sshEditedCredential(const ConnectionCredential* existing,
                                                    std::string_view passwordInput,
                                                    std::string_view privateKeyInput,
                                                    std::string_view privateKeyPassphraseInput,
                                                    bool clearPassword, bool clearPrivateKey,
                                                    bool clearPrivateKeyPassphrase);
};

ZORV_SECRET_RECORD_FIELDS(ConnectionCredential,
                          ::zorv::wire::field("password", &ConnectionCredential::password),
                          ::zorv::wire::field("sshPrivateKeyPEM", &ConnectionCredential::sshPrivateKeyPEM),
                          ::zorv::wire::field("sshPrivateKeyPassphrase",
                                              &ConnectionCredential::sshPrivateKeyPassphrase),
                          ::zorv::wire::field("sshCertificatePEM", &ConnectionCredential::sshCertificatePEM),
                          ::zorv::wire::field("vncPassword", &ConnectionCredential::vncPassword),
                          ::zorv::wire::unknownFields(&ConnectionCredential::unknownFields))

namespace wire {
// A secret travels as a JSON string. The decoded copy is the only one this layer keeps.
template <>
struct JsonCodec<SecretBytes> {
    static void encode(const SecretBytes& v, JsonBuilder b, Encoder&) { b.setString(v.view()); }
    static SecretBytes decode(JsonView j, Decoder& d) {
        if (j.isNull()) d.valueNotFound("String");
        if (!j.isString()) d.typeMismatch("String", j);
        return SecretBytes(j.stringValue());
    }
};
}  // namespace wire

}  // namespace zorv
