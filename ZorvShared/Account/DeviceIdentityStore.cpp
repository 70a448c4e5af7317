#include "ZorvShared/Account/DeviceIdentityStore.hpp"

#include "Platform/Encoding.hpp"
#include "Platform/Logger.hpp"
#include "ZorvShared/Account/KeychainPrimitives.hpp"

namespace zorv {

namespace {
const Logger& identityLog() {
    static const Logger log("com.zorv.remote.auth", "device-identity");
    return log;
}
}  // namespace

std::string DeviceIdentityStore::StoreError::description() const {
    switch (kind) {
        case Kind::keychain: return "keychain(" + std::to_string(status) + ")";
        case Kind::invalidKey: return "invalidKey(" + std::string(zorv::description(keyError)) + ")";
        case Kind::unreadableItem: return "unreadableItem";
    }
    return "unknown";
}

DeviceIdentityStore::DeviceIdentityStore(std::shared_ptr<Keychain> keychain, std::optional<std::string> accessGroup)
    : keychain_(std::move(keychain)), accessGroup_(std::move(accessGroup)) {}

KeychainQuery DeviceIdentityStore::dataProtectionQuery() const {
    return KeychainQuery{std::string(keychainService), std::string(keychainAccount), accessGroup_.has_value(),
                         accessGroup_};
}

KeychainQuery DeviceIdentityStore::legacyQuery() const {
    return KeychainQuery{std::string(keychainService), std::string(keychainAccount), false, std::nullopt};
}

Result<DeviceIdentity, DeviceIdentityStore::StoreError> DeviceIdentityStore::identityFrom(
    const SecretBytes& seed) const {
    auto key = Ed25519PrivateKey::fromRawSeed(seed);
    if (!key.ok()) return fail(StoreError{StoreError::Kind::invalidKey, 0, key.error()});
    std::string publicKeyBase64 = base64Encode(key->publicKey());
    return DeviceIdentity{std::move(publicKeyBase64), std::move(key).value()};
}

Result<DeviceIdentity, DeviceIdentityStore::StoreError> DeviceIdentityStore::loadOrCreate() {
    std::lock_guard lock(createMutex_);
    Read read = readKey();
    if (read.status == KeychainStatus::success) {
        if (!read.key) return fail(StoreError{StoreError::Kind::unreadableItem});
        return identityFrom(*read.key);
    }
    if (read.status != KeychainStatus::itemNotFound) {
        identityLog().error("device key read failed with status {}; not creating a new key", pub(read.status));
        return fail(StoreError{StoreError::Kind::keychain, read.status});
    }

    Ed25519PrivateKey fresh = Ed25519PrivateKey::generate();
    // add, not add-or-update: a key that appeared since the read (another store, another process)
    // must be kept, not overwritten.
    const KeychainStatusCode status =
        keychain_->add(dataProtectionQuery(), fresh.rawSeed(),
                       accessGroup_ ? KeychainAccessibility::afterFirstUnlock : KeychainAccessibility::systemDefault);
    if (status == KeychainStatus::duplicateItem) {
        Read winner = readKey();
        if (winner.status != KeychainStatus::success) return fail(StoreError{StoreError::Kind::keychain, winner.status});
        if (!winner.key) return fail(StoreError{StoreError::Kind::unreadableItem});
        return identityFrom(*winner.key);
    }
    if (status != KeychainStatus::success) return fail(StoreError{StoreError::Kind::keychain, status});
    identityLog().notice("created a new device identity key");
    return identityFrom(fresh.rawSeed());
}

DeviceIdentityStore::Read DeviceIdentityStore::readKey() {
    KeychainRead read = keychain_->copy(dataProtectionQuery());
    if (read.status == KeychainStatus::itemNotFound) return migrateLegacyKeyIfNeeded();
    return Read{read.status, std::move(read.data)};
}

DeviceIdentityStore::Read DeviceIdentityStore::migrateLegacyKeyIfNeeded() {
    // Without an access group the two queries name the same keychain: there is nothing to move.
    if (!accessGroup_) return Read{KeychainStatus::itemNotFound, std::nullopt};
    KeychainRead read = keychain_->copy(legacyQuery());
    if (read.status != KeychainStatus::success) return Read{read.status, std::nullopt};
    if (!read.data) return Read{KeychainStatus::success, std::nullopt};
    const KeychainStatusCode status = KeychainItemWriter(*keychain_).write(
        dataProtectionQuery(), *read.data, KeychainAccessibility::afterFirstUnlock);
    if (status == KeychainStatus::success) {
        (void)keychain_->remove(legacyQuery());
    } else {
        identityLog().error("moving the device key out of the file-based keychain failed: status {}", pub(status));
    }
    return Read{KeychainStatus::success, std::move(read.data)};
}

Result<void, DeviceIdentityStore::StoreError> DeviceIdentityStore::clear() {
    const KeychainStatusCode first = keychain_->remove(dataProtectionQuery());
    const KeychainStatusCode second =
        dataProtectionQuery().sameItem(legacyQuery()) ? KeychainStatus::itemNotFound : keychain_->remove(legacyQuery());
    for (KeychainStatusCode s : {first, second}) {
        if (s != KeychainStatus::success && s != KeychainStatus::itemNotFound) {
            return fail(StoreError{StoreError::Kind::keychain, s});
        }
    }
    return {};
}

}  // namespace zorv
