#pragma once
// Small pieces shared by every keychain user: the process's access group, the add-or-update writer
// of one item, and the gate and error of the keychain hang guard (KeychainHangGuard.hpp).

#include <mutex>
#include <optional>
#include <string>

#include "Platform/Clock.hpp"
#include "Platform/Keychain.hpp"

namespace zorv {

// The keychain access group of this process. Programs that share a group see each other's items in
// the data-protection keychain; without one, items live in the file-based keychain. On Linux it is
// configuration: the environment variable ZORV_KEYCHAIN_ACCESS_GROUP, read once (empty = none).
struct KeychainAccessGroup {
    static const std::optional<std::string>& resolved();
    // The rule itself, for tests: a present, non-empty value.
    static std::optional<std::string> fromSetting(const char* value);
};

// Writes one item's data: adds the item when it is missing, updates its data when it exists (the
// accessibility of an existing item stays). Any other status of the probe is answered unchanged,
// without a write. Holds no state besides the keychain; concurrent writes are not serialised.
class KeychainItemWriter {
public:
    explicit KeychainItemWriter(Keychain& keychain) : keychain_(keychain) {}
    KeychainStatusCode write(const KeychainQuery& identityQuery, const SecretBytes& data,
                             KeychainAccessibility accessibility = KeychainAccessibility::systemDefault);

private:
    Keychain& keychain_;
};

// One-shot gate: claim() answers true to exactly one caller, false to every later one.
class KeychainHangGate {
public:
    bool claim();

private:
    std::mutex lock_;
    bool claimed_ = false;
};

// A keychain call that did not return before its deadline.
struct KeychainHangError {
    std::string label;
    Duration timeout;

    // "KeychainHangError(<label>, timeout: 10.0 seconds)"
    std::string description() const;
    bool operator==(const KeychainHangError&) const = default;
};

}  // namespace zorv
