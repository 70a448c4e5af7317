#pragma once
// VaultCredentialLookup: the viewers' credential lookup over the credential vault. It reads the
// vault's in-memory credential map under the profile's id: it never fails and never touches the
// disk, and a locked vault (its contents cleared from memory) or a vault already released gives
// nothing, so the viewer goes on with the empty credential.
//
// Ownership and threads: a viewer model makes one over the vault it is given (RFBViewerModel::Deps);
// it holds the vault weakly. The vault belongs to one executor, so the viewer models that use this
// lookup must run on that same executor.

#include <memory>

#include "ZorvShared/Viewers/ConnectionCredentialLookup.hpp"

namespace zorv {

class CredentialVault;

class VaultCredentialLookup final : public ConnectionCredentialLookup {
public:
    explicit VaultCredentialLookup(std::weak_ptr<const CredentialVault> vault);
    std::optional<ConnectionCredential> credential(const std::string& profileId) override;

private:
    std::weak_ptr<const CredentialVault> vault_;
};

}  // namespace zorv
