#pragma once
// SSHAuthenticationPlan: how a saved SSH connection signs in, worked out from its settings, the
// identity and key they name, and the secrets at hand: the user name, the credential to read the
// secrets from, the key and certificate to offer, the methods to try in order, and a warning for
// the user when the saved choice cannot work. Advice for an SSH client; nothing here speaks SSH.
//
// Built by ConnectionProfile::sshAuthenticationPlan. A plain value; any thread may use it.

#include <optional>
#include <string>
#include <vector>

#include "ZorvShared/Connections/SSHProfileSettings.hpp"

namespace zorv {

struct SSHAuthenticationPlan {
    std::string username;
    std::string credentialId;
    std::optional<std::string> keyId;
    std::optional<std::string> certificateId;
    std::vector<SSHAuthenticationMethod> methods;  // first to try first, no repeats
    std::vector<std::string> warnings;

    bool prefersPrivateKey() const {
        return !methods.empty() && methods.front() == SSHAuthenticationMethod::privateKey;
    }
    bool allowsPassword() const;
    bool operator==(const SSHAuthenticationPlan&) const = default;
};

}  // namespace zorv
