#include "ZorvShared/Account/KeychainPrimitives.hpp"

#include <cstdio>
#include <cstdlib>

namespace zorv {

std::optional<std::string> KeychainAccessGroup::fromSetting(const char* value) {
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

const std::optional<std::string>& KeychainAccessGroup::resolved() {
    // Read once: every store of the process must agree on where its items live.
    static const std::optional<std::string> group = fromSetting(std::getenv("ZORV_KEYCHAIN_ACCESS_GROUP"));
    return group;
}

KeychainStatusCode KeychainItemWriter::write(const KeychainQuery& identityQuery, const SecretBytes& data,
                                             KeychainAccessibility accessibility) {
    const KeychainStatusCode probe = keychain_.copy(identityQuery).status;
    if (probe == KeychainStatus::itemNotFound) return keychain_.add(identityQuery, data, accessibility);
    if (probe == KeychainStatus::success) return keychain_.update(identityQuery, data);
    return probe;
}

bool KeychainHangGate::claim() {
    std::lock_guard guard(lock_);
    if (claimed_) return false;
    claimed_ = true;
    return true;
}

std::string KeychainHangError::description() const {
    // Seconds with at least one decimal, as durations read elsewhere in the product's logs.
    const double seconds = std::chrono::duration<double>(timeout).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", seconds);
    std::string number = text;
    if (number.find_first_of(".eE") == std::string::npos) number += ".0";
    return "KeychainHangError(" + label + ", timeout: " + number + " seconds)";
}

}  // namespace zorv
