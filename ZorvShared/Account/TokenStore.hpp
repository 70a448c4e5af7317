#pragma once
// TokenStore: one secret text (an access token, a refresh token, a registered device id) in one
// generic-password keychain item named by a service and the account "default".
//
// Besides the item it keeps a copy of its own and one in the process's TokenShadow, so that a token
// saved or read once in this process is still handed out when a later keychain read fails. A miss
// in the keychain first tries to move an item of the same name out of the older file-based keychain
// (used only when the process has an access group).
//
// Any thread may call it, and a call may block as long as the keychain does. The account controller
// runs some calls under the keychain hang guard, so a call that outlives its deadline can still be
// running on a pool thread while the controller goes on with the same store: the copies are
// guarded by locks, and a save or read that finishes after a newer clear() (or save) puts nothing
// back, in memory or in the keychain. Hold stores by shared_ptr so a late call keeps its store.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Keychain.hpp"
#include "Platform/Result.hpp"
#include "ZorvShared/Account/TokenShadow.hpp"

namespace zorv {

class TokenStore {
public:
    static constexpr std::string_view defaultAccount = "default";

    struct KeychainError {
        KeychainStatusCode status = 0;
        std::string description() const { return "status(" + std::to_string(status) + ")"; }
        bool operator==(const KeychainError&) const = default;
    };

    TokenStore(std::string service, std::shared_ptr<Keychain> keychain, std::shared_ptr<TokenShadow> shadow,
               std::optional<std::string> accessGroup);
    TokenStore(const TokenStore&) = delete;
    TokenStore& operator=(const TokenStore&) = delete;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }
    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

    // The token: the keychain item when it can be read (then also copied into memory and the
    // shadow), else this store's copy, else the shadow's copy. Never fails.
    std::optional<SecretBytes> load();
    // Copies first, then the keychain. The copies keep the token when the keychain write fails.
    Result<void, KeychainError> save(const SecretBytes& token);
    Result<void, KeychainError> save(std::string_view token) { return save(SecretBytes(token)); }
    // Forgets the token everywhere. The copies are always dropped; a keychain delete that fails
    // with anything but "not found" is reported, so sign-out can tell the item may still be there.
    Result<void, KeychainError> clear();

    KeychainQuery dataProtectionQuery() const;
    KeychainQuery legacyQuery() const;

private:
    std::optional<SecretBytes> loadFromKeychain();
    std::optional<SecretBytes> migrateLegacyItemIfNeeded();
    KeychainStatusCode saveToKeychain(const SecretBytes& token);
    std::optional<SecretBytes> copies() const;
    // After a keychain write or delete that a newer save or clear overtook: leaves the keychain
    // as the newest intent says.
    void reconcileKeychain();

    const std::string service_;
    const std::string account_;
    const std::shared_ptr<Keychain> keychain_;
    const std::shared_ptr<TokenShadow> shadow_;
    const std::optional<std::string> accessGroup_;

    mutable std::mutex mutex_;  // guards memoryCache_ and generation_; taken before the shadow's lock
    std::optional<SecretBytes> memoryCache_;
    std::uint64_t generation_ = 0;
};

}  // namespace zorv
