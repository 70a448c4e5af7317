#pragma once
// DeviceIdentityStore: the device's Ed25519 identity key in one keychain item, created on first use.
// Only the public key leaves the device (in the device registration); the private key signs
// requests of this device.
//
// The item (service "com.zorv.remote.device-identity", account "ed25519-v1") holds the 32-byte
// seed. A store creates a key only when the keychain answers that no key exists: any other failure
// is an error, never a reason to replace the key the backend knows. Two first calls at the same
// time create one key: the read-create sequence is serialised, and a key added meanwhile by another
// store or process is read back instead of being overwritten.
// Any thread may call it; calls may block as long as the keychain does.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Ed25519.hpp"
#include "Platform/Keychain.hpp"
#include "Platform/Result.hpp"

namespace zorv {

struct DeviceIdentity {
    std::string publicKeyBase64;  // standard base64 of the 32-byte raw public key (44 characters)
    Ed25519PrivateKey privateKey;

    const std::string& publicKey() const { return privateKey.publicKey(); }
};

class DeviceIdentityStore {
public:
    static constexpr std::string_view keychainService = "com.zorv.remote.device-identity";
    static constexpr std::string_view keychainAccount = "ed25519-v1";
    static constexpr std::string_view defaultsKey = "zorv.qa.device-identity.ed25519-v1";

    struct StoreError {
        enum class Kind {
            keychain,        // the keychain failed with `status`
            invalidKey,      // the stored key is not a usable Ed25519 seed (`keyError`)
            unreadableItem,  // the keychain has the item but handed out no data
        };
        Kind kind = Kind::keychain;
        KeychainStatusCode status = 0;
        Ed25519Error keyError = Ed25519Error::invalidKeyLength;

        std::string description() const;
        bool operator==(const StoreError&) const = default;
    };

    DeviceIdentityStore(std::shared_ptr<Keychain> keychain, std::optional<std::string> accessGroup);

    // The stored identity, or a new one when none is stored.
    Result<DeviceIdentity, StoreError> loadOrCreate();
    // Deletes the key. Failures other than "not found" are reported.
    Result<void, StoreError> clear();

    KeychainQuery dataProtectionQuery() const;
    KeychainQuery legacyQuery() const;

private:
    struct Read {
        KeychainStatusCode status;  // success (key set), itemNotFound, or the failure
        std::optional<SecretBytes> key;
    };
    Read readKey();
    Read migrateLegacyKeyIfNeeded();
    Result<DeviceIdentity, StoreError> identityFrom(const SecretBytes& seed) const;

    const std::shared_ptr<Keychain> keychain_;
    const std::optional<std::string> accessGroup_;
    std::mutex createMutex_;
};

}  // namespace zorv
