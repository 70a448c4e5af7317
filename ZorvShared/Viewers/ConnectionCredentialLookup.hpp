#pragma once
// ConnectionCredentialLookup: how a viewer reads the secret of a saved connection. The credential
// vault, a viewer's usual source, implements it through VaultCredentialLookup (its in-memory
// credential map: it never fails and never touches the disk); nothing under an id, or a locked
// vault, gives nothing. Called on the viewer model's executor.

#include <map>
#include <optional>
#include <string>

#include "ZorvShared/Connections/ConnectionCredential.hpp"

namespace zorv {

class ConnectionCredentialLookup {
public:
    virtual ~ConnectionCredentialLookup() = default;
    virtual std::optional<ConnectionCredential> credential(const std::string& profileId) = 0;
};

// A fixed map of credentials, for tests and for embedders that hold the secret themselves.
class InMemoryCredentialLookup final : public ConnectionCredentialLookup {
public:
    std::map<std::string, ConnectionCredential> credentials;
    std::optional<ConnectionCredential> credential(const std::string& profileId) override {
        auto it = credentials.find(profileId);
        if (it == credentials.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace zorv
