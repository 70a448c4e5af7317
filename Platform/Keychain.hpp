#pragma once
// Keychain: the four primitives of a secure item store (copy, add, update, remove) over
// generic-password items, the one abstraction every keychain user of the product works through.
//
// An item is named by its service, its account, the keychain it lives in (the data-protection
// keychain or the older file-based one) and, in the data-protection keychain, an access group.
// Operations answer a 32-bit status: 0 on success, KeychainStatus::itemNotFound and
// KeychainStatus::duplicateItem for the two statuses callers act on, other negative codes for
// everything else (locked, no keychain service, I/O).
//
// Backends: makeSecretServiceKeychain() (the desktop's Secret Service through libsecret) and
// InMemoryKeychain (tests, with fault injection). Operations are synchronous and may block for as
// long as the backing service does: call them off the executor's thread (BlockingPool).
// Implementations are thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/SecretBytes.hpp"

namespace zorv {

using KeychainStatusCode = std::int32_t;

struct KeychainStatus {
    static constexpr KeychainStatusCode success = 0;
    static constexpr KeychainStatusCode itemNotFound = -25300;
    static constexpr KeychainStatusCode duplicateItem = -25299;
    // No keychain service can be reached (no session bus, no Secret Service).
    static constexpr KeychainStatusCode notAvailable = -25291;
    // The keychain is locked and may not prompt.
    static constexpr KeychainStatusCode interactionNotAllowed = -25308;
    // The service answered with an error of its own.
    static constexpr KeychainStatusCode internalError = -26276;
    // A malformed request (an empty service name).
    static constexpr KeychainStatusCode badParameter = -50;
};

// When an item may be read. Recorded with the item when it is added, never changed by an update.
enum class KeychainAccessibility { systemDefault, afterFirstUnlock, afterFirstUnlockThisDeviceOnly };
std::string_view keychainAccessibilityName(KeychainAccessibility a);

// Identifies one generic-password item. Two queries name the same item when service, account,
// keychain and (data-protection keychain only) access group are equal.
struct KeychainQuery {
    std::string service;
    std::string account;
    bool dataProtection = false;             // the data-protection keychain, else the file-based one
    std::optional<std::string> accessGroup;  // only read when dataProtection is set

    // The access group as stored: empty outside the data-protection keychain.
    std::string effectiveAccessGroup() const { return dataProtection ? accessGroup.value_or("") : std::string(); }
    bool sameItem(const KeychainQuery& o) const;
};

enum class KeychainOperation { copy, add, update, remove };

struct KeychainRead {
    KeychainStatusCode status = KeychainStatus::itemNotFound;
    std::optional<SecretBytes> data;  // set only with status 0, and then not always (a damaged item)
};

class Keychain {
public:
    virtual ~Keychain() = default;
    // Reads the item's data.
    virtual KeychainRead copy(const KeychainQuery& query) = 0;
    // Creates the item; duplicateItem when it exists already.
    virtual KeychainStatusCode add(const KeychainQuery& query, const SecretBytes& data,
                                   KeychainAccessibility accessibility) = 0;
    // Replaces the data of an existing item; itemNotFound when there is none.
    virtual KeychainStatusCode update(const KeychainQuery& query, const SecretBytes& data) = 0;
    // Deletes the item; itemNotFound when there is none.
    virtual KeychainStatusCode remove(const KeychainQuery& query) = 0;
};

// The desktop's Secret Service (GNOME Keyring, KWallet) through libsecret, default collection.
// Items carry every part of the query as attributes, so a look-up never matches a neighbour.
std::shared_ptr<Keychain> makeSecretServiceKeychain();

}  // namespace zorv
