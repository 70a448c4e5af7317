#pragma once
// CredentialStamp: when a stored secret was set. A connection's password would otherwise count as
// new as its connection's revision, and a device that sends no credentials moves that revision on
// (a rename) without the password, so a device that kept an older password could send it under the
// newest revision and replace the newer one everywhere. The stamp stays with the secret it was made
// for: set on a device, or received with it from another one, and never moved by a revision that
// came without it.
//
// The version is what the device knew when it set the secret: its connection's revision then, or one
// past the stamp of the secret it replaced when that is higher (a password changed without a new
// revision). A secret set after the device had received another one therefore carries a higher
// version than that one, whatever the device's clock says; only between secrets set without
// knowing of each other (the same version) does the time decide, and in the same second the
// digest, the same way on every device.
//
// The digest names the secret the stamp was made for: a stamp whose secret has since been replaced
// by something that did not renew it (an earlier build carrying the vault, a fold of duplicates) no
// longer counts, and such a secret is one without a stamp.
//
// A plain value; any thread.

#include <cstdint>
#include <string>

#include "ZorvShared/Connections/ConnectionCredential.hpp"
#include "ZorvShared/Wire/Record.hpp"
#include "ZorvShared/Wire/RecordExtensions.hpp"

namespace zorv {

struct CredentialStamp {
    wire::Date setAt;          // in whole seconds, as the vault stores times
    std::int64_t version = 0;  // what the device knew when it set the secret (see above; 0: none)
    std::string digest;        // digestOf() the secret it was made for

    // A stamp for the credential, set now (kept in whole seconds) knowing `version`.
    static CredentialStamp of(const ConnectionCredential& credential, wire::Date now, std::int64_t version);
    // Base64 SHA-256 over the credential's secrets (keys it does not know take no part).
    static std::string digestOf(const ConnectionCredential& credential);
    bool isFor(const ConnectionCredential& credential) const { return digest == digestOf(credential); }
    // Set after `other`: knowing a later version, then later in time, then by the greater digest.
    bool isSetAfter(const CredentialStamp& other) const;
};

ZORV_RECORD_FIELDS(CredentialStamp, ::zorv::wire::field("setAt", &CredentialStamp::setAt),
                   ::zorv::wire::field("version", &CredentialStamp::version),
                   ::zorv::wire::field("digest", &CredentialStamp::digest))

}  // namespace zorv
