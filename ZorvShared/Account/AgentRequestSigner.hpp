#pragma once
// AgentRequestSigner: signs an HTTP request that this device sends as an agent with the device's
// Ed25519 identity key (the key pair whose public half the device registered). The receiver checks
// the signature by rebuilding the same canonical text from the request it got and the nonce and
// timestamp that came with it; the fresh nonce and the millisecond timestamp make each signature
// belong to one request at one moment.
//
// The canonical text is five lines joined by "\n" (nothing before the first, nothing after the
// last): the method upper-cased (full Unicode, locale-independent), the path exactly as sent (query
// included), the lower-case hex SHA-256 of the body bytes, the nonce, the timestamp.
//
// sign() never fails: when the system's random source fails the nonce is two upper-case UUIDs
// written together, and when signing fails the signature is empty (an empty signature marks a
// failed signing). An immutable value: any thread, any number of concurrent calls.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "Platform/Clock.hpp"
#include "ZorvShared/Account/DeviceIdentityStore.hpp"

namespace zorv {

class AgentRequestSigner {
public:
    struct Signature {
        std::string signature;  // standard base64 of the 64-byte signature (88 characters), or empty
        std::string nonce;      // standard base64 of 16 random bytes (24 characters)
        std::string timestamp;  // milliseconds since 1970-01-01 UTC, in decimal

        bool operator==(const Signature&) const = default;
    };

    // Where time and randomness come from; the system's own when left empty (tests inject them).
    struct Sources {
        std::shared_ptr<const Clock> clock;
        // Fills the buffer from a cryptographically secure source; false when the source failed.
        std::function<bool(unsigned char* buffer, std::size_t size)> secureRandom;
        // One random UUID in its upper-case text form, for the fallback nonce.
        std::function<std::string()> makeUuid;
    };

    explicit AgentRequestSigner(DeviceIdentity identity, Sources sources = {});

    Signature sign(std::string_view method, std::string_view path, std::string_view body) const;

    // The text that is signed, as a receiver rebuilds it.
    static std::string canonicalText(std::string_view method, std::string_view path, std::string_view body,
                                     std::string_view nonce, std::string_view timestamp);

    const DeviceIdentity& identity() const { return identity_; }

private:
    DeviceIdentity identity_;
    Sources sources_;
};

std::ostream& operator<<(std::ostream& os, const AgentRequestSigner::Signature& s);

}  // namespace zorv
