#include "Platform/Keychain.hpp"

namespace zorv {

std::string_view keychainAccessibilityName(KeychainAccessibility a) {
    switch (a) {
        case KeychainAccessibility::systemDefault: return "default";
        case KeychainAccessibility::afterFirstUnlock: return "afterFirstUnlock";
        case KeychainAccessibility::afterFirstUnlockThisDeviceOnly: return "afterFirstUnlockThisDeviceOnly";
    }
    return "default";
}

bool KeychainQuery::sameItem(const KeychainQuery& o) const {
    return service == o.service && account == o.account && dataProtection == o.dataProtection &&
           effectiveAccessGroup() == o.effectiveAccessGroup();
}

}  // namespace zorv
