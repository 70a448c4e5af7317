#include "ZorvShared/Viewers/VaultCredentialLookup.hpp"

#include "ZorvShared/Vault/CredentialVault.hpp"

namespace zorv {

VaultCredentialLookup::VaultCredentialLookup(std::weak_ptr<const CredentialVault> vault)
    : vault_(std::move(vault)) {}

std::optional<ConnectionCredential> VaultCredentialLookup::credential(const std::string& profileId) {
    auto vault = vault_.lock();
    if (!vault) return std::nullopt;
    return vault->credential(profileId);
}

}  // namespace zorv
